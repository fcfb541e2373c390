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

// These are the inclusive bounds for each side of --size; sizeOf checks them, and the --size error
// message quotes them through sizeText.
constexpr QSize kMinSize{400, 300};
constexpr QSize kMaxSize{8000, 8000}; // 256 MB of pixels at most

// Reads a list such as 1,3-5 within 1 to reg::ChannelCount and sorts it, so the request holds
// channels in ascending order whatever order they were given in; text the rules refuse gives
// nullopt.
std::optional<std::vector<int>> channelList(std::string_view text)
{
    auto channels = rules::numberList(text, 1, reg::ChannelCount);
    if (channels)
        std::sort(channels->begin(), channels->end());
    return channels;
}

std::optional<int> stationOf(std::string_view text)
{
    // The whole number is narrowed to int; a number outside 1 to reg::MaxStation, or no number,
    // gives nullopt.
    const auto station = rules::wholeNumber(text, 1, reg::MaxStation);
    return station ? std::optional<int>(int(*station)) : std::nullopt;
}

// ISO 8601 local time or with its offset: "2024-05-01T14:00", "2024-05-01 14:00:30",
// "2024-05-01T14:00+02:00"; a date alone is its midnight.
std::optional<std::int64_t> timeOf(const std::string &text, const QTimeZone &zone)
{
    // Surrounding spaces are dropped, and a space right after the ten-character date becomes T:
    // "2024-05-01 14:00:30" is read as "2024-05-01T14:00:30".
    QString iso = QString::fromStdString(text).trimmed();
    if (iso.size() > 10 && iso[10] == QLatin1Char(' '))
        iso[10] = QLatin1Char('T');
    QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    // When the text is not a date and time, a date alone is tried and taken at 00:00; anything
    // else gives nullopt.
    if (!time.isValid()) {
        const QDate date = QDate::fromString(iso, Qt::ISODate);
        if (!date.isValid())
            return std::nullopt;
        time = QDateTime(date, QTime(0, 0));
    }
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeZone(zone); // the same wall time, in the zone asked for
    // A text with an offset such as +02:00 keeps that offset and ignores `zone`; either way the
    // result is milliseconds since the Unix epoch.
    return time.toMSecsSinceEpoch();
}

