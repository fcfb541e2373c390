// SPDX-License-Identifier: GPL-3.0-or-later
#include "arguments/calibrateargs.h"
#include "arguments/commandline.h"
#include "output/certificate.h"

#include "cli/clicheck.h"
#include "protocol/registers.h"
#include "protocol/valuerules.h"

#include <QDate>

#include <algorithm>
#include <utility>

namespace tqm::ctl {

namespace {

using calibration::parseThousandths;
using calibration::Thousandths;
using cli::readBy;
using Unit = CalibrationPoint::Unit;

// 10.0 degrees, the widest --max-spread taken.
constexpr int kMostSpreadTenths = 100;
// From one end of the module's offsets to the other.
constexpr int kMostCorrectionTenths = calibration::kMaxOffsetTenths - calibration::kMinOffsetTenths;
// A tolerance finer than what the module reads could not be told.
constexpr Thousandths kLeastTolerance = calibration::kResolution;
// 10.000 degrees, matching the help text's upper end for --tolerance.
constexpr Thousandths kMostTolerance = 10'000;

// "CH=VALUE", CH 1 to 10 or all.
struct ChannelItem
{
    std::optional<int> channel; // nothing: all
    // In thousandths of a degree or of an ohm, as the rule's unit says.
    Thousandths value = 0;
};

// One rule per option. low and high bound the value in thousandths, and takes ends the refusal
// message.
struct ItemRule
{
    const char *option;
    Unit unit;
    Thousandths low;
    Thousandths high;
    const char *takes;
};

const ItemRule kReference{"--reference",
                          Unit::Degrees,
                          kLowestReference,
                          kHighestReference,
                          "takes CH=DEGREES, CH 1 to 10 or all, DEGREES from -200 to 850 with "
                          "three decimals at most"};
// From 1 to 10'000'000 thousandths, that is 0.001 to 10000 ohms.
const ItemRule kOhms{"--ohms",
                     Unit::Ohms,
                     1,
                     kHighestOhms,
                     "takes CH=OHMS, CH 1 to 10 or all, the decade box's resistance with three "
                     "decimals at most"};
// The check options share their ranges and messages with --reference and --ohms; only the option
// name differs.
const ItemRule kCheck{"--check",
                      Unit::Degrees,
                      kLowestReference,
                      kHighestReference,
                      kReference.takes};
const ItemRule kCheckOhms{"--check-ohms", Unit::Ohms, 1, kHighestOhms, kOhms.takes};

// Splits at the first '='. "all=20.5" or "ALL=20.5" gives no channel, "3=20.5" gives channel 3,
// and text without '=' or with an unknown channel name gives nothing. The value is bounded by the
// rule.
std::optional<ChannelItem> channelItem(std::string_view text, const ItemRule &rule)
{
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    const std::string_view name = text.substr(0, equals);
    ChannelItem item;
    const bool all = rules::equalIgnoringCase(name, "all");
    if (!all) {
        item.channel = channelOperand(name);
        if (!item.channel)
            return std::nullopt;
    }
    const auto value = parseThousandths(text.substr(equals + 1), rule.low, rule.high);
    if (!value)
        return std::nullopt;
    item.value = *value;
    return item;
}

// Adds the points of one kind (references or checks) from one option to `set`: each
// channel once, and `all` once; the fault, if any.
std::string addPoints(PointSet &set,
                      const std::vector<std::string> &items,
                      const ItemRule &rule,
                      const char *what)
{
    for (const std::string &text : items) {
        // Each item has passed the same channelItem check before, so the dereference holds.
        const ChannelItem item = *channelItem(text, rule); // CLI11 or the file's reader checked it
        const CalibrationPoint point{rule.unit, item.value};
        if (!item.channel) {
            // A second all is refused whether it came from the same option or, since --reference
            // and --ohms fill one set, from the other.
            if (set.all)
                return std::string("'all' has two ") + what;
            set.all = point;
        } else if (!set.named.emplace(*item.channel, point).second) {
            return rules::channelName(*item.channel) + " has two " + what;
        }
    }
    return {};
}

// Adds check points from one option to `set`, as many to a channel as given.
void addCheckPoints(CheckPointSet &set, const std::vector<std::string> &items, const ItemRule &rule)
{
    // Unlike references, check points are never refused as duplicates. Each is appended, keeping
    // the order given.
    for (const std::string &text : items) {
        const ChannelItem item = *channelItem(text, rule); // CLI11 checked it
        const CalibrationPoint point{rule.unit, item.value};
        (item.channel ? set.named[*item.channel] : set.all).push_back(point);
    }
}

std::string pointText(const CalibrationPoint &point)
{
    // Ohm values are marked so that a note shows which kind of point was taken.
    return calibration::thousandthsText(point.value)
           + (point.unit == CalibrationPoint::Unit::Ohms ? " ohm" : "");
}

// "CH2: the command line's 20.10, not the reference file's 20.20"
std::string precedenceNote(const std::string &name,
                           const CalibrationPoint &taken,
                           const CalibrationPoint &left)
{
    return name + ": the command line's " + pointText(taken) + ", not the reference file's "
           + pointText(left);
}

bool isPrintable(const std::string &text)
{
    // Control characters and DEL are refused. Bytes from 0x80 up, as UTF-8 letters are made of,
    // pass, and so does empty text.
    return std::none_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
}

bool isBlank(const std::string &text)
{
    // Empty text counts as blank too.
    return text.find_first_not_of(" \t") == std::string::npos;
}

std::optional<std::string> isoDate(const std::string &text)
{
    // A day that does not exist in its month is refused. The date is stored in Qt's own ISO form,
    // not as typed.
    const QDate date = QDate::fromString(QString::fromStdString(text), Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    return date.toString(Qt::ISODate).toStdString();
}

void addItems(CLI::App &command,
              const ItemRule &rule,
              std::vector<std::string> &items,
              const std::string &text)
{
    // TakeAll gathers every repetition of the option into items. The check accepts an item when
    // channelItem yields one, and its message is the rule's takes.
    command.add_option(rule.option, items, text)
        ->type_name(rule.unit == Unit::Ohms ? "CH=OHMS" : "CH=DEGREES")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false) // one CH=VALUE a time: the next word is no value of it
        ->check(readBy([&rule](const std::string &item) { return channelItem(item, rule); },
                       rule.takes));
}

// The channels' points as given, until the command is known to be calibrate.
struct PointTexts
{
    // Kept as text until the finisher runs, because a point's channel and kind are only sorted out
    // once all options are in.
    std::vector<std::string> references, ohms, checks, checkOhms;

