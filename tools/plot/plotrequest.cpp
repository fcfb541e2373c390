// SPDX-License-Identifier: GPL-3.0-or-later
#include "plotrequest.h"

#include "cli/clicheck.h"
#include "protocol/registers.h"
#include "protocol/valuerules.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace tqm::plot {

namespace {

using cli::readBy;

constexpr QSize kMinSize{400, 300};
constexpr QSize kMaxSize{8000, 8000}; // 256 MB of pixels at most

std::optional<std::vector<int>> channelList(std::string_view text)
{
    auto channels = rules::numberList(text, 1, reg::ChannelCount);
    if (channels)
        std::sort(channels->begin(), channels->end());
    return channels;
}

std::optional<int> stationOf(std::string_view text)
{
    const auto station = rules::wholeNumber(text, 1, reg::MaxStation);
    return station ? std::optional<int>(int(*station)) : std::nullopt;
}

// ISO 8601 local time or with its offset: "2024-05-01T14:00", "2024-05-01 14:00:30",
// "2024-05-01T14:00+02:00"; a date alone is its midnight.
std::optional<std::int64_t> timeOf(const std::string &text, const QTimeZone &zone)
{
    QString iso = QString::fromStdString(text).trimmed();
    if (iso.size() > 10 && iso[10] == QLatin1Char(' '))
        iso[10] = QLatin1Char('T');
    QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!time.isValid()) {
        const QDate date = QDate::fromString(iso, Qt::ISODate);
        if (!date.isValid())
            return std::nullopt;
        time = QDateTime(date, QTime(0, 0));
    }
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeZone(zone); // the same wall time, in the zone asked for
    return time.toMSecsSinceEpoch();
}

std::optional<QSize> sizeOf(const std::string &text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
    const auto match = form.match(QString::fromStdString(text));
    if (!match.hasMatch())
        return std::nullopt;
    const QSize size(match.captured(1).toInt(), match.captured(2).toInt());
    if (size.width() < kMinSize.width() || size.height() < kMinSize.height()
        || size.width() > kMaxSize.width() || size.height() > kMaxSize.height())
        return std::nullopt;
    return size;
}

std::optional<PictureFormat> formatOf(const std::string &path)
{
    const QString name = QString::fromStdString(path).toLower();
    if (name.endsWith(QStringLiteral(".png")))
        return PictureFormat::Png;
    if (name.endsWith(QStringLiteral(".svg")))
        return PictureFormat::Svg;
    return std::nullopt;
}

std::string sizeText(QSize size)
{
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

} // namespace

ParsedRequest parseRequest(const std::vector<std::string> &arguments, const QTimeZone &zone)
{
    ParsedRequest parsed;
    PlotRequest &request = parsed.request;
    bool help = false;
    bool version = false;
    std::string channels, station, from, to, size;

    CLI::App app;
    app.set_help_flag(); // the program's own help text
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("-h,--help", help);
    app.add_flag("-V,--version", version);
    app.add_option("log", request.logPath);
    app.add_option("-o,--output", request.picturePath)
        ->check(readBy(formatOf, "takes a file name ending in .png or .svg"));
    app.add_option("--channels", channels)
        ->check(readBy(channelList, "takes channels and ranges from 1 to 10 (1,3-5)"));
    app.add_option("--station", station)->check(readBy(stationOf, "takes 1 to 247"));
    const auto readTime = [&zone](const std::string &text) { return timeOf(text, zone); };
    const std::string timeForm = "takes a local time such as 2024-05-01T14:00 or 2024-05-01";
    app.add_option("--from", from)->check(readBy(readTime, timeForm));
    app.add_option("--to", to)->check(readBy(readTime, timeForm));
    app.add_option("--size", size)
        ->check(
            readBy(sizeOf,
                   "takes WIDTHxHEIGHT from " + sizeText(kMinSize) + " to " + sizeText(kMaxSize)));
    try {
        app.parse(std::vector<std::string>(arguments.rbegin(), arguments.rend()));
    } catch (const CLI::Error &error) {
        parsed.error = error.what();
        return parsed;
    }
    if (help || version) {
        parsed.action = help ? ParsedRequest::Action::Help : ParsedRequest::Action::Version;
        return parsed;
    }
    if (request.logPath.empty() || request.picturePath.empty()) {
        parsed.error = "give the log and the picture: tqm7205-plot LOG.csv -o PICTURE.png";
        return parsed;
    }
    request.format = *formatOf(request.picturePath);
    request.channels = channels.empty() ? *channelList("1-10") : *channelList(channels);
    if (!station.empty())
        request.station = stationOf(station);
    if (!from.empty())
        request.fromMs = timeOf(from, zone);
    if (!to.empty())
        request.toMs = timeOf(to, zone);
    if (request.fromMs && request.toMs && *request.fromMs >= *request.toMs) {
        parsed.error = "--from must come before --to";
        return parsed;
    }
    if (!size.empty())
        request.size = *sizeOf(size);
    parsed.action = ParsedRequest::Action::Plot;
    return parsed;
}

std::string helpText()
{
    return R"(Usage: tqm7205-plot LOG.csv -o PICTURE.png|PICTURE.svg [OPTIONS]

Draws the temperatures of a CSV log of 'tqm7205ctl log --csv' over time: a line a
channel in ten colours with a legend, local time across, degrees Celsius up, and a
title naming the file, the station and the span of the rows drawn. Where a channel
was in error or a reading failed, its line has a gap. A long log is thinned to a
point or two a pixel column, keeping each column's lowest and highest reading, so a
spike of a single row stays visible; a column that holds an error of a channel is
left empty for that channel.

Options:
  -o, --output FILE   the picture: PNG or SVG, chosen by the name's ending
  --channels LIST     the channels to draw, e.g. 1,3-5 (default: all ten)
  --station N         the station to draw, from a log of several (log
                      --stations); needed when it holds more than one
  --from TIME         draw rows from TIME on: a local time such as
                      2024-05-01T14:00 or "2024-05-01 14:00:30", or with its
                      offset (2024-05-01T14:00+02:00); a date alone is its
                      midnight
  --to TIME           draw rows up to TIME
  --size WxH          the picture's size in pixels (default 1200x700; from
                      400x300 to 8000x8000)
  -h, --help          show this text
  -V, --version       show the version

Lines of the log that are not rows (cut short by a full disk, edited by hand)
are skipped and counted on stderr. The picture is written whole or not at all.

Exit status:
  0   the picture is written
  1   internal error
  2   bad arguments; a log of several stations without --station, or the
      log of one station with it
  3   the file is not a CSV log of tqm7205ctl
  4   no rows: an empty log, or none of the station or times asked for
  10  the log cannot be read, or the picture cannot be written

)";
}

} // namespace tqm::plot
