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
        picture->chart().setTimeAxis(span, planTimeAxis(span, 8, kZone));
        picture->chart().setTraces(traces);
        return picture->image();
    }

    QRect around(std::int64_t timeMs, double celsius)
    {
        return QRect(picture->chart().positionOf(timeMs, celsius).toPoint() - QPoint(1, 1),
                     QSize(3, 3));
    }

    std::unique_ptr<TrendPicture> picture = std::make_unique<TrendPicture>(QSize(1000, 600));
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
        const QPoint at = picture->chart().positionOf(timeMs, 20).toPoint();
        return QRect(at.x() - 4, at.y() - 7, 9, 4);
    };
    EXPECT_GT(pixelsOf(image, ch4, aboveTheLine(kStartMs + 3 * minute)), 0);
    EXPECT_EQ(pixelsOf(image, ch4, aboveTheLine(kStartMs + 6 * minute)), 0);
    EXPECT_GT(pixelsOf(image, ch4, around(kStartMs + 6 * minute, 20)), 0);
}

// A channel failing every few rows for days makes thousands of runs: each is a line
// all the same, a path a channel, with no series of its own.
TEST_F(PictureOfTraces, EveryRunIsALineHoweverMany)
{
    constexpr int kRuns = 1000; // a run of 5 s every 10 s
    constexpr std::int64_t kPeriodMs = 10'000;
    ChannelTrace flaky{1, {}, {}};
    for (int run = 0; run < kRuns; ++run)
        flaky.segments.push_back(
            {{kStartMs + run * kPeriodMs, 10}, {kStartMs + run * kPeriodMs + 5000, 20}});
    const TimeSpan span{kStartMs, kStartMs + kRuns * kPeriodMs};
    ChannelTrace steady{2, {{{span.firstMs, 30}, {span.lastMs, 30}}}, {}};
    picture = std::make_unique<TrendPicture>(QSize(8000, 600)); // over a pixel a second
    const QImage image = draw({flaky, steady}, span);

    EXPECT_EQ(picture->chart().seriesCount(), 3) << "two legend entries and the chart's own";
    const QColor ch1 = TrendChart::channelColour(1);
    for (const int run : {0, kRuns / 2, kRuns - 1}) {
        // Half way along the run, its line; half way along the gap after it, nothing.
        const std::int64_t start = kStartMs + run * kPeriodMs;
        EXPECT_GT(pixelsOf(image, ch1, around(start + 2500, 15)), 0) << run;
        EXPECT_EQ(pixelsOf(image, ch1, around(start + 7500, 15)), 0) << run;
    }
    EXPECT_GT(pixelsOf(image, TrendChart::channelColour(2), around(span.firstMs + 3333'333, 30)), 0);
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