    // Both addPoints calls run before the loop, so --ohms points are added even when --reference
    // already failed. The first non-empty message wins, references before ohms.
    std::string resolve(CalibrateArgs &args) const
    {
        for (const std::string &error :
             {addPoints(args.references, references, kReference, "references"),
              addPoints(args.references, ohms, kOhms, "references")}) {
            if (!error.empty())
                return error;
        }
        CheckPointSet checkSet;
        addCheckPoints(checkSet, checks, kCheck);
        addCheckPoints(checkSet, checkOhms, kCheckOhms);
        // A check point named for a channel replaces all's points for it; it does not add to them.
        args.checks = checkSet.resolved();
        // A --reference-file given counts here even before its lines are read.
        if (args.references.empty() && args.checks.empty() && !args.referenceFile)
            return "calibrate needs --reference CH=DEGREES, --ohms CH=OHMS, --reference-file "
                   "FILE or --check CH=DEGREES";
        // An empty result means the line is taken.
        return missingSignatures(args);
    }

    // A record or a certificate names the reference it traces to and who made it,
    // and a certificate has them in its font's letters.
    static std::string missingSignatures(const CalibrateArgs &args)
    {
        // With both --record and --certificate, the message names --record.
        const char *signedBy = args.recordPath        ? "--record"
                               : args.certificatePath ? "--certificate"
                                                      : nullptr;
        if (!signedBy)
            return {};
        std::string missing;
        if (isBlank(args.referenceId))
            missing = "--reference-id TEXT (the reference standard)";
        // With both missing, the message lists both, joined by "and".
        if (isBlank(args.technician))
            missing += (missing.empty() ? "" : " and ") + std::string("--technician NAME");
        if (!missing.empty())
            return std::string(signedBy) + " needs " + missing
                   + ", which the record keeps; it is missing or empty";
        // Only a certificate needs the dry-run and font checks below.
        if (!args.certificatePath)
            return {};
        if (args.dryRun)
            return "--certificate: a dry run calibrates nothing to certify";
        // Both texts are tried in turn, and the first that certificateText refuses is named.
        for (const auto &[option, text] : {std::pair{"--reference-id", &args.referenceId},
                                           std::pair{"--technician", &args.technician}}) {
            if (!certificateText(*text))
                return std::string("--certificate: the certificate's font has Latin letters "
                                   "only, and not all of ")
                       + option + " '" + *text + "'";
        }
        return {};
    }
};

void addPointOptions(CLI::App &command, PointTexts &points, CalibrateArgs &args)
{
    addItems(command,
             kReference,
             points.references,
             "the temperature channel CH (1 to 10, or all) is held at, three decimals at most; "
             "repeatable");
    addItems(command,
             kOhms,
             points.ohms,
             "a decade box's resistance on channel CH instead, turned into degrees for the "
             "module's input type (IEC 60751, Callendar-Van Dusen); repeatable");
    command
        .add_option("--reference-file",
                    args.referenceFile,
                    "more references, CH=DEGREES a line, # for comments; a channel named on its "
                    "own wins over all, and the command line's own over the file's")
        ->type_name("FILE")
        ->check(needsFileName());
    addItems(command,
             kCheck,
             points.checks,
             "a second temperature, only read: the channel fails its check (exit 13) when it "
             "reads error or unstable there, or off by more than --tolerance with its new "
             "offset, or, where nothing was written, when its error there differs from that at "
             "the reference by more (a slope that no offset fixes). After the trim the tool "
             "asks for the check points to be set and waits for Enter; repeatable, for one "
             "channel too: its points are read in turn, each after Enter");
    addItems(command, kCheckOhms, points.checkOhms, "the check point as a decade box's resistance");
}

// DEGREES with one decimal at most, within `range` (tenths), into `tenths`.
void addTenthsOption(CLI::App &command,
                     const char *name,
                     int &tenths,
                     std::pair<int, int> range,
                     const std::string &text)
{
    // The callback dereferences without a test, because the check below has already refused any
    // value degreesAsTenths cannot read.
    command
        .add_option_function<std::string>(
            name,
            [&tenths](const std::string &value) { tenths = *rules::degreesAsTenths(value); },
            text)
        ->type_name("DEGREES")
        ->check(readBy(
            [range](const std::string &value) {
                const auto given = rules::degreesAsTenths(value);
                // range is in tenths: {0, 100} takes 0.0 to 10.0 degrees.
                return given && *given >= range.first && *given <= range.second;
            },
            "takes degrees from " + rules::tenthsText(range.first) + " to "
                + rules::tenthsText(range.second) + ", one decimal at most"));
}

void addReadingOptions(CLI::App &command, CalibrateArgs &args)
{
    command
        .add_option("--samples",
                    args.samples,
                    "readings of each point, 2 to 1000 (10), --interval apart (1s)")
        ->type_name("N")
        ->check(wholeNumberFrom(kFewestSamples, kMostSamples));
    addIntervalOption(command, args.interval, "the time between two readings of a point (1s)");
    addDurationOption(
        command,
        "--stable-wait",
        args.stableWait,
        "how long to go on reading, at most, until the last --samples readings of each "
        "channel spread no wider than --max-spread, before they are taken as found; the "
        "readings of the channels still unsettled are shown on stderr meanwhile, and those "
        "unsettled at the end are refused (10m; 0: refused at once)");
    addTenthsOption(command,
                    "--max-spread",
                    args.limits.maxSpreadTenths,
                    {0, kMostSpreadTenths},
                    "the widest spread of a point's readings that counts as stable, one decimal "
                    "(0.3)");
    // The lower bound of 1 means a trim may always move an offset by at least 0.1 degrees.
    addTenthsOption(command,
                    "--max-correction",
                    args.limits.maxCorrectionTenths,
                    {1, kMostCorrectionTenths},
                    "the largest change of an offset that a trim makes, one decimal (2.0): a "
                    "channel that needs more is refused, as a sensor out of the bath is likelier "
                    "than so large an error");
    command
        .add_option_function<std::string>(
            "--tolerance",
            [&args](const std::string &text) {
                // The check below has parsed the same text with the same bounds, so the
                // dereference holds.
                args.tolerance = *parseThousandths(text, kLeastTolerance, kMostTolerance);
            },
            "how far from the reference a channel may read as left, and how much slope is let "
            "pass (0.2)")
        ->type_name("DEGREES")
        ->check(
            readBy([](const std::string &
                          text) { return parseThousandths(text, kLeastTolerance, kMostTolerance); },
                   "takes degrees from 0.1 (the module's resolution) to 10, three decimals at "
                   "most"));
}

void addRecordOptions(CLI::App &command, CalibrateArgs &args)
{
    command.add_flag("--dry-run", args.dryRun, "show what would be written, and write nothing");
    command
        .add_option("--record",
                    args.recordPath,
                    "add a CSV row a channel to FILE: a new or empty FILE gets the header, a FILE "
                    "with another first line is refused before anything is sent")
        ->type_name("FILE")
        ->check(needsFileName());
    command
        .add_option("--certificate",
                    args.certificatePath,
                    "write the run's results as a calibration certificate, a PDF page, to FILE "
                    "once the run went to its end")
        ->type_name("FILE")
        ->check(needsFileName());
    command
        .add_option("--reference-id",
                    args.referenceId,
                    "the reference standard's identification, for the record (needed with --record "
                    "and --certificate)")
        ->type_name("TEXT")
        ->check(readBy(isPrintable, "takes text on one line"));
    command
        .add_option_function<std::string>(
            "--reference-due",
            [&args](const std::string &text) { args.referenceDue = isoDate(text); },
            "its own calibration's due date, YYYY-MM-DD")
        ->type_name("DATE")
        ->check(readBy(isoDate, "takes a date, YYYY-MM-DD"));
    command
        .add_option("--technician",
                    args.technician,
                    "who calibrates, for the record (needed with --record and --certificate)")
        ->type_name("NAME")
        ->check(readBy(isPrintable, "takes text on one line"));
}

constexpr const char *kCalibratePage
    = R"(Trims channels to a reference. Each channel is held at a known temperature (a
bath, a dry block, or a decade box in place of its sensor) and read several
times, read on for up to the time of --stable-wait while its readings still
spread wider than --max-spread; its new offset is the one in the module plus
(reference - mean reading), rounded to the module's tenth. Each new offset is
written and read back, and the channels are read again (as left). A channel is
refused, and nothing written to it, when it is disabled or reads error, when its
readings spread wider than --max-spread then, when its offset would leave -12.8
to 12.7 (a wrong input type or a wiring fault is likelier than so large an
error), or when its offset would change by more than --max-correction (a sensor
out of the bath). With --json, the record as one JSON object, the error object
in it when the run fails. A run that stops on the way (no answer, Ctrl-C) says
which offsets were written and which not, in the record too. Exit code 13 when a
channel was refused, does not read its reference after the trim, or fails a
check point; 8 when an offset reads back otherwise.)";

} // namespace

