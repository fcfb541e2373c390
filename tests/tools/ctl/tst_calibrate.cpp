// SPDX-License-Identifier: GPL-3.0-or-later
// calibrate end to end in one process: the command line in, the simulator's module
// model behind a fake line (a channel pinned at a known temperature, an offset in
// its EEPROM, noise), the offsets it ends with, the output, the record and the exit
// code out. Time is a manual clock; nothing sleeps.
#include "arguments/options.h"
#include "commands/tool.h"
#include "fakeline.h"
#include "fakemqtt.h"
#include "fixedports.h"
#include "line/modbusmaster.h"
#include "logcsv/appendedcsv.h"
#include "modulemodel.h"
#include "output/calibrationrecord.h"

#include "protocol/registers.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

namespace tqm::ctl {
namespace {

using Words = std::vector<std::string>;

// FixedPorts maps COM3 to this device and the line bank has its far end; run() passes it as
// --port.
const std::string kDevice = "/dev/ttyUSB0";
constexpr std::uint16_t kError = static_cast<std::uint16_t>(reg::TemperatureError);

// A file that cannot be read gives an empty string, which recordRows turns into no rows.
std::string readFile(const std::string &path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Splits on newlines; a last line without one is kept, and no empty element follows a final
// newline.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> parts;
    std::istringstream stream(text);
    for (std::string part; std::getline(stream, part);)
        parts.push_back(part);
    return parts;
}

// The fields of a CSV line, quoted ones unquoted.
std::vector<std::string> csvFields(const std::string &line)
{
    // Starts with one empty field, so an empty line gives one empty field and a trailing comma a
    // last empty one. For example, a,"b ""c""" gives a and b "c".
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A doubled quote inside a quoted field is one literal quote; the index skips the second
        // one.
        if (c == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"')
            fields.back() += line[++i];
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// The output with each wrapped note on one line again: a line that starts with a blank
// goes on from the one before.
std::string unwrapped(const std::string &text)
{
    std::string joined;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A newline followed by blanks becomes a single space. For example, "refused: the\n
        // offset" reads "refused: the offset".
        if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == ' ') {
            while (i + 1 < text.size() && text[i + 1] == ' ')
                ++i;
            joined += ' ';
        } else {
            joined += text[i];
        }
    }
    return joined;
}

QJsonObject jsonOf(const std::string &line)
{
    // A parse error fails the test but still returns the empty object, so the checks that follow
    // fail rather than crash.
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    return document.object();
}

class Calibrate : public ::testing::Test
{
public:
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        ASSERT_TRUE(dir.isValid());
        // Every channel starts at 20.0; each test changes setup before the module is first made.
        for (auto &pinned : setup.pinnedTenths)
            pinned = 200; // 20.0 degrees before the offset
        // The far end of kDevice is this fixture's model; the line options are ignored.
        bank.add(kDevice, [this](std::uint8_t station, const ByteArray &pdu, const LineOptions &) {
            return answer(station, pdu);
        });
    }

    // The module from `setup`, made at the first request so that a test sets it up first.
    sim::ModuleModel &module()
    {
        // The model is made on first use, so changes to setup count only until a request or
        // preset(). freshModule() drops the model so that setup applies again.
        if (!m_module)
            m_module.emplace(setup);
        return *m_module;
    }

    Result<ByteArray> answer(std::uint8_t station, const ByteArray &pdu)
    {
        requests.push_back(pdu);
        // Once silentFrom matches, silent stays set for the rest of the test, across runs: every
        // later request times out.
        silent = silent || (silentFrom && silentFrom(pdu));
        if (silent)
            return Fault{FaultKind::Timeout, "no answer from station " + std::to_string(station)};
        if (refused && refused(pdu))
            return ByteArray{static_cast<std::uint8_t>(pdu[0] | 0x80), 0x04}; // device failure
        // The model takes RTU frames: station, PDU and CRC, stamped with the clock in
        // milliseconds. Its answer is cut back to the PDU by dropping the station byte and the two
        // CRC bytes.
        ByteArray frame{station};
        frame.insert(frame.end(), pdu.begin(), pdu.end());
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            clock.now().time_since_epoch());
        const auto outcome = module().handle(AppendCRC(frame),
                                             static_cast<std::uint64_t>(now.count()));
        // The model not answering is reported as the line's timeout.
        if (!outcome.answer)
            return Fault{FaultKind::Timeout, "no answer"};
        ByteArray answer(outcome.answer->begin() + 1, outcome.answer->end() - 2);
        // In a read answer, answer[0] is the function, answer[1] the byte count, and register n
        // sits at 2+2n and 3+2n, high byte first.
        if (tamper)
            tamper(pdu, answer);
        return answer;
    }

    int run(Words words)
    {
        // --port always comes last, after the test's own words.
        words.insert(words.end(), {"--port", kDevice});
        // Back to back unless a test says otherwise, and then a channel unsettled is
        // refused at once: the wait for it would take ten minutes of rounds 2 ms apart.
        if (std::find(words.begin(), words.end(), "--interval") == words.end()) {
            words.insert(words.end(), {"--interval", "0"});
            if (std::find(words.begin(), words.end(), "--stable-wait") == words.end())
                words.insert(words.end(), {"--stable-wait", "0"});
        }
        // A record needs its reference and technician; tests about neither give these.
        const auto given = [&words](const char *option) {
            return std::find(words.begin(), words.end(), option) != words.end();
        };
        // Only runs that sign something get the default reference id and technician, and only the
        // ones they lack.
        const bool signs = given("--record") || given("--certificate");
        if (signs && !given("--reference-id"))
            words.insert(words.end(), {"--reference-id", "Bath B-2"});
        if (signs && !given("--technician"))
            words.insert(words.end(), {"--technician", "Wu Lan"});
        std::ostringstream outStream;
        std::ostringstream errStream;
        // The stop callback reads stopRequested at each check. The prompt callback logs the prompt
        // and answers with whilePrompted, or false (no Enter) when a test set none.
        ToolServices services{clock,
                              ports,
                              bank.opener(),
                              [this] { return stopRequested; },
                              false,
                              broker.maker(),
                              [this](const std::string &prompt) {
                                  prompts.push_back(prompt);
                                  return whilePrompted ? whilePrompted() : false;
                              }};
        // out and err are replaced by each run, so a test reads those of its last run only.
        const int code = runTool(words, services, outStream, errStream);
        out = outStream.str();
        err = errStream.str();
        return code;
    }

    // Sets a register of the module directly, as the console would have.
    void preset(std::uint16_t address, std::uint16_t value)
    {
        // Sent to the model directly, at time 0, so it is not in requests and writesSent() does
        // not count it. It makes the model, so setup must be complete before it.
        ByteArray request{module().stored().station};
        const ByteArray pdu = test::pdu::writeSingleRequest(address, value);
        request.insert(request.end(), pdu.begin(), pdu.end());
        ASSERT_TRUE(module().handle(AppendCRC(request), 0).answer);
    }

    // The module as `setup` makes it, for another run.
    void freshModule() { m_module.reset(); }

    // The offset as the model stores it; channels are numbered from 1 here and from 0 in the
    // model.
    std::int16_t offset(int channel) { return module().stored().offsetTenths[channel - 1]; }
    std::int16_t reads(int channel) { return module().temperatureTenths(channel - 1, 0); }

    int writesSent() const
    {
        // Every request that is not a read of holding registers counts, single or multiple writes
        // alike.
        return static_cast<int>(
            std::count_if(requests.begin(), requests.end(), [](const ByteArray &pdu) {
                return pdu[0] != modbus::ReadHoldingRegisters;
            }));
    }

    static bool isOffsetWrite(const ByteArray &pdu, int channel)
    {
        const auto address = reg::channelOffset(channel - 1);
        return pdu.size() == 5 && pdu[0] == modbus::WriteSingleRegister && pdu[1] == address >> 8
               && pdu[2] == (address & 0xFF);
    }

    std::string path(const char *name) const { return dir.filePath(name).toStdString(); }

    // The record's rows as fields; the header first.
    std::vector<std::vector<std::string>> recordRows(const std::string &file)
    {
        std::vector<std::vector<std::string>> rows;
        for (const std::string &line : lines(readFile(file)))
            rows.push_back(csvFields(line));
        return rows;
    }

    // The record's rows after its header, each by its columns' names.
    std::vector<std::map<std::string, std::string>> recordTable(const std::string &file)
    {
        // The header must be recordCsvHeader() without its last character, the newline. A row
        // shorter than the header still gives the cells it has, after the size check fails.
        const auto rows = recordRows(file);
        std::vector<std::map<std::string, std::string>> table;
        if (rows.empty())
            return table;
        EXPECT_EQ(rows[0], csvFields(recordCsvHeader().substr(0, recordCsvHeader().size() - 1)));
        for (std::size_t row = 1; row < rows.size(); ++row) {
            EXPECT_EQ(rows[row].size(), rows[0].size()) << "row " << row;
            auto &cells = table.emplace_back();
            for (std::size_t i = 0; i < rows[0].size() && i < rows[row].size(); ++i)
                cells[rows[0][i]] = rows[row][i];
        }
        return table;
    }

    // Declared before the clock and bank, and the clock before the bank that keeps a reference to
    // it.
    QTemporaryDir dir;
    test::ManualClock clock;
    test::FixedPorts ports{{{3, kDevice}}};
    test::LineBank bank{clock};
    test::FakeBroker broker;
    sim::ModuleSetup setup;
    // Every PDU the far end got in this test, silent and refused ones included; tests clear it
    // between runs themselves.
    std::vector<ByteArray> requests;
    std::function<bool(const ByteArray &pdu)> silentFrom; // the module stops answering
    std::function<bool(const ByteArray &pdu)> refused;    // answered with an exception, not done
    std::function<void(const ByteArray &pdu, ByteArray &answer)> tamper; // a module of its own
    bool silent = false;
    bool stopRequested = false;
    std::function<bool()> whilePrompted; // the user, while asked to set the check points
    std::vector<std::string> prompts;
    std::string out;
    std::string err;

private:
    std::optional<sim::ModuleModel> m_module;
};

// --- the command line ----------------------------------------------------------------