std::optional<QSize> sizeOf(const std::string &text)
{
    // One to five digits a side keeps toInt within int; the range check below then keeps only
    // 400x300 up to 8000x8000.
    static const QRegularExpression form(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
    const auto match = form.match(QString::fromStdString(text));
    if (!match.hasMatch())
        return std::nullopt;
    const QSize size(match.captured(1).toInt(), match.captured(2).toInt());
    // Each side is checked alone: 1200x299 fails on its height although its width is fine.
    if (size.width() < kMinSize.width() || size.height() < kMinSize.height()
        || size.width() > kMaxSize.width() || size.height() > kMaxSize.height())
        return std::nullopt;
    return size;
}

std::optional<std::int64_t> windowOf(const std::string &text)
{
    // The limits of --window run from ten seconds to 31 days, which is the 744h of the help text.
    constexpr auto kShortest = std::chrono::seconds(10);
    constexpr auto kLongest = std::chrono::hours(24 * 31);
    const auto window = rules::duration(text, std::chrono::seconds(1));
    if (!window || *window < kShortest || *window > kLongest)
        return std::nullopt;
    // The span is given in milliseconds for PlotRequest::windowMs: a two-hour window gives
    // 7,200,000.
    return std::chrono::duration_cast<std::chrono::milliseconds>(*window).count();
}

// Degrees as the module takes them, with a label after a colon: "80", "-3.5:low".
std::optional<trend::LimitLine> limitOf(const std::string &text)
{
    // Everything before the first colon is the degrees; with no colon, substr(0, npos) takes the
    // whole text.
    const std::size_t colon = text.find(':');
    const auto tenths = rules::degreesAsTenths(std::string_view(text).substr(0, colon));
    if (!tenths)
        return std::nullopt;
    // Tenths become degrees: "-3.5:low" reads -35 tenths, so the line is drawn at -3.5 and
    // labelled "low".
    trend::LimitLine limit{*tenths / 10.0, {}};
    if (colon != std::string::npos) {
        // A colon followed by nothing but spaces, as in "80: ", is refused rather than drawn
        // without a label.
        limit.label = QString::fromStdString(text.substr(colon + 1)).trimmed();
        if (limit.label.isEmpty())
            return std::nullopt;
    }
    return limit;
}

std::string sizeText(QSize size)
{
    // This writes a size as WIDTHxHEIGHT, such as 400x300, for the --size error message.
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

} // namespace

std::optional<PictureFormat> pictureFormatOf(const std::string &path)
{
    // The path goes to the trend library's reading of the file name's ending.
    return trend::pictureFormatOf(QString::fromStdString(path));
}

ParsedRequest parseRequest(const std::vector<std::string> &arguments, const QTimeZone &zone)
{
    // Options are first read as strings, each checked by readBy. Only after every conflict between
    // options is ruled out are they converted again into the request, and the dereferences below
    // rely on the checks having accepted that same text. A CLI11 error or a conflict returns with
    // `error` set and the action left at Refuse.
    ParsedRequest parsed;
    PlotRequest &request = parsed.request;
    bool help = false;
    bool version = false;
    std::string channels, station, from, to, size, window;
    std::vector<std::string> limits;
    std::string ymin, ymax;

    CLI::App app;
    // Called with no arguments, this drops CLI11's built-in help flag, so -h and --help only set
    // `help` below.
    app.set_help_flag(); // the program's own help text
    // An option given twice keeps its last value: --size 800x600 --size 1000x700 gives 1000x700.
    // Only --limit overrides this to keep every value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("-h,--help", help);
    app.add_flag("-V,--version", version);
    app.add_option("log", request.logPath);
    app.add_option("-o,--output", request.picturePath)
        ->check(readBy(pictureFormatOf, "takes a file name ending in .png or .svg"));
    app.add_option("--channels", channels)
        ->check(readBy(channelList, "takes channels and ranges from 1 to 10 (1,3-5)"));
    app.add_option("--station", station)->check(readBy(stationOf, "takes 1 to 247"));
    // The lambda binds `zone` so that readBy gets a reader of one argument, like those of the
    // other options.
    const auto readTime = [&zone](const std::string &text) { return timeOf(text, zone); };
    const std::string timeForm = "takes a local time such as 2024-05-01T14:00 or 2024-05-01";
    app.add_option("--from", from)->check(readBy(readTime, timeForm));
    app.add_option("--to", to)->check(readBy(readTime, timeForm));
    app.add_option("--size", size)
        ->check(
            readBy(sizeOf,
                   "takes WIDTHxHEIGHT from " + sizeText(kMinSize) + " to " + sizeText(kMaxSize)));
    app.add_option("--limit", limits)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(readBy(limitOf,
                       "takes degrees with one decimal at most, and a label after a colon if "
                       "you like: 80, -3.5 or 80:alarm"));
    // --ymin and --ymax use the same reading in tenths as --limit, without a label.
    const auto degreesOf = [](const std::string &text) { return rules::degreesAsTenths(text); };
    const std::string degreesForm = "takes degrees with one decimal at most, such as 20 or -3.5";
    app.add_option("--ymin", ymin)->check(readBy(degreesOf, degreesForm));
    app.add_option("--ymax", ymax)->check(readBy(degreesOf, degreesForm));
    app.add_flag("-f,--follow", request.follow);
    app.add_option("--window", window)
        ->check(readBy(windowOf, "takes a length of time from 10s to 744h, such as 10m or 2h"));
    try {
        // CLI11's vector overload consumes arguments from the back, so they are passed reversed to
        // be read in the order given.
        app.parse(std::vector<std::string>(arguments.rbegin(), arguments.rend()));
    } catch (const CLI::Error &error) {
        parsed.error = error.what();
        return parsed;
    }
    // Help wins over version when both are given, and either one skips every later check, even the
    // missing log.
    if (help || version) {
        parsed.action = help ? ParsedRequest::Action::Help : ParsedRequest::Action::Version;
        return parsed;
    }
    if (request.logPath.empty()) {
        parsed.error = "give the log: tqm7205-plot LOG.csv [-o PICTURE.png]";
        return parsed;
    }
    // Conflicts are checked in this order, and only the first one found is reported: --follow with
    // -o, then --follow with --from or --to, then --window without --follow.
    if (request.follow && !request.isWindow()) {
        parsed.error = "--follow shows a log as it grows, in a window; it takes no --output";
        return parsed;
    }
    if (request.follow && (!from.empty() || !to.empty())) {
        parsed.error = "--follow shows the last --window of the log; --from and --to choose "
                       "the rows of a log that is done";
        return parsed;
    }
    if (!window.empty() && !request.follow) {
        parsed.error = "--window is the span of time that --follow shows";
        return parsed;
    }
    if (!request.isWindow())
        request.format = *pictureFormatOf(request.picturePath);
    if (!window.empty())
        request.windowMs = *windowOf(window);
    // With no --channels, the list 1-10 selects all ten channels.
    request.channels = channels.empty() ? *channelList("1-10") : *channelList(channels);
    if (!station.empty())
        request.station = stationOf(station);
    if (!from.empty())
        request.fromMs = timeOf(from, zone);
    if (!to.empty())
        request.toMs = timeOf(to, zone);
    // The test is >=, so a --from equal to --to is refused as well.
    if (request.fromMs && request.toMs && *request.fromMs >= *request.toMs) {
        parsed.error = "--from must come before --to";
        return parsed;
    }
    if (!size.empty())
        request.size = *sizeOf(size);
    // Limits keep the order given, and each is read again from its checked text.
    for (const std::string &limit : limits)
        request.limits.push_back(*limitOf(limit));
    if (!ymin.empty())
        request.celsius.low = *rules::degreesAsTenths(ymin) / 10.0;
    if (!ymax.empty())
        request.celsius.high = *rules::degreesAsTenths(ymax) / 10.0;
    if (request.celsius.low && request.celsius.high
        && *request.celsius.low >= *request.celsius.high) {
        parsed.error = "--ymin must be below --ymax";
        return parsed;
    }
    // No -o means a window, with or without --follow; otherwise a picture is written to the file.
    parsed.action = request.isWindow() ? ParsedRequest::Action::Window
                                       : ParsedRequest::Action::Plot;
    return parsed;
}

std::string helpText()
{
    // The exit statuses listed here are the values of PlotExit.
    return R"(Usage: tqm7205-plot LOG.csv [-o PICTURE.png|PICTURE.svg] [OPTIONS]
       tqm7205-plot LOG.csv --follow [--window 10m] [OPTIONS]

Draws the temperatures of a CSV log of 'tqm7205ctl log --csv' over time: a line a
channel in ten colours with a legend, local time across, degrees Celsius up, and a
title naming the file, the station and the span of the rows drawn. A long log is
thinned to a point or two a pixel column, keeping each column's lowest and highest
reading, so a spike of a single row stays visible. Where a channel was in error or
a reading failed, its line has a gap when its readings stop for longer than a
column, and a hollow triangle on the line when the fault is shorter; an error never
hides the readings beside it. Where the rows stop (more than five times the median
time between rows, and longer than a column) every line has a gap. A row stamped more than an hour from both rows around
it (a clock that jumped) is left out and counted on stderr.

With -o the picture is written to a file and no display is needed. Without it the
chart opens in a window: drag a rectangle with the left button to zoom to it, turn
the wheel to zoom the time about the pointer, drag with the middle button (or use
the arrow keys) to pan, click the right button to zoom out, press Home for the
whole log again. A click on a channel in the legend hides or shows it; the status
bar shows the row nearest the pointer, with its time and each shown channel's
reading. The tool bar saves what is in view as a picture (PNG, SVG) or as the CSV
rows it holds.

With --follow the window shows the last --window of a log that 'tqm7205ctl log
--csv' is still writing, and moves on as rows are added. The file is watched, not
polled; a file cut short or rotated (moved away and made anew) is read again from
its start, and the rows a logger goes on writing into a file cut short, without a
header (logrotate's copytruncate), are read too. A log not made yet is waited
for, and --station names a station the rows read so far lack. A zoom stops the
moving; Home follows again.

Options:
  -o, --output FILE   write the picture to FILE: PNG or SVG, chosen by the
                      name's ending
  --channels LIST     the channels to draw, e.g. 1,3-5 (default: all ten)
  --station N         the station to draw, from a log of several (log
                      --stations); needed when it holds more than one (with
                      --follow: the first station of the rows read by default)
  --from TIME         draw rows from TIME on: a local time such as
                      2024-05-01T14:00 or "2024-05-01 14:00:30", or with its
                      offset (2024-05-01T14:00+02:00); a date alone is its
                      midnight
  --to TIME           draw rows up to TIME
  --size WxH          the picture's (or the window's) size in pixels (default
                      1200x700; from 400x300 to 8000x8000)
  --limit C[:LABEL]   a dashed line across the chart at C degrees (one
                      decimal at most), named LABEL if given: 80:alarm;
                      repeat it for more lines
  --ymin C, --ymax C  the ends of the °C axis (either or both); an end not
                      given is fitted to the readings and the limits
  -f, --follow        show a log that is still being written, in a window
  --window SPAN       with --follow, the span of time shown: 30s, 10m, 2h
                      (default 10m; from 10s to 744h)
  -h, --help          show this text
  -V, --version       show the version

Lines of the log that are not rows (cut short by a full disk, edited by hand)
are skipped and counted on stderr (in the window, in its status bar). A log whose
first line is a row, not the header (it lost its header to copytruncate), is read
in the layout its rows fit, and stderr says so. The
picture is written whole or not at all.

Exit status:
  0   the picture is written, or the window was closed
  1   internal error
  2   bad arguments; a log of several stations without --station, or the
      log of one station with it
  3   the file is not a CSV log of tqm7205ctl: its first line is neither the
      header nor a row (the message names the column at fault)
  4   no rows: an empty log, or none of the station or times asked for
  5   a window was asked for where there is no display
  10  the log cannot be read, or the picture cannot be written

)";
}

} // namespace tqm::plot
