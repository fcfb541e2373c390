// SPDX-License-Identifier: GPL-3.0-or-later
// The picture of a trend: runs of readings drawn as lines and as dots.
#include "pixels.h"

#include "support/logfixture.h"
#include "trend/timeaxis.h"
#include "trend/trendpicture.h"

#include <QImage>

#include <gtest/gtest.h>

namespace tqm::trend {
namespace {

using namespace fixture;

using test::pixelsOf;

const QTimeZone kZone(2 * 3600);

class PictureOfTraces : public ::testing::Test
{
protected:
    QImage draw(const std::vector<ChannelTrace> &traces, TimeSpan span)
    {
        picture.chart().setTimeAxis(span, planTimeAxis(span, 8, kZone));
        picture.chart().setTraces(traces);
        return picture.image();
    }

    QRect around(std::int64_t timeMs, double celsius)
    {
        return QRect(picture.chart().positionOf(timeMs, celsius).toPoint() - QPoint(1, 1),
                     QSize(3, 3));
    }

    TrendPicture picture{QSize(1000, 600)};
};

// A reading alone between two gaps is a dot: drawn where it is, joined to nothing.
TEST_F(PictureOfTraces, LoneReadingIsADot)
{
    const std::int64_t minute = 60'000;
    ChannelTrace trace{3,
                       {{{kStartMs, 20}, {kStartMs + minute, 20}},
                        {{kStartMs + 3 * minute, 25}},
                        {{kStartMs + 5 * minute, 20}, {kStartMs + 6 * minute, 20}}},
                       {}};
    const QImage image = draw({trace}, {kStartMs, kStartMs + 6 * minute});
    const QColor ch3 = TrendChart::channelColour(3);
    EXPECT_GT(pixelsOf(image, ch3, around(kStartMs + 3 * minute, 25)), 0);
    EXPECT_EQ(pixelsOf(image, ch3, around(kStartMs + 2 * minute, 22.5)), 0);
    EXPECT_EQ(pixelsOf(image, ch3, around(kStartMs + 4 * minute, 22.5)), 0);
    EXPECT_GT(pixelsOf(image, ch3, around(kStartMs + minute / 2, 20)), 0); // a line
}

// A fault too short for a gap is a mark on the line, in the channel's colour: the
// line goes on under it.
TEST_F(PictureOfTraces, ShortFaultIsAMarkOnTheLine)
{
    const std::int64_t minute = 60'000;
    ChannelTrace trace{4,
                       {{{kStartMs, 20}, {kStartMs + 10 * minute, 20}}},
                       {{kStartMs + 3 * minute, 20}}};
    const QImage image = draw({trace}, {kStartMs, kStartMs + 10 * minute});
    const QColor ch4 = TrendChart::channelColour(4);
    const auto aboveTheLine = [&](std::int64_t timeMs) {
        const QPoint at = picture.chart().positionOf(timeMs, 20).toPoint();
        return QRect(at.x() - 4, at.y() - 7, 9, 4);
    };
    EXPECT_GT(pixelsOf(image, ch4, aboveTheLine(kStartMs + 3 * minute)), 0);
    EXPECT_EQ(pixelsOf(image, ch4, aboveTheLine(kStartMs + 6 * minute)), 0);
    EXPECT_GT(pixelsOf(image, ch4, around(kStartMs + 6 * minute, 20)), 0);
}

// A channel failing every few rows for days makes thousands of runs; the picture keeps
// its longest runs as lines, so that a steady channel is still a line, and draws the
// rest as dots, within a bounded number of series.
TEST_F(PictureOfTraces, ManyRunsKeepTheLongestAsLines)
{
    constexpr int kRuns = int(TrendChart::kMaxLines) + 400;
    const std::int64_t second = 1000;
    ChannelTrace flaky{1, {}, {}};
    for (int run = 0; run < kRuns; ++run)
        flaky.segments.push_back(
            {{kStartMs + run * 4 * second, 10}, {kStartMs + (run * 4 + 1) * second, 10}});
    ChannelTrace steady{2, {{}}, {}};
    for (int point = 0; point <= 20; ++point)
        steady.segments[0].push_back({kStartMs + point * kRuns * 200LL, 30});
    const TimeSpan span{kStartMs, kStartMs + kRuns * 4 * second};
    const QImage image = draw({flaky, steady}, span);

    EXPECT_LE(picture.chart().seriesCount(), int(TrendChart::kMaxLines) + 1 + 2 + 1)
        << "lines, the steady channel, a series of dots a channel, the chart's own";
    // Between two of the steady channel's points, its line.
    EXPECT_GT(pixelsOf(image, TrendChart::channelColour(2), around(kStartMs + kRuns * 300LL, 30)),
              0);
    EXPECT_GT(pixelsOf(image,
                       TrendChart::channelColour(1),
                       around(kStartMs + kRuns * 2 * second, 10)),
              0);
}

TEST(TrendChart, TenColoursAllDifferFromEachOther)
{
    for (int a = 1; a <= 10; ++a) {
        for (int b = a + 1; b <= 10; ++b) {
            const QColor ca = TrendChart::channelColour(a);
            const QColor cb = TrendChart::channelColour(b);
            EXPECT_GT(std::abs(ca.red() - cb.red()) + std::abs(ca.green() - cb.green())
                          + std::abs(ca.blue() - cb.blue()),
                      80)
                << a << " " << b;
        }
    }
}

} // namespace
} // namespace tqm::trend