TEST(CalibrateArguments, ChannelsTakeAllThenTheirOwnAndOhmsKeepTheirUnit)
{
    // all=20 gives all ten channels and CH3's own point replaces it. Values are kept in
    // thousandths, so 107.79 ohm is 107'790 and 20.125 degrees 20'125.
    const ParsedArguments parsed = parseArguments({"calibrate",
                                                   "--port",
                                                   "COM1",
                                                   "--reference",
                                                   "all=20",
                                                   "--reference",
                                                   "CH3=20.125",
                                                   "--ohms",
                                                   "5=107.79",
                                                   "--check",
                                                   "2=100",
                                                   "--check-ohms",
                                                   "4=138.51",
                                                   "--reference-due",
                                                   "2025-03-31"});
    ASSERT_TRUE(parsed.invocation) << "error: " << parsed.error;
    const CalibrateArgs &args = parsed.invocation->calibrate;
    using Unit = CalibrationPoint::Unit;
    const ChannelPoints references = args.references.resolved();
    ASSERT_EQ(references.size(), 10u);
    EXPECT_EQ(references.at(1), (CalibrationPoint{Unit::Degrees, 20'000}));
    EXPECT_EQ(references.at(3), (CalibrationPoint{Unit::Degrees, 20'125}));
    EXPECT_EQ(references.at(5), (CalibrationPoint{Unit::Ohms, 107'790}));
    EXPECT_EQ(args.checks,
              (ChannelCheckPoints{{2, {{Unit::Degrees, 100'000}}}, {4, {{Unit::Ohms, 138'510}}}}));
    // Defaults when not given: 10 samples a second apart, spread 0.3 and correction 2.0 in tenths
    // of a degree, tolerance 0.2 in thousandths.
    EXPECT_EQ(args.samples, 10);
    EXPECT_EQ(args.interval, std::chrono::seconds(1));
    EXPECT_EQ(args.limits.maxSpreadTenths, 3);
    EXPECT_EQ(args.limits.maxCorrectionTenths, 20);
    EXPECT_EQ(args.tolerance, 200);
    EXPECT_FALSE(args.dryRun);
    EXPECT_EQ(args.referenceDue, "2025-03-31");
}

// A channel may have several check points, in the order given (--check's before
// --check-ohms'); one named on its own takes none of all's.
TEST(CalibrateArguments, AChannelTakesSeveralCheckPoints)
{
    // CH1 is named on its own, so it takes none of all's points; its --check points come in order
    // (0, then 100), then its --check-ohms point. CH10 takes all's two in the order given.
    const ParsedArguments parsed = parseArguments({"calibrate",
                                                   "--check",
                                                   "1=0",
                                                   "--check",
                                                   "all=50",
                                                   "--check-ohms",
                                                   "1=138.51",
                                                   "--check",
                                                   "1=100",
                                                   "--check",
                                                   "all=0",
                                                   "--port",
                                                   "COM1"});
    ASSERT_TRUE(parsed.invocation) << "error: " << parsed.error;
    using Unit = CalibrationPoint::Unit;
    const ChannelCheckPoints &checks = parsed.invocation->calibrate.checks;
    ASSERT_EQ(checks.size(), 10u);
    EXPECT_EQ(checks.at(1),
              (std::vector<CalibrationPoint>{{Unit::Degrees, 0},
                                             {Unit::Degrees, 100'000},
                                             {Unit::Ohms, 138'510}}));
    EXPECT_EQ(checks.at(10),
              (std::vector<CalibrationPoint>{{Unit::Degrees, 50'000}, {Unit::Degrees, 0}}));
}

TEST(CalibrateArguments, RefusedWithAReasonBeforeAnythingIsSent)
{
    struct Case
    {
        Words words;
        const char *why;
    };
    const Case cases[] = {
        {{"calibrate"}, "calibrate needs --reference"},
        {{"calibrate", "--reference", "11=20"}, "--reference: takes CH=DEGREES"},
        {{"calibrate", "--reference", "1=20.0001"}, "three decimals at most, not '1=20.0001'"},
        {{"calibrate", "--reference", "1=851"}, "from -200 to 850"},
        {{"calibrate", "--reference", "1"}, "--reference: takes CH=DEGREES"},
        {{"calibrate", "--reference", "1=20", "--reference", "1=21"}, "CH1 has two references"},
        {{"calibrate", "--reference", "1=20", "--ohms", "1=107.79"}, "CH1 has two references"},
        {{"calibrate", "--reference", "all=20", "--ohms", "all=100"}, "'all' has two references"},
        {{"calibrate", "--ohms", "1=0"}, "--ohms: takes CH=OHMS"},
        {{"calibrate", "--reference", "1=20", "--samples", "1"}, "--samples"},
        {{"calibrate", "--reference", "1=20", "--max-spread", "0.25"}, "one decimal at most"},
        {{"calibrate", "--reference", "1=20", "--tolerance", "0"},
         "from 0.1 (the module's resolution) to 10"},
        {{"calibrate", "--reference", "1=20", "--tolerance", "0.099"}, "from 0.1"},
        {{"calibrate", "--reference", "1=20", "--tolerance", "10.001"}, "to 10"},
        {{"calibrate", "--reference", "1=20", "--max-correction", "0"}, "from 0.1 to 25.5"},
        {{"calibrate", "--reference", "1=20", "--max-correction", "25.6"}, "from 0.1 to 25.5"},
        {{"calibrate", "--reference", "1=20", "--max-correction", "1.25"}, "one decimal at most"},
        {{"calibrate", "--reference", "1=20", "--reference-due", "2025-02-30"}, "YYYY-MM-DD"},
        {{"calibrate", "--reference", "1=20", "--technician", "A\nB"}, "text on one line"},
        {{"calibrate", "--reference", "1=20", "--record", "r.csv"},
         "--record needs --reference-id TEXT (the reference standard) and --technician NAME"},
        {{"calibrate", "--reference", "1=20", "--record", "r.csv", "--technician", "Wu"},
         "--record needs --reference-id TEXT (the reference standard), which the record keeps"},
        {{"calibrate", "--record", "r.csv", "--reference", "1=20", "--reference-id", "B-2"},
         "--record needs --technician NAME, which"},
        {{"calibrate",
          "--reference",
          "1=20",
          "--record",
          "r.csv",
          "--reference-id",
          " ",
          "--technician",
          ""},
         "--record needs --reference-id TEXT (the reference standard) and --technician NAME"},
        {{"calibrate", "--reference", "1=20", "now"}, "too many arguments from 'now'"},
        {{"read", "temps", "--reference", "1=20"}, "--reference belongs to calibrate"},
        {{"log", "--dry-run"}, "--dry-run belongs to calibrate"},
    };
    // Each row gets a valid --port, so the error is the row's own; why only has to occur somewhere
    // in the message.
    for (const Case &row : cases) {
        Words words = row.words;
        words.insert(words.end(), {"--port", "COM1"});
        const ParsedArguments parsed = parseArguments(words);
        EXPECT_FALSE(parsed.invocation) << row.why;
        EXPECT_NE(parsed.error.find(row.why), std::string::npos)
            << row.why << " <> " << parsed.error;
    }
}

// --- the trim ------------------------------------------------------------------------

struct TrimCase
{
    const char *name;
    // Tenths of a degree, as the model keeps them.
    std::int16_t pinned;    // the channel's true temperature, tenths
    std::int16_t oldOffset; // in the module before, tenths
    // Written to the input type register before the run; 1 is used for the PT1000 case.
    std::uint16_t inputType;
    Words reference;
    std::int16_t newOffset;
};

void PrintTo(const TrimCase &row, std::ostream *out)
{
    *out << row.name;
}

class Trim : public Calibrate, public ::testing::WithParamInterface<TrimCase>
{};

TEST_P(Trim, WritesTheOffsetThatMakesTheChannelReadTheReference)
{
    const TrimCase &row = GetParam();
    // Every case works on CH3, index 2 in the model.
    setup.pinnedTenths[2] = row.pinned;
    setup.offsetTenths[2] = row.oldOffset;
    Words words = {"calibrate", "--samples", "4"};
    words.insert(words.end(), row.reference.begin(), row.reference.end());
    // After the setup changes, since preset() makes the model from setup.
    preset(reg::InputType, row.inputType);

    ASSERT_EQ(run(words), 0) << out << err;
    EXPECT_EQ(offset(3), row.newOffset);
    // An unchanged offset is kept, not written again.
    EXPECT_EQ(writesSent(), row.newOffset == row.oldOffset ? 0 : 1);
    // The model reads the pinned temperature plus the offset, so the new offset brings it to the
    // reference. For readsLow, 18.7 + 1.3 is 20.0.
    EXPECT_EQ(reads(3), row.pinned + row.newOffset);
    EXPECT_NE(out.find(row.newOffset == row.oldOffset ? "kept" : "adjusted"), std::string::npos)
        << out;
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    Trim,
    ::testing::Values(
        TrimCase{"readsHigh", 204, 0, 0, {"--reference", "3=20.0"}, -4},
        TrimCase{"readsLow", 187, 0, 0, {"--reference", "ch3=20"}, 13},
        // 20.4 with 1.5 in the module reads 21.9: 1.5 - 1.9, not 20.0 - 21.9.
        TrimCase{"readingIncludesTheOldOffset", 204, 15, 0, {"--reference", "3=20.0"}, -4},
        TrimCase{"alreadyRight", 199, 1, 0, {"--reference", "3=20.0"}, 1},
        TrimCase{"allChannels", 204, 0, 0, {"--reference", "all=20.0"}, -4},
        // 107.79 ohm is 19.991 degrees of a PT100; 1077.94 ohm the same of a PT1000.
        TrimCase{"decadeBoxPt100", 204, 0, 0, {"--ohms", "3=107.79"}, -4},
        TrimCase{"decadeBoxPt1000", 204, 0, 1, {"--ohms", "3=1077.94"}, -4},
        TrimCase{"decadeBoxBelowZero", -1903, 0, 0, {"--ohms", "3=22.83"}, 3}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Calibrate, EveryChannelOfTheModuleInOneRun)
{
    for (int index = 0; index < reg::ChannelCount; ++index) {
        // Pinned 19.5 to 20.4 with offsets -0.5 to +0.4.
        setup.pinnedTenths[index] = static_cast<std::int16_t>(195 + index);
        setup.offsetTenths[index] = static_cast<std::int16_t>(index - 5);
    }
    ASSERT_EQ(run({"calibrate", "--reference", "all=20.0", "--samples", "3"}), 0) << out << err;
    for (int channel = 1; channel <= reg::ChannelCount; ++channel) {
        EXPECT_EQ(reads(channel), 200) << channel;
        // The new offset is the reference less the true temperature, whatever the old one was. CH1
        // is pinned at 19.5, so its new offset is +0.5.
        EXPECT_EQ(offset(channel), 200 - (195 + channel - 1)) << channel;
    }
}

struct RefusedCase
{
    const char *name;
    std::function<void(sim::ModuleSetup &)> arrange; // CH2's
    Words more;
    const char *why;
    bool disabled = false;
};

void PrintTo(const RefusedCase &row, std::ostream *out)
{
    *out << row.name;
}

class Refused : public Calibrate, public ::testing::WithParamInterface<RefusedCase>
{};

// A refused channel is not written; the others are, and the exit code says 13.
TEST_P(Refused, WritesNothingToTheChannelAndSaysWhy)
{
    const RefusedCase &row = GetParam();
    // CH1 reads 20.4 and gets -0.4, the single write this test allows; CH2's old 0.7 must stay.
    setup.pinnedTenths[0] = 204;
    setup.pinnedTenths[1] = 204;
    setup.offsetTenths[1] = 7;
    row.arrange(setup);
    // After arrange(), since preset() makes the model from setup.
    if (row.disabled)
        preset(reg::channelEnable(1), reg::ChannelOff);
    Words words = {"calibrate", "--reference", "1=20.0", "--reference", "2=20.0", "--samples", "4"};
    words.insert(words.end(), row.more.begin(), row.more.end());

    EXPECT_EQ(run(words), 13) << out << err;
    EXPECT_EQ(offset(2), setup.offsetTenths[1]);
    EXPECT_EQ(offset(1), -4) << "the other channel is calibrated";
    EXPECT_EQ(writesSent(), 1);
    EXPECT_NE(unwrapped(out).find("refused: " + std::string(row.why)), std::string::npos) << out;
    EXPECT_NE(err.find("not calibrated: CH2"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    Refused,
    ::testing::Values(
        RefusedCase{"offsetOutOfRange",
                    [](sim::ModuleSetup &setup) { setup.pinnedTenths[1] = 330; },
                    {},
                    "the offset would be -13.0, outside the module's -12.8 to 12.7: a wrong "
                    "input type or a wiring fault is likelier than a real error of 13 degrees"},
        // Reads 27.0 with -9.0 in the module: -16.0, though 20.0 - 27.0 would fit.
        RefusedCase{"outOfRangeFromTheOldOffset",
                    [](sim::ModuleSetup &setup) {
                        setup.pinnedTenths[1] = 360;
                        setup.offsetTenths[1] = -90;
                    },
                    {},
                    "the offset would be -16.0"},
        RefusedCase{"sensorOutOfTheBath",
                    [](sim::ModuleSetup &setup) { setup.pinnedTenths[1] = 279; },
                    {},
                    "the offset would change by -8.6, more than 2.0 (--max-correction): is the "
                    "sensor at the reference?"},
        RefusedCase{"beyondALowerLimit",
                    [](sim::ModuleSetup &setup) { setup.pinnedTenths[1] = 214; },
                    {"--max-correction", "0.6"},
                    "the offset would change by -2.1, more than 0.6"},
        RefusedCase{"noiseBeyondTheThreshold",
                    [](sim::ModuleSetup &setup) { setup.noiseTenths[1] = 2; },
                    {},
                    "unstable, the readings spread over 0.4 degrees, more than 0.3"},
        RefusedCase{"noiseBeyondALowerThreshold",
                    [](sim::ModuleSetup &setup) { setup.noiseTenths[1] = 1; },
                    {"--max-spread", "0.1"},
                    "unstable, the readings spread over 0.2 degrees, more than 0.1"},
        RefusedCase{"openCircuit",
                    [](sim::ModuleSetup &setup) { setup.openCircuit[1] = true; },
                    {},
                    "the channel reads error"},
        RefusedCase{"disabled", [](sim::ModuleSetup &) {}, {}, "the channel is disabled", true}),
    [](const auto &info) { return std::string(info.param.name); });

// Channels left at room temperature beside a bath at 20: named and left alone, unless
// the limit is raised.
TEST_F(Calibrate, AChannelOutOfTheBathIsNotTrimmedUnlessTheLimitIsRaised)
{
    for (int index = 0; index < reg::ChannelCount; ++index)
        setup.pinnedTenths[index] = 204;
    // CH7 at 27.9 and CH9 at 12.1 need -7.9 and +7.9, beyond the default 2.0.
    setup.pinnedTenths[6] = 279;
    setup.pinnedTenths[8] = 121;
    const Words words = {"calibrate", "--reference", "all=20", "--samples", "2"};
    EXPECT_EQ(run(words), 13) << out << err;
    EXPECT_EQ(offset(7), 0);
    EXPECT_EQ(offset(9), 0);
    EXPECT_EQ(offset(1), -4);
    EXPECT_NE(out.find("CH7     20.00     27.90"), std::string::npos) << out;
    EXPECT_NE(err.find("not calibrated: CH7 (refused; its offset 0.0 unchanged), CH9 (refused; "
                       "its offset 0.0 unchanged); offsets written: CH1, CH2, CH3, CH4, CH5, CH6, "
                       "CH8, CH10\n"),
              std::string::npos)
        << err;

    // Same model, not a fresh one: the other channels already read 20.0 and are kept, so only CH7
    // and CH9 are written.
    Words raised = words;
    raised.insert(raised.end(), {"--max-correction", "8"});
    EXPECT_EQ(run(raised), 0) << out << err;
    EXPECT_EQ(offset(7), -79);
    EXPECT_EQ(offset(9), 79);
}

// Before the as-found readings the tool reads on, --interval apart, until the last
// --samples readings of each channel spread within --max-spread, or --stable-wait is
// over; the channels still unsettled are shown on stderr meanwhile, once a round here.
// CH2 reads 20.8 and 20.0 in turn for its first readings, then 20.4.
TEST_F(Calibrate, WaitsForTheReadingsToSettleUpToALimit)
{
    struct Case
    {
        const char *name;
        int noisyReads;
        Words more;
        int asFoundRounds; // --samples 4 a second apart, then a round a second
        int exitCode;
        const char *remark; // CH2's
        int notes;          // lines on stderr while waiting
    };
    constexpr int kNever = 1'000'000;
    // With --samples 4, six noisy readings leave the last four at 20.4 first on the tenth round.
    // Waiting 10 s gives 4 + 10 rounds, the default 600 s gives 604, and no wait refuses after the
    // first 4.
    const Case cases[] = {
        {"settles after six readings", 6, {"--stable-wait", "60"}, 10, 0, "", 6},
        {"never, within 10 s", kNever, {"--stable-wait", "10s"}, 14, 13, "after 10 s of waiting", 10},
        {"never, within the default 10 min", kNever, {}, 604, 13, "after 600 s of waiting", 600},
        {"never, not waited for", kNever, {"--stable-wait", "0"}, 4, 13, "more than 0.3\n", 0},
    };
    setup.pinnedTenths[0] = 204;
    setup.pinnedTenths[1] = 204;
    const ByteArray readTemperatures = test::pdu::readRequest(reg::FirstTemperature,
                                                              reg::ChannelCount);
    for (const Case &row : cases) {
        freshModule();
        requests.clear();
        int temperatureReads = 0;
        // Only the whole-bank temperature read is tampered with, for its first noisyReads answers.
        tamper = [&](const ByteArray &pdu, ByteArray &answer) {
            if (pdu != readTemperatures || ++temperatureReads > row.noisyReads)
                return;
            // CH2's register, high byte left at zero: 208 and 200 are 20.8 and 20.0.
            answer[5] = temperatureReads % 2 == 1 ? 208 : 200; // CH2, low byte
        };
        Words words = {"calibrate",
                       "--reference",
                       "1=20",
                       "--reference",
                       "2=20",
                       "--samples",
                       "4",
                       "--interval",
                       "1s"};
        words.insert(words.end(), row.more.begin(), row.more.end());
        // Noted before the run, since the clock carries on from run to run.
        const SteadyTime start = clock.now();
        EXPECT_EQ(run(words), row.exitCode) << row.name << '\n' << out << err;
        const auto firstWrite = std::find_if(requests.begin(),
                                             requests.end(),
                                             [](const ByteArray &pdu) {
                                                 return pdu[0] == modbus::WriteSingleRegister;
                                             });
        // Only reads before the first offset write count; the as-left reads come after.
        EXPECT_EQ(std::count(requests.begin(), firstWrite, readTemperatures), row.asFoundRounds)
            << row.name;
        // Rounds are a second apart, so n rounds take at least n - 1 seconds.
        EXPECT_GE(clock.now() - start, std::chrono::seconds(row.asFoundRounds - 1)) << row.name;
        EXPECT_EQ(offset(1), -4) << row.name << ": a settled channel is trimmed all the same";
        // An unsettled CH2 is refused and keeps its 0.
        EXPECT_EQ(offset(2), row.exitCode == 0 ? -4 : 0) << row.name;
        const std::string text = unwrapped(out);
        EXPECT_NE(text.find(row.exitCode == 0 ? "CH2: adjusted\n"
                                              : "CH2: refused: unstable, the readings spread over "
                                                "0.8 degrees, more than 0.3"),
                  std::string::npos)
            << row.name << '\n'
            << out;
        EXPECT_NE(text.find(row.remark), std::string::npos) << row.name << '\n' << out;
        int notes = 0;
        // Counts each note, searching from one character past the last one found.
        for (std::size_t at = err.find("waiting for the readings to settle");
             at != std::string::npos;
             at = err.find("waiting for the readings to settle", at + 1))
            ++notes;
        EXPECT_EQ(notes, row.notes) << row.name << '\n' << err;
    }
}

TEST_F(Calibrate, ShowsTheUnsettledChannelsWhileWaiting)
{
    setup.pinnedTenths[1] = 204;
    int temperatureReads = 0;
    tamper = [&](const ByteArray &pdu, ByteArray &answer) {
        // CH2 reads 20.8 and 20.0 in turn for six reads, then its true 20.4.
        if (pdu == test::pdu::readRequest(reg::FirstTemperature, reg::ChannelCount)
            && ++temperatureReads <= 6)
            answer[5] = temperatureReads % 2 == 1 ? 208 : 200; // CH2, low byte
    };
    ASSERT_EQ(run({"calibrate",
                   "--reference",
                   "2=20",
                   "--samples",
                   "4",
                   "--interval",
                   "1s",
                   "--stable-wait",
                   "1m"}),
              0)
        << err;
    // Only the first two lines of err; each note shows CH2's last reading and the spread of the
    // last four, 0.8 between 20.8 and 20.0.
    EXPECT_EQ(err.substr(0, err.find('\n', err.find('\n') + 1) + 1),
              "tqm7205ctl: waiting for the readings to settle, 3 s of 63 s: CH2 20.0 (spread "
              "0.8)\n"
              "tqm7205ctl: waiting for the readings to settle, 4 s of 63 s: CH2 20.8 (spread "
              "0.8)\n");
}

TEST_F(Calibrate, NoiseWithinAWiderThresholdIsAveragedAway)
{
    setup.pinnedTenths[1] = 204;
    setup.noiseTenths[1] = 2; // 20.6, 20.2, 20.6, 20.2
    // The spread of 0.4 is allowed, and the mean of 20.6 and 20.2 is 20.4, so the offset is -0.4.
    ASSERT_EQ(run({"calibrate", "--reference", "2=20.0", "--samples", "4", "--max-spread", "0.4"}), 0)
        << out << err;
    EXPECT_EQ(offset(2), -4);
}

TEST_F(Calibrate, DryRunShowsWhatWouldBeWrittenAndWritesNothing)
{
    setup.pinnedTenths[0] = 204;
    // 20.4 with 0.3 reads 20.7; the plan is 0.3 + (20.0 - 20.7) = -0.4.
    setup.offsetTenths[0] = 3;
    const std::string file = path("record.csv");
    ASSERT_EQ(run({"calibrate", "--reference", "1=20.0", "--dry-run", "--record", file}), 0)
        << out << err;
    EXPECT_EQ(writesSent(), 0);
    EXPECT_EQ(offset(1), 3);
    EXPECT_NE(out.find("CH1     20.00     20.70    0.0    +0.70   0.3 -> -0.4\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\nCH1: dry run\n"), std::string::npos) << out;
    const auto rows = recordTable(file);
    ASSERT_EQ(rows.size(), 1u);
    // The planned offset is kept while new_offset stays empty.
    EXPECT_EQ(rows[0].at("planned_offset") + '|' + rows[0].at("new_offset"), "-0.4|")
        << "nothing was written";
}

// "tqm7205ctl 1.2.3", as --version says it.
std::string toolVersion()
{
    test::ManualClock clock;
    test::FixedPorts ports;
    // No line opener or broker: --version needs neither.
    ToolServices services{clock, ports, {}, {}, false, {}};
    std::ostringstream out;
    std::ostringstream err;
    runTool({"--version"}, services, out, err);
    return out.str().substr(0, out.str().find('\n'));
}

// A module that keeps an offset but does not add it, as a register bank would.
// It stays at 20.4 whatever its offset: the error as left, said as the tolerance
// would never read it (0.2 off is not more than 0.20), and the offset that stays.
TEST_F(Calibrate, AChannelThatDoesNotFollowItsOffsetIsNotCalibrated)
{
    struct Case
    {
        const char *reference;
        std::int16_t offset;
        const char *error;
    };
    // 20.18 needs -0.22, which rounds to -0.2 and leaves 0.22 off. 20.198 needs -0.202, also -0.2,
    // and the 0.202 left is shown to three decimals, since two would read 0.20 and look within
    // tolerance.
    const Case cases[] = {{"20", -4, "+0.40"}, {"20.18", -2, "+0.22"}, {"20.198", -2, "+0.202"}};
    setup.pinnedTenths[0] = 204;
    tamper = [](const ByteArray &pdu, ByteArray &answer) {
        if (pdu == test::pdu::readRequest(reg::FirstTemperature, reg::ChannelCount))
            answer[3] = 204; // CH1, low byte: it stays at 20.4
    };
    for (const Case &row : cases) {
        // Each case starts from offset 0, though the tamper stays in place.
        freshModule();
        const std::string reference = std::string("1=") + row.reference;
        EXPECT_EQ(run({"calibrate", "--reference", reference, "--samples", "2"}), 13) << out << err;
        EXPECT_EQ(offset(1), row.offset);
        EXPECT_NE(unwrapped(out).find(
                      std::string("off after the trim: reads ") + row.error
                      + " off the reference after the trim, more than the tolerance of 0.20: "
                        "the temperature moved, or the module does not add its offset"),
                  std::string::npos)
            << out;
        EXPECT_NE(err.find("not calibrated: CH1 (off after the trim; its new offset "
                           + calibration::thousandthsText(100 * row.offset).substr(0, 4)
                           + " was written and stays in the module); offsets written: CH1\n"),
                  std::string::npos)
            << err;
    }
}

TEST_F(Calibrate, AnOffsetThatReadsBackOtherwiseIsAMismatch)
{
    setup.pinnedTenths[0] = 204;
    tamper = [](const ByteArray &pdu, ByteArray &answer) {
        if (pdu == test::pdu::readRequest(reg::channelOffset(0), 1))
            answer = {modbus::ReadHoldingRegisters, 2, 0, 0}; // 0.0, not -0.4
    };
    EXPECT_EQ(run({"calibrate", "--reference", "1=20", "--samples", "2"}), 8) << out << err;
    EXPECT_NE(out.find("CH1: reads back another offset: reads back 0.0 after writing -0.4\n"),
              std::string::npos)
        << out;
}

// The widest values a run shows, and notes long enough to wrap: every line fits a
// terminal of 80 columns, and an error of nothing reads 0.00 without a sign.
TEST_F(Calibrate, TheTableFitsEightyColumns)
{
    // CH2 at 40.0 needs -20.0, out of range. CH3 at 32.4 with -12.0 reads 20.4 and goes to -12.4.
    // CH5 reads error.
    setup.pinnedTenths[0] = 204; // adjusted: 0.00 off as left
    setup.pinnedTenths[1] = 400; // refused: out of range
    setup.pinnedTenths[2] = 324; // -12.0 -> -12.4
    setup.offsetTenths[2] = -120;
    setup.openCircuit[4] = true; // error
    setup.pinnedTenths[9] = 200; // kept
    // Enter is given, but nothing is re-pinned, so CH1 still reads 20.0 at the 100 check point:
    // -80.00 off.
    whilePrompted = [] { return true; };
    ASSERT_EQ(run({"calibrate",
                   "--reference",
                   "all=20",
                   "--reference",
                   "4=19.995",
                   "--check",
                   "1=100",
                   "--samples",
                   "2",
                   "--max-correction",
                   "25.5"}),
              13)
        << out << err;
    for (const std::string &line : lines(out))
        EXPECT_LE(line.size(), 80u) << line;
    EXPECT_NE(
        out.find(
            "\nCH1     20.00     20.40    0.0    +0.40   0.0 -> -0.4    20.00    0.0    0.00\n"),
        std::string::npos)
        << out;
    EXPECT_NE(
        out.find(
            "\nCH3     20.00     20.40    0.0    +0.40   -12.0 -> -12.4 20.00    0.0    0.00\n"),
        std::string::npos)
        << out;
    EXPECT_NE(
        out.find(
            "\nCH10    20.00     20.00    0.0    0.00    0.0            20.00    0.0    0.00\n"),
        std::string::npos)
        << out;
    // An error of nothing prints 0.00 with no sign at all.
    EXPECT_EQ(out.find("+0.00"), std::string::npos) << out;
    EXPECT_EQ(out.find("-0.00"), std::string::npos) << out;
    EXPECT_NE(unwrapped(out).find("\nCH2: refused: the offset would be -20.0, outside the "
                                  "module's -12.8 to 12.7: a wrong input type"),
              std::string::npos)
        << out;
    EXPECT_NE(unwrapped(out).find("\nCH1 at 100.00: check failed: the error here differs by "
                                  "-80.00 from that at 20.00"),
              std::string::npos)
        << out;
}

// --- the record ----------------------------------------------------------------------

TEST_F(Calibrate, RecordHasARowAChannelWithEveryValueAndIsAddedTo)
{
    setup.pinnedTenths[0] = 204;
    setup.offsetTenths[0] = 3;
    // 40.0 against the 19.991 that 107.79 ohm stands for: 20.009 off, shown as 20.01.
    setup.pinnedTenths[1] = 400; // refused: out of range
    const std::string file = path("record.csv");
    const Words words = {"calibrate",
                         "--reference",
                         "1=20.0",
                         "--ohms",
                         "2=107.79",
                         "--samples",
                         "2",
                         "--record",
                         file,
                         "--reference-id",
                         "Box DB-7 / 4711",
                         "--reference-due",
                         "2025-03-31",
                         "--technician",
                         "Wu, Lan"};
    ASSERT_EQ(run(words), 13) << out << err;

    const auto rows = recordTable(file);
    ASSERT_EQ(rows.size(), 2u) << readFile(file);
    // The clock starts an hour past its origin.
    const std::map<std::string, std::string> expected = {
        {"time", "2024-05-01T13:00:00.000+00:00"}, // an hour into the test's clock
        {"station", "1"},
        {"id", "12097"},
        {"type", "pt100"},
        {"channel", "CH1"},
        {"point", "trim"},
        {"reference", "20.00"},
        {"reference_ohms", ""},
        {"as_found", "20.70"},
        {"as_found_spread", "0.0"},
        {"error_as_found", "0.70"},
        {"old_offset", "0.3"},
        {"new_offset", "-0.4"},
        {"as_left", "20.00"},
        {"as_left_spread", "0.0"},
        {"error_as_left", "0.00"},
        {"check", ""},
        {"check_reading", ""},
        {"samples", "2"},
        {"status", "adjusted"},
        {"remark", ""},
        {"reference_id", "Box DB-7 / 4711"},
        {"reference_due", "2025-03-31"},
        {"technician", "Wu, Lan"},
        {"tool", toolVersion()},
    };
    for (const auto &[column, value] : expected)
        EXPECT_EQ(rows[0].at(column), value) << column;
    // A value holding a comma is quoted in the file, so it stays one field.
    EXPECT_NE(readFile(file).find(",\"Wu, Lan\","), std::string::npos) << "quoted, comma and all";
    const std::map<std::string, std::string> second = {{"channel", "CH2"},
                                                       {"reference", "19.991"},
                                                       {"reference_ohms", "107.79"},
                                                       {"as_found", "40.00"},
                                                       {"error_as_found", "20.01"},
                                                       {"old_offset", "0.0"},
                                                       {"new_offset", ""},
                                                       {"as_left", ""},
                                                       {"status", "refused"}};
    for (const auto &[column, value] : second)
        EXPECT_EQ(rows[1].at(column), value) << column;

    // Same file, same model: CH1 now reads 20.0 and is kept, adding one row and no second header.
    ASSERT_EQ(run({"calibrate", "--reference", "1=20.0", "--samples", "2", "--record", file}), 0)
        << err;
    EXPECT_EQ(recordRows(file).size(), 4u) << "one more row, no second header";
}

// The columns added since the first records come after the first records' own, so
// that a reader of the columns by their place reads old and new files alike.
TEST(RecordColumns, FirstRecordsColumnsKeepTheirPlaces)
{
    const std::string firstRecords
        = "time,station,id,type,channel,point,reference,reference_ohms,as_found,"
          "as_found_spread,error_as_found,old_offset,new_offset,as_left,as_left_spread,"
          "error_as_left,check,check_ohms,check_reading,check_spread,check_error,samples,"
          "status,remark,reference_id,reference_due,technician,tool,";
    EXPECT_EQ(recordCsvHeader().substr(0, firstRecords.size()), firstRecords);
}

// What the decision was made on, read back from the file: the limits of the run, the
// scatter of each point's readings, the verdict as found and the module's own
// temperature at the start.
TEST_F(Calibrate, RecordHoldsWhatTheDecisionWasMadeOn)
{
    setup.pinnedTenths[0] = 207; // 0.7 off: out of tolerance as found
    setup.pinnedTenths[1] = 201; // 0.1 off: in tolerance
    setup.pinnedTenths[2] = 1000;
    for (const int channel : {0, 1, 2})
        setup.noiseTenths[channel] = 1; // +0.1 and -0.1 in turn
    tamper = [](const ByteArray &pdu, ByteArray &answer) {
        // The register range comes from the request, so the module's temperature is replaced in
        // any read that covers it.
        const int first = pdu[1] << 8 | pdu[2];
        const int count = pdu[3] << 8 | pdu[4];
        const int at = reg::DeviceTemperature - first;
        if (pdu[0] == modbus::ReadHoldingRegisters && at >= 0 && at < count) {
            answer[2 + 2 * at] = 0x00;
            answer[3 + 2 * at] = 0xFB; // 25.1
        }
    };
    whilePrompted = [] { return true; };
    const std::string file = path("record.csv");
    // The tolerance, spread and correction differ from the defaults, so the record shows it took
    // the run's own limits.
    ASSERT_EQ(run({"calibrate", "--reference",  "1=20",  "--reference",
                   "2=20",      "--check",      "3=100", "--samples",
                   "2",         "--interval",   "0.5",   "--tolerance",
                   "0.25",      "--max-spread", "0.4",   "--max-correction",
                   "1.5",       "--record",     file,    "--reference-id",
                   "Bath B-2",  "--technician", "Wu Lan"}),
              0)
        << out << err;
    const auto rows = recordTable(file);
    ASSERT_EQ(rows.size(), 3u) << readFile(file);
    for (const auto &row : rows) {
        const std::map<std::string, std::string> run = {{"tolerance", "0.25"},
                                                        {"max_spread", "0.4"},
                                                        {"max_correction", "1.5"},
                                                        {"interval", "0.5"},
                                                        {"samples", "2"},
                                                        {"resolution", "0.1"},
                                                        {"module_temperature", "25.1"}};
        for (const auto &[column, value] : run)
            EXPECT_EQ(row.at(column), value) << row.at("channel") << ' ' << column;
    }
    const std::map<std::string, std::string> trims[] = {
        {{"channel", "CH1"},
         {"as_found", "20.70"},
         {"as_found_spread", "0.2"},
         {"as_found_stddev", "0.141"}, // 0.2 / sqrt(2)
         {"as_found_verdict", "out of tolerance"},
         {"as_left", "20.00"},
         {"as_left_stddev", "0.141"},
         {"check_stddev", ""},
         {"status", "adjusted"}},
        {{"channel", "CH2"},
         {"as_found", "20.10"},
         {"as_found_verdict", "in tolerance"},
         {"status", "adjusted"}},
        {{"channel", "CH3"},
         {"point", "check"},
         {"check_reading", "100.00"},
         {"check_stddev", "0.141"},
         {"as_found_stddev", ""},
         {"as_found_verdict", ""},
         {"status", "checked"}},
    };
    for (std::size_t i = 0; i < std::size(trims); ++i) {
        for (const auto &[column, value] : trims[i])
            EXPECT_EQ(rows[i].at(column), value) << "row " << i << ' ' << column;
    }
}

// A reference past its due date is marked in the record as well as warned about.
TEST_F(Calibrate, AReferencePastItsDueDateIsMarkedInTheRecord)
{
    struct Case
    {
        const char *due; // the test's clock is at 2024-05-01
        const char *overdue;
        bool warned;
    };
    // No due date leaves the column empty; a date equal to the clock's day is not overdue; the day
    // before is overdue and warned about.
    const Case cases[] = {{"", "", false}, {"2024-05-01", "no", false}, {"2024-04-30", "yes", true}};
    for (const Case &row : cases) {
        freshModule();
        const std::string file = path("record.csv");
        // Each case starts a new file, so it holds this case's row only.
        std::remove(file.c_str());
        Words words = {"calibrate", "--reference", "1=20", "--samples", "2", "--record", file};
        if (*row.due)
            words.insert(words.end(), {"--reference-due", row.due});
        ASSERT_EQ(run(words), 0) << err;
        const auto rows = recordTable(file);
        ASSERT_EQ(rows.size(), 1u) << row.due;
        EXPECT_EQ(rows[0].at("reference_overdue"), row.overdue) << row.due;
        EXPECT_EQ(err.find("the reference was due for its own calibration on ") != std::string::npos,
                  row.warned)
            << row.due << ": " << err;
    }
}

// The text of a PDF as poppler reads it, its layout kept; a form feed ends each page.
std::string pdfText(const std::string &file)
{
    QProcess reader;
    // "-" sends the text to standard output; -layout keeps the columns in place.
    reader.start(TQM_PDFTOTEXT, {"-layout", QString::fromStdString(file), "-"});
    EXPECT_TRUE(reader.waitForFinished(30'000)) << "pdftotext did not end";
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    return reader.readAllStandardOutput().toStdString();
}

// The certificate is a page of the run's results, read back by another program: the
// module, the reference and its due date, who and with what, and each channel's
// values and verdicts, checks too; a channel not calibrated is said so on it.
TEST_F(Calibrate, CertificateIsAPageOfTheRunsResults)
{
    setup.pinnedTenths[0] = 204;
    setup.pinnedTenths[1] = 400; // refused
    whilePrompted = [] { return true; };
    const std::string file = path("certificate.pdf");
    EXPECT_EQ(run({"calibrate",
                   "--reference",
                   "1=20",
                   "--reference",
                   "2=20",
                   "--check",
                   "1=20.5",
                   "--samples",
                   "2",
                   "--certificate",
                   file,
                   "--reference-id",
                   "Bath B-2 / 4711",
                   "--reference-due",
                   "2024-04-30",
                   "--technician",
                   "Zoë Wu"}),
              13)
        << out << err;
    const std::string text = pdfText(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 1) << "one page\n" << text;
    for (const std::string &expected : {std::string("Calibration certificate"),
                                        std::string("identity 12097, station 1, input pt100"),
                                        std::string("Date: 2024-05-01T13:00:00.000+00:00"),
                                        std::string("Bath B-2 / 4711, calibration due 2024-04-30 "
                                                    "(OVERDUE)"),
                                        std::string("Technician: Zoë Wu"),
                                        "Tool: " + toolVersion(),
                                        std::string("tolerance 0.20 °C")}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << '\n' << text;
    }
    // The line starting with the text, found after a newline, without its own newline; empty when
    // there is none.
    const auto rowOf = [&text](const std::string &start) {
        const std::size_t at = text.find('\n' + start);
        return at == std::string::npos ? std::string()
                                       : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    };
    // Splits on any run of blanks, so the layout's column widths do not matter.
    const auto words = [](const std::string &line) {
        std::vector<std::string> parts;
        std::istringstream stream(line);
        for (std::string word; stream >> word;)
            parts.push_back(word);
        return parts;
    };
    // CH1 is checked at 20.5 while it reads 20.0: 0.5 off, beyond 0.20, so its check fails.
    EXPECT_EQ(words(rowOf("CH1 ")),
              (std::vector<std::string>{"CH1",
                                        "20.00",
                                        "20.40",
                                        "0.40",
                                        "out",
                                        "of",
                                        "tolerance",
                                        "0.0",
                                        "-0.4",
                                        "20.00",
                                        "0.00",
                                        "check",
                                        "failed"}))
        << text;
    EXPECT_EQ(words(rowOf("CH2 ")),
              (std::vector<std::string>{
                  "CH2", "20.00", "40.00", "20.00", "out", "of", "tolerance", "0.0", "refused"}))
        << text;
    const std::size_t checks = text.find("Check point");
    ASSERT_NE(checks, std::string::npos) << text;
    EXPECT_NE(text.find("CH1", checks), std::string::npos) << text;
    EXPECT_NE(text.find("20.50", checks), std::string::npos) << text;
    EXPECT_NE(text.find("check failed", checks), std::string::npos) << text;
}

// A certificate is made whole beside its file and put in its place, or not at all:
// a folder that is not there fails (exit 10) and leaves nothing; a run that stops
// before its end makes none.
TEST_F(Calibrate, CertificateIsWrittenWholeOrNotAtAll)
{
    setup.pinnedTenths[0] = 204;
    const Words words = {"calibrate", "--reference", "1=20", "--samples", "2", "--certificate"};
    Words missingFolder = words;
    missingFolder.push_back(path("no such folder/certificate.pdf"));
    EXPECT_EQ(run(missingFolder), 10) << out << err;
    EXPECT_NE(err.find("no such folder/certificate.pdf: "), std::string::npos) << err;
    EXPECT_NE(err.find("no certificate was written"), std::string::npos) << err;
    // The offsets are written before the certificate fails.
    EXPECT_NE(err.find("offsets written: CH1"), std::string::npos) << err;

    freshModule();
    const std::string file = path("stopped.pdf");
    Words stopped = words;
    stopped.insert(stopped.end(), {file, "--check", "1=100"});
    // No whilePrompted, so the prompt gets no Enter and the run stops with 130.
    EXPECT_EQ(run(stopped), 130) << out << err; // no Enter at the check point
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(file)));
    EXPECT_NE(err.find("no certificate was written: the run did not go to its end"), std::string::npos)
        << err;
    // Neither run left a file of its own, or a half-made one, in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList()) << "nothing left beside";
}

// The largest file this process may write, as a disk that fills would have it; and
// EFBIG for a write beyond it rather than the signal that would end the process.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        // Ignoring the signal turns a write past the limit into an EFBIG error for the tool.
        m_previousAction = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit changes; the hard limit stays, so the destructor can put the old one
        // back.
        const rlimit limit{bytes, m_previous.rlim_max};
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousAction);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_previous{};
    void (*m_previousAction)(int) = SIG_DFL;
};

// The disk fills half way through the ninth row: the file keeps eight whole rows, and
// the message says so, and which offsets were written.
TEST_F(Calibrate, ADiskThatFillsLeavesWholeRowsAndSaysWhichAreInTheFile)
{
    for (int index = 0; index < reg::ChannelCount; ++index)
        setup.pinnedTenths[index] = 204;
    const Words words = {"calibrate", "--reference", "all=20", "--samples", "2", "--record"};
    Words measured = words;
    measured.push_back(path("measured.csv"));
    // A run without a limit, to learn the byte sizes of the rows.
    ASSERT_EQ(run(measured), 0) << err;
    const std::string whole = readFile(path("measured.csv"));
    std::size_t eightRows = 0;
    // Nine newlines end the header and eight rows; eightRows is the offset just past them.
    for (int line = 0; line < 9; ++line)
        eightRows = whole.find('\n', eightRows) + 1;
    // The ninth row's length, its newline included.
    const std::size_t ninthRow = whole.find('\n', eightRows) + 1 - eightRows;

    freshModule();
    Words full = words;
    full.push_back(path("record.csv"));
    {
        // The limit lasts only for the run in this block.
        const FileSizeLimit disk(eightRows + ninthRow / 2);
        EXPECT_EQ(run(full), 10) << out << err;
    }
    const std::string kept = readFile(path("record.csv"));
    // The half row is gone: the file ends at the last whole row.
    EXPECT_EQ(kept.size(), eightRows) << kept;
    EXPECT_EQ(recordTable(path("record.csv")).size(), 8u);
    EXPECT_NE(err.find("record.csv: File too large; it holds this run's rows of CH1, CH2, CH3, "
                       "CH4, CH5, CH6, CH7, CH8; those of CH9, CH10 are on standard output only; "
                       "offsets written: CH1, CH2, CH3, CH4, CH5, CH6, CH7, CH8, CH9, CH10\n"),
              std::string::npos)
        << err;
    // The rows that did not fit are still on standard output.
    EXPECT_NE(out.find("CH10    20.00     20.40"), std::string::npos) << out;
}

TEST(CsvField, QuotesWhatWouldSplitTheRow)
{
    EXPECT_EQ(logcsv::csvField("Wu Lan"), "Wu Lan");
    EXPECT_EQ(logcsv::csvField("Wu, Lan"), "\"Wu, Lan\"");
    EXPECT_EQ(logcsv::csvField("Box \"A\""), "\"Box \"\"A\"\"\"");
    EXPECT_EQ(logcsv::csvField("a\nb"), "\"a\nb\"");
    EXPECT_EQ(logcsv::csvField(""), "");
}

TEST_F(Calibrate, RecordFileWithAnotherHeaderIsRefusedBeforeAnythingIsSent)
{
    const std::string file = path("log.csv");
    // Made by hand, so the file exists with a header of another kind.
    std::ofstream(file) << "time,CH1,CH2\n";
    EXPECT_EQ(run({"calibrate", "--reference", "1=20.0", "--record", file}), 10);
    // The header is checked before any request goes to the module.
    EXPECT_TRUE(requests.empty());
    EXPECT_NE(err.find("not the header of a tqm7205ctl calibration record"), std::string::npos)
        << err;
    EXPECT_EQ(readFile(file), "time,CH1,CH2\n");
}

TEST_F(Calibrate, JsonIsTheRecordAsOneObject)
{
    setup.pinnedTenths[0] = 204;
    // --technician alone does not make run() add a reference id, and no due date is given, so it
    // is null.
    ASSERT_EQ(
        run({"calibrate", "--reference", "1=20.0", "--samples", "2", "--json", "--technician", "Wu"}),
        0)
        << err;
    const QJsonObject json = jsonOf(out);
    EXPECT_EQ(json["id"].toInt(), 12097);
    EXPECT_EQ(json["type"].toString(), "pt100");
    EXPECT_EQ(json["technician"].toString(), "Wu");
    EXPECT_TRUE(json["reference-due"].isNull());
    EXPECT_EQ(json["tolerance"].toDouble(), 0.2);
    EXPECT_EQ(json["max-spread"].toDouble(), 0.3);
    // 0, since run() adds --interval 0 when a test gives none.
    EXPECT_EQ(json["interval"].toDouble(), 0.0);
    EXPECT_EQ(json["resolution"].toDouble(), 0.1);
    EXPECT_TRUE(json["module-temperature"].isDouble());
    const QJsonObject channel = json["channels"].toArray().at(0).toObject();
    EXPECT_EQ(channel["channel"].toInt(), 1);
    EXPECT_EQ(channel["reference"].toDouble(), 20.0);
    EXPECT_EQ(channel["as-found"].toDouble(), 20.4);
    EXPECT_EQ(channel["as-found-readings"].toArray(), (QJsonArray{20.4, 20.4}));
    EXPECT_EQ(channel["error-as-found"].toDouble(), 0.4);
    EXPECT_EQ(channel["as-found-stddev"].toDouble(), 0.0);
    EXPECT_EQ(channel["as-found-verdict"].toString(), "out of tolerance");
    EXPECT_EQ(channel["old-offset"].toDouble(), 0.0);
    EXPECT_EQ(channel["new-offset"].toDouble(), -0.4);
    EXPECT_EQ(channel["as-left"].toDouble(), 20.0);
    EXPECT_EQ(channel["error-as-left"].toDouble(), 0.0);
    EXPECT_EQ(channel["checks"].toArray(), QJsonArray());
    EXPECT_EQ(channel["status"].toString(), "adjusted");
    EXPECT_EQ(channel["result"].toString(), "adjusted");
}

// A run that fails prints one JSON document all the same: the record, with the error
// in it.
TEST_F(Calibrate, JsonOfARunThatFailsIsOneDocumentWithTheErrorInIt)
{
    struct Case
    {
        const char *name;
        Words words;
        int exitCode;
        const char *message;
    };
    setup.pinnedTenths[0] = 204;
    setup.pinnedTenths[1] = 400;
    // A resistance of no temperature fails at exit 2 before any channel is read, so only that case
    // has no channels.
    const Case cases[] = {
        {"a channel refused", {"--reference", "all=20"}, 13, "not calibrated: CH2"},
        {"no Enter at the check points",
         {"--reference", "1=20", "--check", "1=100"},
         130,
         "stopped before the check points"},
        {"a resistance of no temperature", {"--ohms", "1=1"}, 2, "nothing was written"},
    };
    for (const Case &row : cases) {
        freshModule();
        Words words = {"calibrate", "--samples", "2", "--json"};
        words.insert(words.end(), row.words.begin(), row.words.end());
        EXPECT_EQ(run(words), row.exitCode) << row.name;
        // One newline in all: a single document on one line.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << row.name << ": " << out;
        const QJsonObject json = jsonOf(out);
        EXPECT_EQ(json["error"]["exit"].toInt(), row.exitCode) << row.name;
        EXPECT_TRUE(json["error"]["message"].toString().contains(row.message))
            << row.name << ": " << out;
        EXPECT_EQ(json.contains("channels"), row.exitCode != 2) << row.name << ": " << out;
        // The error goes into the JSON, not to stderr.
        EXPECT_EQ(err, "") << row.name;
    }
}

// --- a run cut short -----------------------------------------------------------------

struct CutCase
{
    const char *name;
    int exitCode;
    std::vector<const char *> statuses; // CH1, CH2, CH3
    std::vector<std::int16_t> offsets;  // CH1, CH2, CH3 at the end
    std::vector<const char *> written;  // the record's new_offset: empty where not written
};

void PrintTo(const CutCase &row, std::ostream *out)
{
    *out << row.name;
}

class CutShort : public Calibrate, public ::testing::WithParamInterface<CutCase>
{
public:
    // Each case cuts the run at CH2's offset, as its name says.
    void cut()
    {
        const std::string name = GetParam().name;
        // CH2's offset write, whatever its value.
        const auto isWrite = [](const ByteArray &pdu) { return isOffsetWrite(pdu, 2); };
        const auto isReadBack = [](const ByteArray &pdu) {
            return pdu == test::pdu::readRequest(reg::channelOffset(1), 1);
        };
        if (name == "silentFromTheWrite")
            silentFrom = isWrite;
        else if (name == "silentFromTheReadBack")
            silentFrom = isReadBack;
        else if (name == "ctrlCDuringTheWrite")
            bank.duringExchange = [this, isWrite] {
                // Raises the stop when the PDU the bank last sent is CH2's write; the write itself
                // still reaches the module.
                stopRequested = stopRequested || isWrite(bank.sent().back().pdu);
            };
        else if (name == "silentAsLeft")
            silentFrom = [this](const ByteArray &pdu) {
                // After all three writes, the next temperature read (the as-left one) gets no
                // answer.
                return writesSent() == 3
                       && pdu == test::pdu::readRequest(reg::FirstTemperature, reg::ChannelCount);
            };
    }
};

// Whatever stops the run, the record names what was written and what not.
TEST_P(CutShort, RecordsWhatWasWrittenAndWhatNot)
{
    const CutCase &row = GetParam();
    // Pinned 21.0, 21.1 and 21.2, so the planned offsets are -1.0, -1.1 and -1.2.
    for (int index = 0; index < 3; ++index)
        setup.pinnedTenths[index] = static_cast<std::int16_t>(210 + index);
    cut();
    const std::string file = path("record.csv");
    EXPECT_EQ(run({"calibrate",
                   "--reference",
                   "1=20",
                   "--reference",
                   "2=20",
                   "--reference",
                   "3=20",
                   "--samples",
                   "2",
                   "--record",
                   file}),
              row.exitCode)
        << out << err;
    const auto rows = recordTable(file);
    // Every channel has a row, however early the run stopped.
    ASSERT_EQ(rows.size(), 3u) << readFile(file);
    const char *planned[] = {"-1.0", "-1.1", "-1.2"};
    for (int channel = 1; channel <= 3; ++channel) {
        EXPECT_EQ(rows[channel - 1].at("status"), row.statuses[channel - 1]) << "CH" << channel;
        EXPECT_EQ(rows[channel - 1].at("new_offset"), row.written[channel - 1]) << "CH" << channel;
        EXPECT_EQ(rows[channel - 1].at("planned_offset"), planned[channel - 1]) << "CH" << channel;
        EXPECT_EQ(offset(channel), row.offsets[channel - 1]) << "CH" << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    CutShort,
    ::testing::Values(
        CutCase{"silentFromTheWrite",
                3,
                {"written (as left not read)", "write unconfirmed", "not written"},
                {-10, 0, 0},
                {"-1.0", "", ""}},
        CutCase{"silentFromTheReadBack",
                3,
                {"written (as left not read)", "written (not read back)", "not written"},
                {-10, -11, 0},
                {"-1.0", "-1.1", ""}},
        CutCase{"ctrlCDuringTheWrite",
                130,
                {"written (as left not read)", "written (not read back)", "not written"},
                {-10, -11, 0},
                {"-1.0", "-1.1", ""}},
        CutCase{"silentAsLeft",
                3,
                {"written (as left not read)",
                 "written (as left not read)",
                 "written (as left not read)"},
                {-10, -11, -12},
                {"-1.0", "-1.1", "-1.2"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Calibrate, AModuleThatNeverAnswersLeavesARecordOfWhatWasToBeDone)
{
    // No request is ever answered; with --retries 0 the run stops at the first, exit 3.
    silentFrom = [](const ByteArray &) { return true; };
    const std::string file = path("record.csv");
    EXPECT_EQ(run({"calibrate",
                   "--reference",
                   "1=20",
                   "--ohms",
                   "2=107.79",
                   "--retries",
                   "0",
                   "--record",
                   file}),
              3);
    const auto rows = recordTable(file);
    ASSERT_EQ(rows.size(), 2u) << readFile(file);
    // A degrees point fills reference and leaves reference_ohms empty; an ohms point the other way
    // round.
    EXPECT_EQ(rows[0].at("channel") + ',' + rows[0].at("reference") + ','
                  + rows[0].at("reference_ohms"),
              "CH1,20.00,");
    EXPECT_EQ(rows[1].at("channel") + ',' + rows[1].at("reference") + ','
                  + rows[1].at("reference_ohms"),
              "CH2,,107.79");
    for (const auto &row : rows) {
        EXPECT_EQ(row.at("status"), "not written");
        EXPECT_EQ(row.at("remark"), "stopped reading the module: no answer from station 1");
    }
    EXPECT_NE(out.find("CH2     107.79 ohm"), std::string::npos) << out;
}

// An exception is a write that was not done: the module keeps the old offset, and the
// channels after it are written all the same.
TEST_F(Calibrate, AWriteTheModuleRefusesLeavesItsOldOffsetAndTheOthersGoOn)
{
    for (int index = 0; index < 3; ++index)
        setup.pinnedTenths[index] = 204;
    setup.offsetTenths[1] = 7;
    // Answered with exception 04; the model never sees the write.
    refused = [](const ByteArray &pdu) { return isOffsetWrite(pdu, 2); };
    const std::string file = path("record.csv");
    EXPECT_EQ(run({"calibrate",
                   "--reference",
                   "1=20",
                   "--reference",
                   "2=20",
                   "--reference",
                   "3=20",
                   "--samples",
                   "2",
                   "--record",
                   file}),
              13)
        << out << err;
    EXPECT_EQ(offset(1), -4);
    // CH2 keeps its old 0.7.
    EXPECT_EQ(offset(2), 7);
    EXPECT_EQ(offset(3), -4);
    const auto rows = recordTable(file);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at("status"), "adjusted");
    EXPECT_EQ(rows[1].at("status"), "write refused");
    EXPECT_EQ(rows[1].at("remark"),
              "station 1 refused the request: exception 04 (server device failure); it keeps its "
              "offset of 0.7");
    // The planned offset stays in the record; new_offset is empty, since nothing was written.
    EXPECT_EQ(rows[1].at("planned_offset") + '|' + rows[1].at("new_offset"), "-0.4|");
    EXPECT_EQ(rows[2].at("status"), "adjusted");
    EXPECT_NE(err.find("not calibrated: CH2"), std::string::npos) << err;
    EXPECT_NE(err.find("offsets written: CH1, CH3; refused by the module, which keeps the old "
                       "offset: CH2"),
              std::string::npos)
        << err;
}

TEST_F(Calibrate, StopSaysWhichOffsetsWereWrittenAndWhichNot)
{
    for (int index = 0; index < 3; ++index)
        setup.pinnedTenths[index] = static_cast<std::int16_t>(210 + index);
    // silent latches, so CH3's write is never sent.
    silentFrom = [](const ByteArray &pdu) { return isOffsetWrite(pdu, 2); };
    EXPECT_EQ(run({"calibrate", "--reference", "all=20", "--samples", "2", "--retries", "0"}), 3);
    EXPECT_NE(err.find("stopped writing the offset of CH2: no answer from station 1; offsets "
                       "written: CH1; unconfirmed (the module may hold the old or the new): CH2; "
                       "not written: CH3\n"),
              std::string::npos)
        << err;
}

// --- the check point -----------------------------------------------------------------

struct CheckCase
{
    const char *name;
    // Tenths of a degree.
    std::optional<std::int16_t> atCheck; // the true temperature there; nothing: in error
    int exitCode;
    const char *status; // the check point's
    const char *remark;
    const char *result; // the channel's
};

void PrintTo(const CheckCase &row, std::ostream *out)
{
    *out << row.name;
}

class Check : public Calibrate, public ::testing::WithParamInterface<CheckCase>
{};

// Trimmed at 20.0 (20.4 reads 20.0 with -0.4), then turned to 100.0. A check point
// beyond the tolerance is a failed calibration, in the table, the record and JSON.
TEST_P(Check, ReportsTheErrorLeftThereAndFailsBeyondTheTolerance)
{
    const CheckCase &row = GetParam();
    setup.pinnedTenths[0] = 204;
    bool checking = false;
    whilePrompted = [this, &row, &checking] {
        EXPECT_EQ(offset(1), -4) << "the trim is written before the check";
        // inError still pins 100.0, but the tamper replaces CH1's reading.
        module().pin(0, row.atCheck.value_or(1000));
        checking = true;
        return true;
    };
    tamper = [&row, &checking](const ByteArray &pdu, ByteArray &answer) {
        // Only after the prompt, so the trim's readings stay as they are.
        if (checking && !row.atCheck
            && pdu == test::pdu::readRequest(reg::FirstTemperature, reg::ChannelCount)) {
            // 0xF800 in CH1's register is the open-circuit error reading.
            answer[2] = 0xF8; // CH1 open
            answer[3] = 0x00;
        }
    };
    const std::string file = path("record.csv");
    const Words words = {"calibrate", "--reference", "1=20.0", "--check", "1=100", "--samples", "2"};
    Words recorded = words;
    recorded.insert(recorded.end(), {"--record", file});
    ASSERT_EQ(run(recorded), row.exitCode) << out << err;
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0],
              "Set the check points, then press Enter (Ctrl-C stops):\n  CH1 at 100.00 degrees\n");
    EXPECT_NE(out.find("CH1     100.00    "), std::string::npos) << out;
    // The check row shows its status, then ": " and the remark when there is one.
    EXPECT_NE(unwrapped(out).find(row.status + std::string(*row.remark ? ": " : "") + row.remark),
              std::string::npos)
        << out;
    if (row.exitCode != 0) {
        EXPECT_NE(err.find("not calibrated: CH1"), std::string::npos) << err;
    }
    const auto rows = recordTable(file);
    ASSERT_EQ(rows.size(), 2u) << readFile(file);
    EXPECT_EQ(rows[0].at("point") + ' ' + rows[0].at("status"), "trim adjusted");
    EXPECT_EQ(rows[1].at("point") + ' ' + rows[1].at("status"), std::string("check ") + row.status);
    // The reading is the pinned value plus the -0.4 offset: 1007 reads 100.3, in thousandths.
    EXPECT_EQ(rows[1].at("check_reading"),
              row.atCheck ? calibration::thousandthsText(100 * (*row.atCheck - 4)) : "");
    EXPECT_EQ(rows[1].at("remark").substr(0, std::strlen(row.remark)), row.remark);
    EXPECT_EQ(rows[1].at("new_offset"), "") << "the trim's cells are its own row's";

    // A second run on a fresh model, in JSON; checking is reset so the tamper waits for the prompt
    // again.
    freshModule();
    checking = false;
    Words json = words;
    json.push_back("--json");
    ASSERT_EQ(run(json), row.exitCode);
    EXPECT_EQ(jsonOf(out)["channels"][0]["result"].toString(), row.result) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    Check,
    ::testing::Values(
        CheckCase{"onTheCurve", 1004, 0, "checked", "", "adjusted"},
        CheckCase{"withinTheTolerance", 1006, 0, "checked", "", "adjusted"},
        CheckCase{"slopeBeyondIt",
                  1007,
                  13,
                  "check failed",
                  "the error here differs by +0.30 from that at 20.00: a slope that no offset "
                  "fixes",
                  "check failed"},
        CheckCase{"halfADegree",
                  1009,
                  13,
                  "check failed",
                  "the error here differs by +0.50",
                  "check failed"},
        CheckCase{"slopeDownwards",
                  1000,
                  13,
                  "check failed",
                  "the error here differs by -0.40 from that at 20.00",
                  "check failed"},
        CheckCase{
            "farOff", 1051, 13, "check failed", "the error here differs by +4.70", "check failed"},
        CheckCase{"inError",
                  std::nullopt,
                  13,
                  "check failed",
                  "the channel reads error at the check point",
                  "check failed"}),
    [](const auto &info) { return std::string(info.param.name); });

// Nothing written: 0.4 off at both points is an offset, not a slope.
TEST_F(Calibrate, DryRunComparesTheCheckWithTheErrorAsFound)
{
    setup.pinnedTenths[0] = 204;
    // Nothing was written, so 100.4 reads 100.4: 0.4 off, the same as at the trim.
    whilePrompted = [this] {
        module().pin(0, 1004);
        return true;
    };
    ASSERT_EQ(run({"calibrate",
                   "--reference",
                   "1=20.0",
                   "--check",
                   "1=100",
                   "--samples",
                   "2",
                   "--dry-run"}),
              0)
        << err;
    EXPECT_NE(out.find("CH1     100.00    100.40   0.0    +0.40   checked\n"), std::string::npos)
        << out;
    // The same error at both points is an offset, so no slope is named.
    EXPECT_EQ(out.find("slope"), std::string::npos) << out;
}

// Several check points of one channel are read in turn, each after Enter; each is a
// row of the record, and one that fails fails the channel. A stop at the second leaves
// the first in the record.
TEST_F(Calibrate, SeveralCheckPointsOfAChannelAreReadInTurn)
{
    setup.pinnedTenths[0] = 204; // trimmed to -0.4
    const std::vector<std::vector<std::pair<int, std::int16_t>>> rounds = {
        {{0, 4}, {1, 500}}, // CH1 at 0.0 and CH2 at 50.0: both right
        {{0, 1054}},        // CH1 at 100, reading 105.0: 5 off
    };
    struct Case
    {
        const char *name;
        int enters; // how many prompts get Enter
        int exitCode;
        std::vector<const char *> checkStatuses; // CH1 at 0, CH2 at 50, CH1 at 100
    };
    const Case cases[] = {{"every round", 2, 13, {"checked", "checked", "check failed"}},
                          {"stopped at the second", 1, 130, {"checked", "checked", "not read"}}};
    for (const Case &row : cases) {
        freshModule();
        prompts.clear();
        const std::string file = path(row.enters == 2 ? "every.csv" : "stopped.csv");
        whilePrompted = [&] {
            // The prompt is logged before whilePrompted is called, so the first prompt is round 0.
            const std::size_t round = prompts.size() - 1;
            // The stopped case answers its second prompt with no Enter, exit 130; that prompt is
            // still logged.
            if (static_cast<int>(round) >= row.enters)
                return false;
            for (const auto &[index, tenths] : rounds[round])
                module().pin(index, tenths);
            return true;
        };
        EXPECT_EQ(run({"calibrate",
                       "--reference",
                       "1=20",
                       "--check",
                       "1=0",
                       "--check",
                       "1=100",
                       "--check",
                       "2=50",
                       "--samples",
                       "2",
                       "--record",
                       file}),
                  row.exitCode)
            << row.name << out << err;
        ASSERT_EQ(prompts.size(), 2u) << row.name;
        EXPECT_EQ(prompts[0],
                  "Set the check points (1 of 2), then press Enter (Ctrl-C stops):\n"
                  "  CH1 at 0.00 degrees\n  CH2 at 50.00 degrees\n");
        EXPECT_EQ(prompts[1],
                  "Set the check points (2 of 2), then press Enter (Ctrl-C stops):\n"
                  "  CH1 at 100.00 degrees\n");
        const auto table = recordTable(file);
        // The trim row and three check rows; an unread check point still gets its row.
        ASSERT_EQ(table.size(), 4u) << row.name << readFile(file);
        EXPECT_EQ(table[0].at("status"), "adjusted") << row.name;
        std::map<std::string, std::string> checks;
        for (std::size_t i = 1; i < table.size(); ++i)
            checks[table[i].at("channel") + " at " + table[i].at("check")] = table[i].at("status");
        EXPECT_EQ(checks,
                  (std::map<std::string, std::string>{{"CH1 at 0.00", row.checkStatuses[0]},
                                                      {"CH2 at 50.00", row.checkStatuses[1]},
                                                      {"CH1 at 100.00", row.checkStatuses[2]}}))
            << row.name;
        if (row.exitCode == 13) {
            EXPECT_NE(err.find("not calibrated: CH1 (check failed at 100.00; its new offset -0.4 "
                               "was written and stays in the module)"),
                      std::string::npos)
                << err;
        }
    }
    // From the last case's model: the stop after the trim leaves its offset in place.
    EXPECT_EQ(offset(1), -4) << "the trim stays";
    // err is the last case's, the one stopped at the second prompt.
    EXPECT_NE(err.find("stopped before the check points"), std::string::npos) << err;
}

TEST_F(Calibrate, NoEnterAtTheCheckPointStopsAfterTheTrim)
{
    setup.pinnedTenths[0] = 204;
    // No whilePrompted, so the prompt gets no Enter.
    EXPECT_EQ(run({"calibrate", "--reference", "1=20.0", "--check", "1=100", "--samples", "2"}),
              130);
    EXPECT_EQ(offset(1), -4) << "the trim stays";
    EXPECT_NE(out.find("adjusted"), std::string::npos) << out;
    EXPECT_NE(out.find("not read"), std::string::npos) << out;
    EXPECT_NE(err.find("stopped before the check points"), std::string::npos) << err;
}

// 100.012 reads 100.30: a channel off by more than the tolerance is not calibrated,
// though nothing was to be written.
// The wait at the check points may be long (a dry block): the trim's rows are in the
// record before it, and a run stopped there adds the check points it did not read.
TEST_F(Calibrate, TheTrimIsInTheRecordBeforeTheWaitAtTheCheckPoints)
{
    setup.pinnedTenths[0] = 204;
    // CH2 at 19.7 needs +0.3.
    setup.pinnedTenths[1] = 197;
    const std::string file = path("record.csv");
    whilePrompted = [this, &file] {
        // Read while the tool waits at the prompt: both trim rows are already in the file.
        const auto rows = recordTable(file);
        EXPECT_EQ(rows.size(), 2u) << readFile(file);
        for (const auto &row : rows) {
            EXPECT_EQ(row.at("point") + ' ' + row.at("status") + ' ' + row.at("as_left"),
                      "trim adjusted 20.00");
        }
        EXPECT_EQ(rows.at(0).at("new_offset"), "-0.4");
        EXPECT_EQ(rows.at(1).at("new_offset"), "0.3");
        return false; // the terminal went away
    };
    EXPECT_EQ(run({"calibrate",
                   "--reference",
                   "1=20",
                   "--reference",
                   "2=20",
                   "--check",
                   "1=100",
                   "--samples",
                   "2",
                   "--record",
                   file}),
              130);
    ASSERT_EQ(prompts.size(), 1u);
    const auto rows = recordTable(file);
    // The unread check row is added after the wait.
    ASSERT_EQ(rows.size(), 3u) << readFile(file);
    EXPECT_EQ(rows[2].at("channel") + ' ' + rows[2].at("point") + ' ' + rows[2].at("status"),
              "CH1 check not read");
    EXPECT_EQ(rows[2].at("remark"),
              "stopped before the check points: no Enter to say they were set");
    EXPECT_NE(err.find("offsets written: CH1, CH2"), std::string::npos) << err;
}

TEST_F(Calibrate, CheckAloneReadsAtOnceAndWritesNothing)
{
    // 100.3 against 100.012: 0.288 off, shown as +0.29.
    setup.pinnedTenths[4] = 1003;
    ASSERT_EQ(run({"calibrate", "--check-ohms", "5=138.51", "--samples", "2"}), 13) << err;
    // A check with no trim point is read at once, with no prompt and nothing written.
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(writesSent(), 0);
    EXPECT_NE(out.find("CH5 at 138.51 ohm: 100.012 degrees of a pt100 (IEC 60751)"), std::string::npos)
        << out;
    EXPECT_NE(out.find("CH5     100.012   100.30   0.0    +0.29   check failed\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\nCH5 at 100.012: check failed: off by +0.29, more than the tolerance of "
                       "0.20\n"),
              std::string::npos)
        << out;
    EXPECT_NE(err.find("not calibrated: CH5"), std::string::npos) << err;

    // The same model, pinned at 100.1: 0.088 off, shown as +0.09, within the tolerance.
    module().pin(4, 1001);
    ASSERT_EQ(run({"calibrate", "--check-ohms", "5=138.51", "--samples", "2"}), 0) << err;
    EXPECT_NE(out.find("+0.09   checked\n"), std::string::npos) << out;
}

// --- what is refused before anything is written -------------------------------------

TEST_F(Calibrate, AResistanceThatIsNoTemperatureOfTheInputWritesNothing)
{
    // Input type 1, as in the PT1000 trim case.
    preset(reg::InputType, 1); // pt1000
    EXPECT_EQ(run({"calibrate", "--ohms", "1=107.79"}), 2);
    EXPECT_EQ(writesSent(), 0);
    EXPECT_NE(err.find("CH1 at 107.79 ohm: no temperature from -200 to 850 degrees of a pt1000 "
                       "(R0 1000 ohm); is the module's input type the sensor's?"),
              std::string::npos)
        << err;
}

TEST_F(Calibrate, ReferenceFileAddsTheChannelsTheCommandLineLeaves)
{
    setup.pinnedTenths[0] = 204;
    setup.pinnedTenths[1] = 204;
    const std::string file = path("points.txt");
    // A comment line, a blank line and leading blanks are all taken; CH2's 20.2 gives way to 20.1
    // from the command line.
    std::ofstream(file) << "# bath at 20\nall=20.0\n\n  2=20.2\n";
    ASSERT_EQ(run({"calibrate", "--reference-file", file, "--reference", "2=20.1"}), 0) << err;
    // CH1 gets the file's all=20.0: -0.4; CH2 20.1 - 20.4 = -0.3; CH10 reads 20.0 and is kept.
    EXPECT_EQ(offset(1), -4);
    EXPECT_EQ(offset(2), -3) << "the command line's reference wins";
    EXPECT_EQ(offset(10), 0);

    std::ofstream(file) << "1=20.0\n1=20.1\nCH11=3\n";
    // A duplicate channel and a channel past CH10 are refused with exit 2 before anything is sent.
    EXPECT_EQ(run({"calibrate", "--reference-file", file}), 2);
    EXPECT_NE(err.find("line 3: 'CH11=3': a line takes CH=DEGREES"), std::string::npos) << err;
    EXPECT_NE(err.find("CH1 has two references"), std::string::npos) << err;
    EXPECT_EQ(run({"calibrate", "--reference-file", path("missing.txt")}), 10);
    EXPECT_EQ(run({"calibrate", "--reference-file", dir.path().toStdString()}), 10);
    // requests runs through the whole test: the two writes of the first run, none after.
    EXPECT_EQ(writesSent(), 1 + 1) << "only the first run wrote";
}

// A channel named anywhere wins over all anywhere; a channel, or all, given in both
// keeps the command line's, and stderr says so.
TEST_F(Calibrate, ReferenceFileAndCommandLineTakeEachChannelsOwnPoint)
{
    struct Case
    {
        const char *given;
        const char *file;
        std::int16_t ch1, ch3; // the offsets they end with
        const char *note;
    };
    const Case cases[] = {
        {"all=20", "3=21.5\n", -4, 11, ""},
        {"3=20", "all=21\n", 6, -4, ""},
        {"3=20", "3=20.2\n", 0, -4, "CH3: the command line's 20.00, not the reference file's 20.20"},
        {"all=20",
         "all=20.5\n",
         -4,
         -4,
         "all: the command line's 20.00, not the reference file's 20.50"},
        {"all=20", "all=20.0\n3=20.4\n", -4, 0, ""},
    };
    for (int index = 0; index < reg::ChannelCount; ++index)
        setup.pinnedTenths[index] = 204;
    const std::string file = path("points.txt");
    for (const Case &row : cases) {
        freshModule();
        std::ofstream(file) << row.file;
        const Words words
            = {"calibrate", "--reference", row.given, "--reference-file", file, "--samples", "2"};
        ASSERT_EQ(run(words), 0) << row.given << " / " << row.file << err;
        EXPECT_EQ(offset(1), row.ch1) << row.given << " / " << row.file;
        EXPECT_EQ(offset(3), row.ch3) << row.given << " / " << row.file;
        if (*row.note)
            EXPECT_NE(err.find("tqm7205ctl: " + std::string(row.note) + '\n'), std::string::npos)
                << err;
        else
            EXPECT_EQ(err, "");
    }
}

} // namespace
} // namespace tqm::ctl
