// SPDX-License-Identifier: GPL-3.0-or-later
// calibrate: channels trimmed against a reference, one point each, then checked at a
// second temperature if asked; a record of every channel whatever happens on the way.
#include "commands/commands.h"
#include "module/rtd.h"
#include "output/calibrationrecord.h"
#include "output/certificate.h"
#include "output/timetext.h"

#include "protocol/registers.h"
#include "protocol/valuerules.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>

namespace tqm::ctl {

namespace {

using calibration::Readings;
using calibration::Thousandths;
using calibration::thousandthsText;
using calibration::Verdict;

// The readings of the ten channels at one point, a request each round.
using PointReadings = std::array<Readings, reg::ChannelCount>;

// What stopped a run, and the exit code it ends with.
struct Stop
{
    ExitCode code;
    std::string message;
};

// Maps the module's input-type register to the nominal R0 of its RTD: 0 is a Pt100 and 1 a Pt1000.
// Any other value has no R0, so degreesOf refuses every resistance on that module.
std::optional<double> r0Of(std::uint16_t inputType)
{
    switch (inputType) {
    case 0:
        return rtd::kPt100R0;
    case 1:
        return rtd::kPt1000R0;
    default:
        return std::nullopt;
    }
}

// Rounds to the nearest thousandth, half away from zero. For example, 20.0004 gives 20000 and
// -0.0006 gives -1.
Thousandths asThousandths(double value)
{
    return std::llround(value * 1000.0);
}

// Where a point goes in the record: degrees at once, ohms until the module's input
// type turns them into degrees.
RecordedPoint recordedPoint(const CalibrationPoint &point)
{
    // Only one of the two fields is set here. For an ohms point, toDegrees fills in the degrees
    // later from the module's input type.
    RecordedPoint recorded;
    (point.unit == CalibrationPoint::Unit::Ohms ? recorded.ohms : recorded.degrees) = point.value;
    return recorded;
}

// Joins the channel names with ", ", so {2, 5} reads "CH2, CH5" when channelName gives that form.
// An empty vector gives an empty string.
std::string channelList(const std::vector<int> &channels)
{
    std::string list;
    for (const int channel : channels)
        list += (list.empty() ? "" : ", ") + rules::channelName(channel);
    return list;
}

// Holds references to the caller's record, so every status and remark it writes stays visible to
// finish, even after a stop. run() drives the steps in a fixed order: build the channel records,
// read the module, convert ohms, read as found, plan, write and read as left, then the check
// rounds.
class Calibration
{
public:
    // `references`: the command line's and the reference file's.
    // `file`: the record file, when there is one.
    Calibration(Context &context,
                ModuleClient &module,
                const ChannelPoints &references,
                CalibrationRecord &record,
                RecordFile *file)
        : m_context(context)
        , m_args(context.invocation.calibrate)
        , m_references(references)
        , m_module(module)
        , m_record(record)
        , m_file(file)
    {}

    // Runs every step that the one before allows; what stopped it, if anything did.
    std::optional<Stop> run();

private:
    std::optional<Stop> readModule();
    std::optional<Stop> toDegrees();
    std::optional<Thousandths> degreesOf(int channel, Thousandths ohms, std::string &why);
    Result<PointReadings> readPoint(SteadyTime first);
    Result<PointReadings> readSettled();
    std::vector<int> unsettled(const PointReadings &readings) const;
    void noteUnsettled(const PointReadings &readings,
                       const std::vector<int> &channels,
                       Micros waited);
    void planTrims(const PointReadings &asFound);
    std::optional<Stop> writeOffsets();
    std::optional<Stop> writeOffset(ChannelRecord &channel);
    void judgeAsLeft(const PointReadings &asLeft);
    std::optional<Stop> readChecks();
    std::optional<Stop> readCheckRound(std::size_t round);
    std::size_t checkRounds() const;
    void judgeCheck(const ChannelRecord &channel, CheckRecord &check);
    std::string checkPrompt(std::size_t round, std::size_t rounds) const;
    std::optional<Stop> addRows(const std::function<bool(const RecordRow &)> &ready);
    Stop stopped(const std::string &during, const Fault &fault);
    Stop stop(ExitCode code, const std::string &message);
    bool hasTrims() const;
    bool hasChecks() const;