void addCalibrateCommand(CommandLine &line)
{
    // args lives in line's invocation and is captured by reference, so line must outlive parsing
    // and the finisher.
    CalibrateArgs &args = line.invocation().calibrate;
    // The options keep references into these vectors. The finisher's copy of the shared pointer
    // keeps them alive after this function returns.
    const auto points = std::make_shared<PointTexts>();
    CLI::App &calibrate = line.addCommand(
        CommandName::Calibrate,
        "trim channels to a reference temperature, check them at a second one, and keep a "
        "record",
        kCalibratePage,
        [points, &args] { return points->resolve(args); });
    // The default LineUse is OneModule, so calibrate takes every line option and needs --port.
    line.addLineOptions(calibrate);
    addPointOptions(calibrate, *points, args);
    addReadingOptions(calibrate, args);
    addRecordOptions(calibrate, args);
}

ChannelCheckPoints CheckPointSet::resolved() const
{
    // named is copied first and emplace never overwrites. So with named {2: [a]} and all [b, c],
    // channel 2 keeps [a] and every other channel gets [b, c].
    ChannelCheckPoints points = named;
    for (int channel = 1; !all.empty() && channel <= reg::ChannelCount; ++channel)
        points.emplace(channel, all);
    return points;
}

ChannelPoints PointSet::resolved() const
{
    ChannelPoints points = named;
    // With no all, only the named channels come back.
    for (int channel = 1; all && channel <= reg::ChannelCount; ++channel)
        points.emplace(channel, *all);
    return points;
}

