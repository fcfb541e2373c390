// SPDX-License-Identifier: GPL-3.0-or-later
#include "trend/markerfigures.h"

#include "trend/timeaxis.h"

#include <QStringList>

#include <algorithm>
#include <cstdlib>

namespace tqm::trend {

namespace {

std::optional<float> readingOf(const logcsv::Row &row, int channel)
{
    // Channels are numbered from 1, so channel 3 reads celsius[2].
    return row.celsius[std::size_t(channel - 1)];
}

QString degrees(const std::optional<float> &celsius)
{
    // One decimal, and an en dash where there is no reading.
    return celsius ? QString::number(*celsius, 'f', 1) : QStringLiteral("–");
}

QString change(const ChannelFigures &figures)
{
    if (!figures.atA || !figures.atB)
        return QStringLiteral("–");
    // The difference is taken in double and gets an explicit plus sign when it is not negative, so
    // an unchanged reading prints "+0.0".
    const double by = double(*figures.atB) - double(*figures.atA);
    return (by >= 0 ? QStringLiteral("+") : QString()) + QString::number(by, 'f', 1);
}

QString lengthText(std::int64_t signedMs)
{
    // The magnitude is formatted and the sign is put in front: -3723500 ms gives "−1:02:03
    // (3723.500 s)", and 3600000 ms gives "1:00:00 (3600 s)", with no decimals for whole seconds.
    const std::int64_t ms = std::llabs(signedMs);
    const std::int64_t seconds = ms / 1000;
    return QStringLiteral("%1%2:%3:%4 (%5 s)")
        .arg(signedMs < 0 ? QStringLiteral("−") : QString())
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'))
        .arg(QString::number(double(ms) / 1000.0, 'f', ms % 1000 == 0 ? 0 : 3));
}

} // namespace

MarkerFigures figuresBetween(RowSource &source,
                             const logcsv::Row &rowA,
                             const logcsv::Row &rowB,
                             const std::vector<int> &channels)
{
    MarkerFigures figures;
    figures.aMs = rowA.timeMs;
    figures.bMs = rowB.timeMs;
    // Sums are kept in double, one for each channel, at the same index as figures.channels; the
    // mean is taken from them after the pass.
    std::vector<double> sums(channels.size(), 0.0);
    for (std::size_t index = 0; index < channels.size(); ++index) {
        ChannelFigures &channel = figures.channels.emplace_back();
        channel.channel = channels[index];
        channel.atA = readingOf(rowA, channels[index]);
        channel.atB = readingOf(rowB, channels[index]);
    }
    // The span is ordered so the markers may come in either order; forEachRow includes both ends,
    // so the rows under the markers count too.
    const TimeSpan between{std::min(rowA.timeMs, rowB.timeMs), std::max(rowA.timeMs, rowB.timeMs)};
    // The pass is given no progress callback, so it runs to the end unless the source fails; on
    // failure, the figures gathered up to then stay, next to the error.
    figures.error
        = source.forEachRow(between,
                            [&](const logcsv::Row &row, const std::string &) {
                                for (std::size_t index = 0; index < channels.size(); ++index) {
                                    const auto reading = readingOf(row, channels[index]);
                                    if (!reading)
                                        continue;
                                    ChannelFigures &channel = figures.channels[index];
                                    // value_or seeds lowest and highest with the first reading a
                                    // channel gets; rows without a reading for that channel are
                                    // skipped and not counted.
                                    channel.lowest = std::min(channel.lowest.value_or(*reading),
                                                              *reading);
                                    channel.highest = std::max(channel.highest.value_or(*reading),
                                                               *reading);
                                    sums[index] += *reading;
                                    ++channel.readings;
                                }
                            },
                            {});
    for (std::size_t index = 0; index < channels.size(); ++index) {
        ChannelFigures &channel = figures.channels[index];
        // A channel with no readings keeps an empty mean, which the table shows as an en dash.
        if (channel.readings > 0)
            channel.mean = sums[index] / double(channel.readings);
    }
    return figures;
}

QString figuresTable(const MarkerFigures &figures, const QTimeZone &zone)
{
    // Four heading lines: the two marker times, their difference, and the column names of the
    // channel lines below.
    QStringList lines{
        QStringLiteral("A\t%1").arg(localTimeText(figures.aMs, zone)),
        QStringLiteral("B\t%1").arg(localTimeText(figures.bMs, zone)),
        QStringLiteral("B − A\t%1").arg(lengthText(figures.bMs - figures.aMs)),
        QStringLiteral("channel\tat A\tat B\tB − A\tmin\tmax\tmean\treadings"),
    };
    for (const ChannelFigures &channel : figures.channels) {
        // One tab-joined line for each channel, in the heading's column order; the mean gets two
        // decimals, the readings one.
        lines << QStringList{QStringLiteral("CH%1").arg(channel.channel),
                             degrees(channel.atA),
                             degrees(channel.atB),
                             change(channel),
                             degrees(channel.lowest),
                             degrees(channel.highest),
                             channel.mean ? QString::number(*channel.mean, 'f', 2)
                                          : QStringLiteral("–"),
                             QString::number(channel.readings)}
                     .join(QLatin1Char('\t'));
    }
    // A final newline ends the last line as well.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace tqm::trend