    Context &m_context;
    const CalibrateArgs &m_args;
    const ChannelPoints &m_references;
    ModuleClient &m_module;
    CalibrationRecord &m_record;
    RecordFile *m_file;
    // Snapshot taken by readModule. planTrims takes each channel's current offset and enable
    // setting from here rather than asking the module again.
    ModuleState m_state;
    Micros m_waited{0}; // for the as-found readings to settle
    // Elapsed time of the last settle note. It is empty until the first note, so the first note is
    // always shown.
    std::optional<Micros> m_lastNote;
};

std::optional<Stop> Calibration::run()
{
    // Each channel with a reference, check points, or both gets one ChannelRecord, in channel
    // order. Channels with neither are left out of the record entirely.
    for (int channel = 1; channel <= reg::ChannelCount; ++channel) {
        const bool trimmed = m_references.count(channel) > 0;
        if (!trimmed && m_args.checks.count(channel) == 0)
            continue;
        ChannelRecord record;
        record.channel = channel;
        if (trimmed)
            record.reference = recordedPoint(m_references.at(channel));
        if (const auto checks = m_args.checks.find(channel); checks != m_args.checks.end()) {
            for (const CalibrationPoint &point : checks->second) {
                CheckRecord checkRecord;
                checkRecord.point = recordedPoint(point);
                record.checks.push_back(checkRecord);
            }
        }
        m_record.channels.push_back(record);
    }
    // Must come first: toDegrees needs the input type that readModule stores in the record.
    if (auto stop = readModule())
        return stop;
    // Runs before any read of temperatures or any write. A resistance that fits no temperature
    // stops the run with nothing changed on the module.
    if (auto stop = toDegrees())
        return stop;
    // Check-only runs skip the as-found reading, the trims and the early rows, and go straight to
    // the check rounds.
    if (hasTrims()) {
        const auto asFound = readSettled();
        if (!asFound.ok())
            return stopped("reading as found", asFound.fault());
        planTrims(asFound.value());
        if (auto stop = writeOffsets())
            return stop;
        // Before the wait at the check points, which may be long.
        if (auto stop = addRows([](const RecordRow &row) { return !row.check; }))
            return stop;
    }
    return hasChecks() ? readChecks() : std::nullopt;
}

std::optional<Stop> Calibration::readModule()
{
    // Identity, input type and device temperature go into the record, so a run that stops later
    // still shows which module it was.
    const auto state = m_module.state(false);
    if (!state.ok())
        return stopped("reading the module", state.fault());
    m_state = state.value();
    m_record.identity = m_state.identity;
    m_record.inputType = m_state.configuration.at({Setting::InputType});
    m_record.moduleTemperature = m_state.deviceTemperature;
    return std::nullopt;
}

// The decade box's resistances as the temperatures they stand for at this module's
// input type; a resistance that stands for none is refused before anything is written.
std::optional<Stop> Calibration::toDegrees()
{
    // Collects every unfit point rather than stopping at the first, so one message lists all of
    // them.
    std::string faults;
    const auto convert = [&](int channel, RecordedPoint &point) {
        // Points given in degrees are left as they are.
        if (!point.ohms)
            return;
        std::string why;
        point.degrees = degreesOf(channel, *point.ohms, why);
        if (!point.degrees)
            faults += "\n  " + why;
    };
    for (ChannelRecord &channel : m_record.channels) {
        convert(channel.channel, channel.reference);
        for (CheckRecord &check : channel.checks)
            convert(channel.channel, check.point);
    }
    if (faults.empty())
        return std::nullopt;
    // Usage makes finish fail at once, without adding rows to the record file or writing a
    // certificate.
    return Stop{ExitCode::Usage,
                "the decade box's resistances do not fit the module's input ("
                    + inputTypeName(*m_record.inputType) + "); nothing was written:" + faults};
}

std::optional<Thousandths> Calibration::degreesOf(int channel, Thousandths ohms, std::string &why)
{
    // The ohms arrive in thousandths. For example, 109735 prints as 109.735 ohm in the reason
    // text.
    const std::string given = rules::channelName(channel) + " at " + thousandthsText(ohms) + " ohm";
    const auto r0 = r0Of(*m_record.inputType);
    if (!r0) {
        why = given + ": the input type is unknown, so no resistance can be turned into degrees";
        return std::nullopt;
    }
    // Converts thousandths back to ohms for rtd::temperatureAt. An empty result there is what
    // marks the resistance as fitting no temperature.
    const auto degrees = rtd::temperatureAt(static_cast<double>(ohms) / 1000.0, *r0);
    if (!degrees) {
        why = given + ": no temperature from -200 to 850 degrees of a "
              + inputTypeName(*m_record.inputType) + " (R0 " + std::to_string(std::lround(*r0))
              + " ohm); is the module's input type the sensor's?";
        return std::nullopt;
    }
    return asThousandths(*degrees);
}

// --samples rounds of the ten channels, --interval apart from `first` on.
Result<PointReadings> Calibration::readPoint(SteadyTime first)
{
    // One Readings per channel, each collecting one value from every round.
    PointReadings readings;
    Clock &clock = m_context.services.clock;
    for (int round = 0; round < m_args.samples; ++round) {
        // Due times are fixed from `first`, not from when the last read ended, so a slow read does
        // not shift the schedule. With samples 3 and interval 2 s, the reads are due at 0, 2 and 4
        // s.
        const SteadyTime due = first + round * m_args.interval;
        // Loops in case sleepUntil wakes early. Once a stop is requested it stops waiting and lets
        // the refused read end the point.
        while (clock.now() < due && !m_context.services.stopRequested())
            clock.sleepUntil(due);
        const auto temperatures = m_module.temperatures(); // refused once Ctrl-C came
        if (!temperatures.ok())
            return temperatures.fault();
        for (int index = 0; index < reg::ChannelCount; ++index)
            readings[index].add(temperatures.value()[index]);
    }
    return readings;
}

// The as-found readings: the last --samples rounds, read on until every channel to be
// trimmed spreads within --max-spread there or --stable-wait is over. A channel in
// error is waited for by nobody: it is refused whatever.
Result<PointReadings> Calibration::readSettled()
{
    Clock &clock = m_context.services.clock;
    const SteadyTime first = clock.now();
    // Worked example: samples 5, interval 2 s and stable-wait 60 s. The first full window is ready
    // at 8 s, and the reading gives up after 68 s.
    const SteadyTime giveUp = first + (m_args.samples - 1) * m_args.interval + m_args.stableWait;
    // A sliding window holding only the last `samples` rounds, so early unsettled values drop out.
    std::deque<Temperatures> rounds;
    for (int round = 0;; ++round) {
        const SteadyTime due = first + round * m_args.interval;
        while (clock.now() < due && !m_context.services.stopRequested())
            clock.sleepUntil(due);
        const auto temperatures = m_module.temperatures(); // refused once Ctrl-C came
        if (!temperatures.ok())
            return temperatures.fault();
        rounds.push_back(temperatures.value());
        // Drops the oldest round once the window is over full.
        if (static_cast<int>(rounds.size()) > m_args.samples)
            rounds.pop_front();
        // No judgement until the window first fills.
        if (static_cast<int>(rounds.size()) < m_args.samples)
            continue;
        // Rebuilt from the window each round, because Readings only adds values and cannot drop
        // one.
        PointReadings readings;
        for (const Temperatures &values : rounds) {
            for (int index = 0; index < reg::ChannelCount; ++index)
                readings[index].add(values[index]);
        }
        // Time waited beyond the first full window. For example, round 10 is due at 20 s, minus 8
        // s, gives 12 s. planTrims quotes it in an Unstable remark.
        m_waited = std::chrono::duration_cast<Micros>(due - first)
                   - (m_args.samples - 1) * m_args.interval;
        const std::vector<int> channels = unsettled(readings);
        // Back to back, the next round is due at once: the clock says when time is up.
        const SteadyTime next = std::max(first + (round + 1) * m_args.interval, clock.now());
        // Also returns when time is up with channels still unsettled. planTrims then judges those
        // readings, which may refuse the trim as unstable.
        if (channels.empty() || next > giveUp)
            return readings;
        // Passes the total elapsed time, not m_waited, so the note counts against the whole
        // allowance.
        noteUnsettled(readings, channels, std::chrono::duration_cast<Micros>(due - first));
    }
}

// The channels to be trimmed whose readings spread wider than --max-spread.
std::vector<int> Calibration::unsettled(const PointReadings &readings) const
{
    // Only channels with a reference are checked, so check-only channels never hold up the wait.
    // Readings are indexed channel - 1.
    std::vector<int> channels;
    for (const auto &[channel, point] : m_references) {
        const Readings &reading = readings[channel - 1];
        if (!reading.inError() && reading.spreadTenths() > m_args.limits.maxSpreadTenths)
            channels.push_back(channel);
    }
    return channels;
}

// "…settle, 12 s of 603 s: CH2 20.6 (spread 0.4)", the channels still unsettled with
// their last readings: at most once a second.
void Calibration::noteUnsettled(const PointReadings &readings,
                                const std::vector<int> &channels,
                                Micros waited)
{
    // Throttled on elapsed schedule time. With a 0.5 s interval, roughly every other round gets a
    // note.
    if (m_lastNote && waited - *m_lastNote < std::chrono::seconds(1))
        return;
    m_lastNote = waited;
    std::string text;
    for (const int channel : channels) {
        const Readings &reading = readings[channel - 1];
        // Shows the newest value in the window for each unsettled channel.
        text += (text.empty() ? "" : ", ") + rules::channelName(channel) + ' '
                + formatTemperature(reading.values().back()) + " (spread "
                + rules::tenthsText(reading.spreadTenths()) + ")";
    }
    m_context.reporter.note(
        "tqm7205ctl: waiting for the readings to settle, " + durationText(waited) + " of "
        + durationText((m_args.samples - 1) * m_args.interval + m_args.stableWait) + ": " + text);
}

// Fills each trimmed channel's as-found readings and trim plan. The verdict comes from
// calibration::planTrim, given the reference degrees, the current offset, the enable state and the
// limits.
void Calibration::planTrims(const PointReadings &asFound)
{
    const Configuration &config = m_state.configuration;
    for (ChannelRecord &channel : m_record.channels) {
        if (!channel.hasReference())
            continue;
        channel.asFound = asFound[channel.channel - 1];
        // The register's 16 bits are reinterpreted as signed, so 65532 becomes -4 tenths.
        const auto offset = static_cast<std::int16_t>(config.at({Setting::Offset, channel.channel}));
        const bool enabled = config.at({Setting::Enable, channel.channel}) == reg::ChannelOn;
        channel.trim = calibration::planTrim(channel.asFound,
                                             *channel.reference.degrees,
                                             offset,
                                             enabled,
                                             m_args.limits);
        // A refused channel is marked here, and writeOffsets then skips it.
        if (calibration::isRefused(channel.trim->verdict)) {
            channel.status = ChannelStatus::Refused;
            channel.remark = channel.trim->reason;
            // The wait is only mentioned when readSettled actually read past the first full
            // window.
            if (channel.trim->verdict == Verdict::Unstable && m_waited.count() > 0)
                channel.remark += " after " + durationText(m_waited)
                                  + " of waiting for them to settle (--stable-wait)";
        } else if (m_args.dryRun) {
            channel.status = ChannelStatus::Planned;
        }
    }
}

// Writes each new offset and reads it back, then reads the channels as left. The
// first failure of the line stops the writes; the channels after it are not written.
std::optional<Stop> Calibration::writeOffsets()
{
    // A dry run writes nothing and reads nothing as left. Its checks are then judged on the slope
    // only.
    if (m_args.dryRun)
        return std::nullopt;
    // A single as-left read serves every Kept and Written channel, and it is skipped when there
    // are none.
    bool toReadAsLeft = false;
    for (ChannelRecord &channel : m_record.channels) {
        if (!channel.trim || channel.status == ChannelStatus::Refused)
            continue;
        // A Keep verdict writes nothing. The channel is still read as left, and judgeAsLeft
        // confirms it within tolerance.
        if (channel.trim->verdict == Verdict::Keep) {
            channel.status = ChannelStatus::Kept;
            toReadAsLeft = true;
            continue;
        }
        // A returned Stop ends the loop. Later channels keep their planned status, and stop() then
        // marks those left short.
        if (auto stop = writeOffset(channel))
            return stop;
        // WriteRefused and ReadBackDiffers channels do not join the as-left read.
        toReadAsLeft = toReadAsLeft || channel.status == ChannelStatus::Written;
    }
    if (!toReadAsLeft)
        return std::nullopt;
    // A new offset shows from the module's next conversion on.
    const auto asLeft = readPoint(m_context.services.clock.now() + m_args.interval);
    if (!asLeft.ok())
        return stopped("reading as left", asLeft.fault());
    judgeAsLeft(asLeft.value());
    return std::nullopt;
}

std::optional<Stop> Calibration::writeOffset(ChannelRecord &channel)
{
    const SettingKey key{Setting::Offset, channel.channel};
    // Signed tenths are stored in two's complement. For example, -4 is written as 65532, which
    // matches the int16 cast in planTrims.
    const auto value = static_cast<std::uint16_t>(channel.trim->newOffsetTenths);
    const auto written = m_module.write(key, value, false);
    if (!written.ok() && written.fault().kind == FaultKind::Exception) {
        // An exception answers a write that was not done: the module keeps the old
        // offset, and the other channels go on.
        channel.status = ChannelStatus::WriteRefused;
        channel.remark = written.fault().message + "; it keeps its offset of "
                         + formatValue(Setting::Offset,
                                       static_cast<std::uint16_t>(channel.trim->oldOffsetTenths));
        return std::nullopt;
    }
    if (!written.ok()) {
        // No answer, a damaged one or Ctrl-C before sending: which it was, the
        // module may or may not have taken it.
        const bool unsent = written.fault().kind == FaultKind::Interrupted;
        // Interrupted means the request was never sent, so the old offset surely stands. Any other
        // fault leaves the module state unknown.
        channel.status = unsent ? ChannelStatus::NotWritten : ChannelStatus::Unconfirmed;
        channel.remark = written.fault().message;
        return stopped("writing the offset of " + rules::channelName(channel.channel),
                       written.fault());
    }
    // The write is confirmed by reading the same register back.
    const auto back = m_module.readRegister(registerOf(key));
    if (!back.ok()) {
        channel.status = ChannelStatus::ReadBackFailed;
        channel.remark = back.fault().message;
        return stopped("reading back the offset of " + rules::channelName(channel.channel),
                       back.fault());
    }
    // A mismatch does not stop the run. The channel is left out of the as-left read, and judgement
    // later turns it into a Mismatch exit.
    if (back.value() != value) {
        channel.status = ChannelStatus::ReadBackDiffers;
        channel.remark = "reads back " + formatValue(Setting::Offset, back.value())
                         + " after writing " + formatValue(Setting::Offset, value);
        return std::nullopt;
    }
    channel.status = ChannelStatus::Written;
    return std::nullopt;
}

// Only channels whose offset now stands, Written or Kept, are judged against the reference.
void Calibration::judgeAsLeft(const PointReadings &asLeft)
{
    for (ChannelRecord &channel : m_record.channels) {
        if (channel.status != ChannelStatus::Written && channel.status != ChannelStatus::Kept)
            continue;
        const bool kept = channel.status == ChannelStatus::Kept;
        channel.asLeft = asLeft[channel.channel - 1];
        // Marked off first, then raised to Kept or Adjusted only when all three tests pass, in
        // order: no error, spread within limits, then error within tolerance.
        channel.status = ChannelStatus::OffAfterTrim;
        if (channel.asLeft.inError()) {
            channel.remark = "the channel reads error after the trim";
        } else if (channel.asLeft.spreadTenths() > m_args.limits.maxSpreadTenths) {
            channel.remark = "unstable after the trim: the readings spread over "
                             + rules::tenthsText(channel.asLeft.spreadTenths())
                             + " degrees, more than "
                             + rules::tenthsText(m_args.limits.maxSpreadTenths);
        } else if (const auto error = channel.asLeft.error(*channel.reference.degrees);
                   error.beyond(m_args.tolerance)) {
            channel.remark = "reads " + calibration::errorText(error, m_args.tolerance)
                             + " off the reference after the trim, more than the tolerance of "
                             + thousandthsText(m_args.tolerance)
                             + ": the temperature moved, or the module does not add its offset";
        } else {
            // Kept stays Kept. A written channel becomes Adjusted.
            channel.status = kept ? ChannelStatus::Kept : ChannelStatus::Adjusted;
        }
    }
}

// The checks are read at other temperatures, a round for each channel's first point,
// then its second, …: the user sets each round's and presses Enter. A first round
// right after a trim waits too; one without a trim before it is read at once.
std::optional<Stop> Calibration::readChecks()
{
    // Round n reads every channel at once and judges each channel's nth check point.
    const std::size_t rounds = checkRounds();
    for (std::size_t round = 0; round < rounds; ++round) {
        // The first round waits only when a trim just ran at the reference temperature. Every
        // later round needs a new temperature, so it waits too.
        const bool wait = round > 0 || hasTrims();
        // A refused prompt, Ctrl-C for instance, ends the run as Interrupted. The unread checks
        // take the message as their remark.
        if (wait && !m_context.services.awaitUser(checkPrompt(round, rounds)))
            return stop(ExitCode::Interrupted,
                        "stopped before the check points: no Enter to say they were set");
        if (auto stop = readCheckRound(round))
            return stop;
    }
    return std::nullopt;
}

std::optional<Stop> Calibration::readCheckRound(std::size_t round)
{
    // Starts at once: the user has already confirmed the points are set.
    const auto atCheck = readPoint(m_context.services.clock.now());
    if (!atCheck.ok())
        return stopped("reading the check points", atCheck.fault());
    for (ChannelRecord &channel : m_record.channels) {
        // Channels with fewer check points sit this round out.
        if (round < channel.checks.size()) {
            CheckRecord &check = channel.checks[round];
            check.readings = atCheck.value()[channel.channel - 1];
            judgeCheck(channel, check);
        }
    }
    // Writes the rows of checks read so far after every round, so a later stop keeps the earlier
    // results in the file.
    return addRows([](const RecordRow &row) {
        return row.check && row.check->status != CheckStatus::NotRead;
    });
}

// As many rounds as a channel has check points.
std::size_t Calibration::checkRounds() const
{
    // For example, CH1 with two points and CH3 with one gives 2 rounds, and CH3 is judged only in
    // the first.
    std::size_t rounds = 0;
    for (const ChannelRecord &channel : m_record.channels)
        rounds = std::max(rounds, channel.checks.size());
    return rounds;
}

// A check point passes when the channel reads it within --tolerance with the offset it
// keeps; where that offset is not the final one (a dry run, a refused trim), when its
// error there differs from that at the reference by no more: the trim would take the
// rest away.
void Calibration::judgeCheck(const ChannelRecord &channel, CheckRecord &check)
{
    // Starts as Failed, so every early return fails the check. Only the end sets Passed.
    check.status = CheckStatus::Failed;
    const Readings &reading = check.readings;
    if (reading.inError()) {
        check.remark = "the channel reads error at the check point";
        return;
    }
    if (reading.spreadTenths() > m_args.limits.maxSpreadTenths) {
        check.remark = "unstable at the check point: the readings spread over "
                       + rules::tenthsText(reading.spreadTenths()) + " degrees, more than "
                       + rules::tenthsText(m_args.limits.maxSpreadTenths);
        return;
    }
    // The check point's degrees were set by toDegrees, either given or converted, before anything
    // was read.
    const calibration::ExactError error = reading.error(*check.point.degrees);
    // Present only for channels with a reference reading. For channels without one, only the
    // tolerance test below applies.
    const auto atReference = channel.errorAtReference();
    if (atReference) {
        // Example: error +0.300 at the check and +0.100 at the reference gives a difference of
        // 0.200. Against a tolerance of 0.150 this fails, whatever offset is in place.
        const calibration::ExactError slope = error - *atReference;
        if (slope.beyond(m_args.tolerance)) {
            check.remark = "the error here differs by "
                           + calibration::errorText(slope, m_args.tolerance) + " from that at "
                           + thousandthsText(*channel.reference.degrees)
                           + ": a slope that no offset fixes (a sensor of another curve, or the "
                             "module's gain)";
            return;
        }
    }
    // A check-only channel, or one whose trim now stands, must read within tolerance outright. A
    // Planned, Refused, WriteRefused, OffAfterTrim or similar channel passes on the slope test
    // alone.
    const bool finalOffset = !channel.hasReference() || channel.status == ChannelStatus::Adjusted
                             || channel.status == ChannelStatus::Kept;
    if (finalOffset && error.beyond(m_args.tolerance)) {
        check.remark = "off by " + calibration::errorText(error, m_args.tolerance)
                       + ", more than the tolerance of " + thousandthsText(m_args.tolerance);
        return;
    }
    check.status = CheckStatus::Passed;
}

std::string Calibration::checkPrompt(std::size_t round, std::size_t rounds) const
{
    // Lists only the channels with a point in this round, giving the ohms too when the point was
    // given as a resistance.
    std::string points;
    for (const ChannelRecord &channel : m_record.channels) {
        if (round >= channel.checks.size())
            continue;
        const CheckRecord &check = channel.checks[round];
        points += "\n  " + rules::channelName(channel.channel) + " at "
                  + thousandthsText(*check.point.degrees) + " degrees";
        if (check.point.ohms)
            points += " (" + thousandthsText(*check.point.ohms) + " ohm)";
    }
    // The "(2 of 3)" counter is 1-based and is shown only when there is more than one round.
    const std::string which = rounds > 1 ? " (" + std::to_string(round + 1) + " of "
                                               + std::to_string(rounds) + ")"
                                         : "";
    return "Set the check points" + which + ", then press Enter (Ctrl-C stops):" + points + "\n";
}

std::optional<Stop> Calibration::addRows(const std::function<bool(const RecordRow &)> &ready)
{
    // Without a record file there is nothing to write. A failed add becomes a FileError stop
    // carrying the file's own message.
    if (!m_file || m_file->add(m_record, ready))
        return std::nullopt;
    return stop(ExitCode::FileError, m_file->error());
}

Stop Calibration::stopped(const std::string &during, const Fault &fault)
{
    // The exit code follows the fault's kind, through exitCodeOf.
    return stop(exitCodeOf(fault.kind), "stopped " + during + ": " + fault.message);
}

// Each channel that the stop leaves short says so.
Stop Calibration::stop(ExitCode code, const std::string &message)
{
    for (ChannelRecord &channel : m_record.channels) {
        // Kept stands for a channel read as left: one that was not is not kept yet.
        if (channel.status == ChannelStatus::Kept && channel.asLeft.count() == 0)
            channel.status = ChannelStatus::NotWritten;
        // Trimmed channels that are not yet confirmed, or were never written, take the stop
        // message as the reason they are unfinished.
        const bool cut = channel.status == ChannelStatus::NotWritten
                         || channel.status == ChannelStatus::Written;
        // A remark already set, such as a write fault, is kept because it is more precise.
        if (channel.hasReference() && cut && channel.remark.empty())
            channel.remark = message;
        for (CheckRecord &check : channel.checks) {
            // Every unread check is told why it was not read.
            if (check.status == CheckStatus::NotRead && check.remark.empty())
                check.remark = message;
        }
    }
    return Stop{code, message};
}

bool Calibration::hasTrims() const
{
    // True when any reference came from the command line or the reference file.
    return !m_references.empty();
}

bool Calibration::hasChecks() const
{
    return !m_args.checks.empty();
}

// The channels whose offsets were written, and those that were to be and were not.
std::string writtenSummary(const CalibrationRecord &record)
{
    // Sorts the trimmed channels for the summary added to a failing exit message.
    std::vector<int> written, notWritten, unconfirmed, refused;
    for (const ChannelRecord &channel : record.channels) {
        if (channel.wasWritten())
            written.push_back(channel.channel);
        else if (channel.status == ChannelStatus::Unconfirmed)
            unconfirmed.push_back(channel.channel);
        else if (channel.status == ChannelStatus::WriteRefused)
            refused.push_back(channel.channel);
        else if (channel.status == ChannelStatus::NotWritten && channel.trim
                 && channel.trim->verdict == Verdict::Adjust)
            notWritten.push_back(channel.channel);
    }
    // A dry run, or a run with no write to report, adds nothing to the message.
    if (record.dryRun
        || (written.empty() && notWritten.empty() && unconfirmed.empty() && refused.empty()))
        return {};
    // Starts with "; " because it is appended straight after the stop message.
    std::string summary = "; offsets written: " + (written.empty() ? "none" : channelList(written));
    if (!unconfirmed.empty())
        summary += "; unconfirmed (the module may hold the old or the new): "
                   + channelList(unconfirmed);
    if (!refused.empty())
        summary += "; refused by the module, which keeps the old offset: " + channelList(refused);
    if (!notWritten.empty())
        summary += "; not written: " + channelList(notWritten);
    return summary;
}

// How a run that went to its end went: 8 for an offset that reads back otherwise,
// 13 for a channel left uncalibrated.
// "CH1 (off after the trim; its new offset -0.4 was written and stays in the module)",
// or nothing for a channel that is calibrated.
std::string uncalibratedText(const ChannelRecord &channel)
{
    std::string why;
    // Trim failures count only for channels with a reference.
    if (channel.hasReference()
        && (channel.status == ChannelStatus::Refused || channel.status == ChannelStatus::WriteRefused
            || channel.status == ChannelStatus::OffAfterTrim))
        why = statusName(channel.status);
    // Each failed check adds its point. A missing degree value prints as 0.
    for (const CheckRecord &check : channel.checks) {
        if (check.status == CheckStatus::Failed)
            why += (why.empty() ? "" : ", ") + statusName(check.status) + " at "
                   + thousandthsText(check.point.degrees.value_or(0));
    }
    if (why.empty())
        return {};
    std::string left;
    const auto offsetText = [](long long tenths) {
        return formatValue(Setting::Offset, static_cast<std::uint16_t>(tenths));
    };
    // Tells whether the module now holds the new offset or still holds the old one.
    if (channel.wasWritten())
        left = "; its new offset " + offsetText(channel.trim->newOffsetTenths)
               + " was written and stays in the module";
    else if (channel.trim)
        left = "; its offset " + offsetText(channel.trim->oldOffsetTenths) + " unchanged";
    return rules::channelName(channel.channel) + " (" + why + left + ")";
}

// Judges a run that reached its end. A read-back mismatch outranks uncalibrated channels, so it
// decides the exit code.
std::optional<Stop> judgement(const CalibrationRecord &record)
{
    std::vector<int> differ;
    std::string uncalibrated;
    for (const ChannelRecord &channel : record.channels) {
        if (channel.status == ChannelStatus::ReadBackDiffers)
            differ.push_back(channel.channel);
        if (const std::string text = uncalibratedText(channel); !text.empty())
            uncalibrated += (uncalibrated.empty() ? "" : ", ") + text;
    }
    if (!differ.empty())
        return Stop{ExitCode::Mismatch,
                    "an offset written reads back otherwise: " + channelList(differ)};
    if (!uncalibrated.empty())
        return Stop{ExitCode::NotCalibrated, "not calibrated: " + uncalibrated};
    return std::nullopt;
}

int finish(Context &context,
           const CalibrationRecord &record,
           std::optional<Stop> stop,
           RecordFile *file)
{
    Reporter &reporter = context.reporter;
    // A Usage stop means nothing was sent. No record rows or certificate are written, only the
    // failure.
    if (stop && stop->code == ExitCode::Usage)
        return reporter.fail(stop->code, stop->message);
    // After a FileError stop the file is left as it is, rather than tried again.
    const bool fileFailed = stop && stop->code == ExitCode::FileError;
    const auto everything = [](const RecordRow &) { return true; };
    // Adds every remaining row, then closes. If the run already stopped, a file error here is only
    // noted, so the first stop still decides the exit code.
    if (file && !fileFailed && (!file->add(record, everything) || !file->close())) {
        if (stop)
            reporter.note("tqm7205ctl: " + file->error());
        else
            stop = Stop{ExitCode::FileError, file->error()};
    }
    const auto &certificate = context.invocation.calibrate.certificatePath;
    // A certificate is written only for a run that went to its end, and writing it can still turn
    // the result into a FileError.
    if (certificate && stop) {
        reporter.note("tqm7205ctl: no certificate was written: the run did not go to its end");
    } else if (certificate) {
        if (const std::string error = writeCertificate(record, *certificate); !error.empty())
            stop = Stop{ExitCode::FileError, error};
    }
    // Only a run with no stop at all is judged on the channels' results.
    if (!stop)
        stop = judgement(record);
    if (!stop) {
        reporter.result(recordText(record), recordJson(record));
        return toInt(ExitCode::Success);
    }
    // Even a failing run reports the full record, with the write summary appended to its message.
    return reporter.failedResult(recordText(record),
                                 recordJson(record),
                                 stop->code,
                                 stop->message + writtenSummary(record));
}

// Copies the run's settings into the record before the module is reached, so every record, even a
// stopped one, shows how it was run.
CalibrationRecord newRecord(const Context &context, std::optional<bool> referenceOverdue)
{
    const CalibrateArgs &args = context.invocation.calibrate;
    CalibrationRecord record;
    record.time = context.services.clock.wallNow();
    record.station = context.options().station;
    record.samples = args.samples;
    record.interval = args.interval;
    record.limits = args.limits;
    record.tolerance = args.tolerance;
    record.dryRun = args.dryRun;
    record.referenceId = args.referenceId;
    record.referenceDue = args.referenceDue;
    record.referenceOverdue = referenceOverdue;
    record.technician = args.technician;
    record.tool = std::string("tqm7205ctl ") + TQM_CTL_VERSION;
    return record;
}

// The reference file's points join `references`; a fault is reported here.
std::optional<int> addReferenceFile(Context &context, PointSet &references)
{
    // Returns an exit code to end the command, or nothing to go on.
    const std::string &path = *context.invocation.calibrate.referenceFile;
    std::string error;
    const auto text = readWholeFile(path, error);
    if (!text)
        return context.reporter.fail(ExitCode::FileError, error);
    std::vector<std::string> notes;
    // Notes are reported even when the file also has faults.
    const std::vector<std::string> faults = readReferenceLines(*text, references, notes);
    for (const std::string &note : notes)
        context.reporter.note("tqm7205ctl: " + note);
    if (faults.empty())
        return std::nullopt;
    // Every fault is listed, and nothing is sent to the module.
    std::string message = path + " is not a valid reference file; nothing was sent:";
    for (const std::string &fault : faults)
        message += "\n  " + fault;
    return context.reporter.fail(ExitCode::Usage, message);
}

// A reference standard past its due date makes a record that traces to nothing: said
// now, and marked in the record. Nothing without a due date.
std::optional<bool> checkReferenceDue(Context &context)
{
    const auto &due = context.invocation.calibrate.referenceDue;
    if (!due)
        return std::nullopt;
    // The wall clock is turned into a local calendar date through QDateTime.
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        context.services.clock.wallNow().time_since_epoch());
    const QDate today = QDateTime::fromMSecsSinceEpoch(since.count()).date();
    // Strictly earlier than today, so a due date of today is not overdue.
    const bool overdue = QDate::fromString(QString::fromStdString(*due), Qt::ISODate) < today;
    if (overdue)
        context.reporter.note("warning: the reference was due for its own calibration on " + *due
                              + "; the record marks it overdue");
    return overdue;
}

} // namespace

int runCalibrate(Context &context)
{
    const CalibrateArgs &args = context.invocation.calibrate;
    // Reference-file points join a copy of the command line's points, and `resolved` then gives
    // one point per channel.
    PointSet given = args.references;
    if (args.referenceFile) {
        if (const auto code = addReferenceFile(context, given))
            return *code;
    }
    const ChannelPoints references = given.resolved();
    RecordFile file;
    // The record file is opened before connecting, so a bad path fails before any module traffic.
    if (args.recordPath) {
        const std::string error = file.open(*args.recordPath);
        if (!error.empty())
            return context.reporter.fail(ExitCode::FileError, error);
    }
    const std::optional<bool> referenceOverdue = checkReferenceDue(context);
    return withModule(context, [&](ModuleClient &module, Connection &) {
        CalibrationRecord record = newRecord(context, referenceOverdue);
        // Null when no record path was given. Calibration and finish then skip every file step.
        RecordFile *recordFile = args.recordPath ? &file : nullptr;
        Calibration calibration(context, module, references, record, recordFile);
        const auto stop = calibration.run();
        // finish runs whatever run() returned, so a stopped run still reports and files its
        // record.
        return finish(context, record, stop, recordFile);
    });
}

} // namespace tqm::ctl