std::vector<std::string> readReferenceLines(const std::string &text,
                                            PointSet &references,
                                            std::vector<std::string> &notes)
{
    std::vector<std::string> faults;
    std::vector<std::string> items;
    std::size_t number = 0;
    std::size_t start = 0;
    // A final newline ends the loop without an extra empty line. When no newline is left, end
    // becomes text.size(), and start = end + 1 passes it.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        // A line of blanks only becomes empty here, because erasing from npos clears it all.
        line.erase(0, line.find_first_not_of(" \t"));
        // A trailing '\r' is trimmed, so CRLF files read alike. On an empty line npos + 1 wraps to
        // 0, which erases nothing.
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (line.empty() || line.front() == '#')
            continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        // Every bad line is reported, not just the first, each with its number.
        if (!channelItem(line, kReference))
            faults.push_back(where + "'" + line + "': a line " + kReference.takes);
        else
            items.push_back(line);
    }
    PointSet fromFile;
    // Duplicates within the file are refused as on the command line. addPoints stops at the first,
    // so only one such message appears.
    if (const std::string error = addPoints(fromFile, items, kReference, "references");
        !error.empty())
        faults.push_back(error);
    if (!faults.empty())
        return faults;
    for (const auto &[channel, point] : fromFile.named) {
        // A channel the command line already named keeps its own point. A note is made only when
        // the two values differ.
        const auto [given, added] = references.named.emplace(channel, point);
        if (!added && given->second != point)
            notes.push_back(precedenceNote(rules::channelName(channel), given->second, point));
    }
    if (fromFile.all && references.all && *references.all != *fromFile.all)
        notes.push_back(precedenceNote("all", *references.all, *fromFile.all));
    // The file's all is used only when the command line gave none.
    if (!references.all)
        references.all = fromFile.all;
    return faults;
}

} // namespace tqm::ctl
