// SPDX-License-Identifier: GPL-3.0-or-later
// Every command of the tool end to end in one process: the command line in, the
// simulator's module model behind a fake line at the far end, stdout, stderr and
// the exit code out. Time is a manual clock; nothing sleeps.
#include "commands/tool.h"
#include "fakeline.h"
#include "fakemqtt.h"
#include "fixedports.h"
#include "line/modbusmaster.h"
#include "modulebus.h"
#include "modulemodel.h"

#include "protocol/registers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace tqm::ctl {
namespace {

using namespace std::chrono_literals;
using Words = std::vector<std::string>;

const std::string kDevice = "/dev/ttyUSB0";
constexpr std::uint8_t kStation = 1;

sim::ModuleSetup moduleSetup()
{
    sim::ModuleSetup setup;
    setup.station = kStation;
    const std::int16_t pinned[] = {215, -5, 0, 0, 1000, -400, 251, 309, 180, -1};
    for (int i = 0; i < reg::ChannelCount; ++i)
        setup.pinnedTenths[i] = pinned[i];
    setup.openCircuit[2] = true; // CH3
    return setup;
}

std::string readFile(const std::string &path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// The status column of a log's CSV, row by row.
std::vector<std::string> csvStatuses(const std::string &path)
{
    std::vector<std::string> statuses;
    std::istringstream lines(readFile(path));
    std::string line;
    std::getline(lines, line); // the header
    while (std::getline(lines, line))
        statuses.push_back(line.substr(line.rfind(',') + 1));
    return statuses;
}

// A request as the tests look at it: the station, then the PDU.
ByteArray request(std::uint8_t station, const ByteArray &pdu)
{
    ByteArray bytes(1 + pdu.size(), station);
    std::copy(pdu.begin(), pdu.end(), bytes.begin() + 1);
    return bytes;
}

// An output that takes nothing, as stdout on a full disk.
class FullBuffer : public std::streambuf
{
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char *, std::streamsize) override { return 0; }
};

QJsonObject jsonOf(const std::string &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

class Tool : public ::testing::Test
{
public:
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        ASSERT_TRUE(dir.isValid());
        bank.add(kDevice, modulePeer(module));
    }

    // The far end: the module model.
    test::Peer modulePeer(sim::ModuleModel &model)
    {
        return [this, &model](std::uint8_t station,
                              const ByteArray &pdu,
                              const LineOptions &) -> Result<ByteArray> {
            requests.push_back(request(station, pdu));
            const auto outcome = model.handle(AppendCRC(request(station, pdu)), modelTimeMs());
            if (!outcome.answer)
                return Fault{FaultKind::Timeout,
                             "no answer from station " + std::to_string(station)};
            return ByteArray(outcome.answer->begin() + 1, outcome.answer->end() - 2);
        };
    }
    std::uint64_t modelTimeMs() const
    {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch())
                .count());
    }
    // Sets a register of the model directly, as if another tool had.
    static void preset(sim::ModuleModel &model, std::uint16_t address, std::uint16_t value)
    {
        const std::uint8_t station = model.stored().station;
        ASSERT_TRUE(
            model
                .handle(AppendCRC(request(station, test::pdu::writeSingleRequest(address, value))),
                        0)
                .answer);
    }
    void preset(std::uint16_t address, std::uint16_t value) { preset(module, address, value); }

    int run(const Words &words, std::ostream *output = nullptr, std::ostream *error = nullptr)
    {
        std::ostringstream outStream;
        std::ostringstream errStream;
        ToolServices services{clock,
                              ports,
                              bank.opener(),
                              [this] { return stopRequested; },
                              errIsTerminal,
                              broker.maker()};
        const int code = runTool(words,
                                 services,
                                 output ? *output : outStream,
                                 error ? *error : errStream);
        out = outStream.str();
        err = errStream.str();
        return code;
    }
    static Words onPort(Words words)
    {
        words.insert(words.end(), {"--port", kDevice});
        return words;
    }
    std::vector<ByteArray> writesSent() const
    {
        std::vector<ByteArray> writes;
        for (const ByteArray &sent : requests) {
            if (sent[1] != modbus::ReadHoldingRegisters)
                writes.push_back(sent);
        }
        return writes;
    }
    std::string path(const char *name) const { return dir.filePath(name).toStdString(); }

    QTemporaryDir dir;
    test::ManualClock clock;
    test::FixedPorts ports{{{1, "/dev/ttyS0"}, {3, kDevice}}};
    test::LineBank bank{clock};
    test::FakeBroker broker;
    sim::ModuleModel module{moduleSetup()};
    std::vector<ByteArray> requests;
    bool stopRequested = false;
    bool errIsTerminal = false;
    std::string out;
    std::string err;
};

// --- read -----------------------------------------------------------------------

struct ReadCase
{
    const char *name;
    Words words;
    const char *output;
};

void PrintTo(const ReadCase &row, std::ostream *out)
{
    *out << row.name;
}

class Read : public Tool, public ::testing::WithParamInterface<ReadCase>
{};

TEST_P(Read, ShowsValuesInHumanUnits)
{
    preset(reg::StopBitsCode, 1);
    preset(reg::ParityCode, 2);
    preset(reg::InputType, 1);
    preset(reg::channelEnable(3), 0);                               // CH4 off
    preset(reg::channelOffset(1), static_cast<std::uint16_t>(-15)); // CH2 -1.5

    ASSERT_EQ(run(onPort(GetParam().words)), 0) << err;
    EXPECT_EQ(out, GetParam().output);
    EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(Targets,
                         Read,
                         ::testing::Values(ReadCase{"temps",
                                                    {"read", "temps"},
                                                    "CH1     21.5\n"
                                                    "CH2     -2.0\n"
                                                    "CH3     error\n"
                                                    "CH4     error\n"
                                                    "CH5     100.0\n"
                                                    "CH6     -40.0\n"
                                                    "CH7     25.1\n"
                                                    "CH8     30.9\n"
                                                    "CH9     18.0\n"
                                                    "CH10    -0.1\n"},
                                           ReadCase{"station", {"read", "station"}, "1\n"},
                                           ReadCase{"baud", {"read", "baud"}, "9600\n"},
                                           ReadCase{"stop", {"read", "stop"}, "1.5\n"},
                                           ReadCase{"parity", {"read", "parity"}, "even\n"},
                                           ReadCase{"type", {"read", "type"}, "pt1000\n"},
                                           ReadCase{"id", {"read", "id"}, "12097\n"},
                                           ReadCase{"enableOn", {"read", "enable", "3"}, "on\n"},
                                           ReadCase{"enableOff", {"read", "enable", "CH4"}, "off\n"},
                                           ReadCase{"offset", {"read", "offset", "2"}, "-1.5\n"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Tool, ReadAllGathersEverythingInFiveRequests)
{
    preset(reg::channelOffset(9), 12);
    ASSERT_EQ(run(onPort({"read", "all"})), 0) << err;
    EXPECT_NE(out.find("station      1\nbaud         9600\nstop         1\nparity       none\n"
                       "type         pt100\nid           12097\ndevice-temp  "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("CH3     error   on      0.0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("CH10    1.1     on      1.2\n"), std::string::npos) << out;
    EXPECT_EQ(requests.size(), 5u);
}

TEST_F(Tool, ReadAllInJson)
{
    preset(reg::ParityCode, 1);
    preset(reg::channelEnable(1), 0);
    ASSERT_EQ(run(onPort({"read", "all", "--json"})), 0) << err;
    const QJsonObject json = jsonOf(out);
    EXPECT_EQ(json["station"].toInt(), 1);
    EXPECT_EQ(json["baud"].toInt(), 9600);
    EXPECT_EQ(json["stop"].toDouble(), 1.0);
    EXPECT_EQ(json["parity"].toString(), "odd");
    EXPECT_EQ(json["type"].toString(), "pt100");
    EXPECT_EQ(json["id"].toInt(), 12097);
    EXPECT_TRUE(json["device-temp"].isDouble());
    const QJsonArray channels = json["channels"].toArray();
    ASSERT_EQ(channels.size(), reg::ChannelCount);
    EXPECT_EQ(channels[0].toObject()["temp"].toDouble(), 21.5);
    EXPECT_TRUE(channels[1].toObject()["temp"].isNull()); // disabled
    EXPECT_FALSE(channels[1].toObject()["enable"].toBool());
    EXPECT_TRUE(channels[2].toObject()["temp"].isNull()); // open circuit
    EXPECT_EQ(channels[9].toObject()["channel"].toInt(), 10);
    EXPECT_EQ(channels[5].toObject()["temp"].toDouble(), -40.0);
}

TEST_F(Tool, ReadSingleValuesInJson)
{
    ASSERT_EQ(run(onPort({"read", "temps", "--json"})), 0);
    const QJsonArray temps = jsonOf(out)["temps"].toArray();
    ASSERT_EQ(temps.size(), reg::ChannelCount);
    EXPECT_EQ(temps[1].toDouble(), -0.5);
    EXPECT_TRUE(temps[2].isNull());

    ASSERT_EQ(run(onPort({"read", "offset", "7", "--json"})), 0);
    EXPECT_EQ(out, "{\"channel\":7,\"offset\":0}\n");
    ASSERT_EQ(run(onPort({"read", "baud", "--json"})), 0);
    EXPECT_EQ(out, "{\"baud\":9600}\n");
}

// --- write and restart ------------------------------------------------------------

struct WriteCase
{
    const char *name;
    Words words;
    std::function<bool(const sim::StoredSettings &)> stored;
    const char *output;
};

void PrintTo(const WriteCase &row, std::ostream *out)
{
    *out << row.name;
}

class Write : public Tool, public ::testing::WithParamInterface<WriteCase>
{};

TEST_P(Write, ChangesTheModuleAndReadsItBack)
{
    ASSERT_EQ(run(onPort(GetParam().words)), 0) << err;
    EXPECT_TRUE(GetParam().stored(module.stored()));
    EXPECT_EQ(out, GetParam().output);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()[1], modbus::ReadHoldingRegisters) << "read back";
}

INSTANTIATE_TEST_SUITE_P(
    Settings,
    Write,
    ::testing::Values(WriteCase{"baud",
                                {"write", "baud", "19200"},
                                [](const auto &s) { return s.line.baudCode == 6; },
                                "baud = 19200, read back\n"},
                      WriteCase{"stop",
                                {"write", "stop", "2"},
                                [](const auto &s) { return s.line.stopBitsCode == 2; },
                                "stop = 2, read back\n"},
                      WriteCase{"parity",
                                {"write", "parity", "odd"},
                                [](const auto &s) { return s.line.parityCode == 1; },
                                "parity = odd, read back\n"},
                      WriteCase{"type",
                                {"write", "type", "pt1000"},
                                [](const auto &s) { return s.inputType == 1; },
                                "type = pt1000, read back\n"},
                      WriteCase{"enableOne",
                                {"write", "enable", "10", "off"},
                                [](const auto &s) { return !s.enabled[9] && s.enabled[8]; },
                                "enable CH10 = off, read back\n"},
                      WriteCase{"offset",
                                {"write", "offset", "1", "-12.8"},
                                [](const auto &s) { return s.offsetTenths[0] == -128; },
                                "offset CH1 = -12.8, read back\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Tool, LineSettingsWaitForTheRestartAndSaySo)
{
    ASSERT_EQ(run(onPort({"write", "baud", "115200"})), 0);
    EXPECT_NE(err.find("next restart"), std::string::npos);
    ASSERT_EQ(run(onPort({"write", "type", "pt100"})), 0);
    EXPECT_EQ(err, "");
}

TEST_F(Tool, NewStationIsReadBackAtTheNewAddress)
{
    ASSERT_EQ(run(onPort({"write", "station", "5", "--retries", "0"})), 0) << err;
    EXPECT_EQ(module.stored().station, 5);
    // Its own address, whether station 5 is free, the write, the read-back.
    std::vector<int> stations;
    for (const ByteArray &sent : requests)
        stations.push_back(sent[0]);
    EXPECT_EQ(stations, (std::vector<int>{kStation, 5, kStation, 5}));
    EXPECT_EQ(writesSent().size(), 1u);
}

TEST_F(Tool, OffsetsGoToTheStationGiven)
{
    ASSERT_EQ(run(onPort({"write", "offset", "2", "0.5", "--station", "1"})), 0);
    EXPECT_EQ(writesSent().front()[0], 1);
    // Station 0 is there for a module alone on the line, at whatever address.
    ASSERT_EQ(run(onPort({"write", "offset", "2", "0.7", "--station", "0"})), 0);
    EXPECT_EQ(writesSent().back()[0], 0);
    EXPECT_EQ(module.stored().offsetTenths[1], 7);
}

TEST_F(Tool, AllEnablesGoInOneRequest)
{
    ASSERT_EQ(run(onPort({"write", "enable", "all", "off"})), 0) << err;
    const auto writes = writesSent();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0][1], modbus::WriteMultipleRegisters);
    for (const bool enabled : module.stored().enabled)
        EXPECT_FALSE(enabled);
    EXPECT_EQ(out, "enable all = off, read back\n");
}

TEST_F(Tool, WithoutVerifyNothingIsReadBack)
{
    ASSERT_EQ(run(onPort({"write", "type", "pt1000", "--no-verify", "--json"})), 0);
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(out, "{\"value\":\"pt1000\",\"verified\":false,\"written\":\"type\"}\n");
}

// A module that confirms every write but keeps none.
test::Peer forgetfulPeer(sim::ModuleModel &model, std::vector<ByteArray> &requests)
{
    return [&model, &requests](std::uint8_t station,
                               const ByteArray &pdu,
                               const LineOptions &) -> Result<ByteArray> {
        requests.push_back(request(station, pdu));
        if (pdu[0] == modbus::WriteSingleRegister)
            return pdu;
        const ByteArray answer = *model.handle(AppendCRC(request(station, pdu)), 0).answer;
        return ByteArray(answer.begin() + 1, answer.end() - 2);
    };
}

TEST_F(Tool, ValueThatDoesNotStickFailsTheWrite)
{
    bank.add(kDevice, forgetfulPeer(module, requests));
    EXPECT_EQ(run(onPort({"write", "parity", "even"})), 8);
    EXPECT_NE(err.find("parity reads back none after writing even"), std::string::npos) << err;
}

TEST_F(Tool, RestartSendsTheGuardValue)
{
    ASSERT_EQ(run(onPort({"restart"})), 0) << err;
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0],
              request(kStation, test::pdu::writeSingleRequest(reg::Restart, reg::RestartGuard)));
    EXPECT_EQ(out, "station 1 restarts\n");
    EXPECT_TRUE(module.booting(modelTimeMs())) << "the module went into its boot time";
}

// --- refusals and failures ----------------------------------------------------------

TEST_F(Tool, BadArgumentsOpenNoPort)
{
    const std::vector<Words> refused = {
        {"write", "station", "0", "--port", kDevice},
        {"write", "offset", "3", "0.05", "--port", kDevice},
        {"write", "baud", "9600", "--port", kDevice, "--timeout", "0"},
        {"write", "enable", "11", "on", "--port", kDevice},
        {"restart", "now", "--port", kDevice},
        {"read", "temps"},
        {"write", "baud", "43000", "--port", kDevice},
        {"read", "temps", "--bogus", "--port", kDevice},
    };
    for (const Words &words : refused) {
        EXPECT_EQ(run(words), 2) << words[0] << ' ' << words[1];
        EXPECT_NE(err.find("Try 'tqm7205ctl " + words[0] + " --help'."), std::string::npos) << err;
    }
    EXPECT_TRUE(bank.opened().empty());
    EXPECT_TRUE(requests.empty());
}

struct FailureCase
{
    const char *name;
    std::function<void(Tool &)> arrange;
    Words extra;
    int exitCode;
    const char *message;
};

void PrintTo(const FailureCase &row, std::ostream *out)
{
    *out << row.name;
}

class Failure : public Tool, public ::testing::WithParamInterface<FailureCase>
{
public:
    void answerEveryRequestWith(Result<ByteArray> answer)
    {
        bank.add(kDevice,
                 [answer](std::uint8_t, const ByteArray &, const LineOptions &) { return answer; });
    }
};

TEST_P(Failure, HasItsOwnExitCodeAndMessage)
{
    GetParam().arrange(*this);
    Words words = onPort({"read", "station"});
    words.insert(words.end(), GetParam().extra.begin(), GetParam().extra.end());
    EXPECT_EQ(run(words), GetParam().exitCode);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.rfind("tqm7205ctl: ", 0), 0u) << err;
    EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds,
    Failure,
    ::testing::Values(
        FailureCase{"noAnswer",
                    [](Tool &) {},
                    {"--station", "9", "--timeout", "200"},
                    3,
                    "no answer from station 9 (2 attempts)"},
        FailureCase{"badCrc",
                    [](Tool &tool) {
                        static_cast<Failure &>(tool).answerEveryRequestWith(
                            Fault{FaultKind::BadCrc, "answer with a bad CRC: 01 03 02 40 01 00 00"});
                    },
                    {},
                    4,
                    "bad CRC: 01 03 02 40 01 00 00 (2 attempts)"},
        FailureCase{"exception",
                    [](Tool &tool) {
                        static_cast<Failure &>(tool).answerEveryRequestWith(ByteArray{0x83, 0x02});
                    },
                    {},
                    5,
                    "station 1 refused the request: exception 02 (illegal data address)"},
        FailureCase{"invalidAnswer",
                    [](Tool &tool) {
                        static_cast<Failure &>(tool).answerEveryRequestWith(
                            Fault{FaultKind::BadAnswer, "invalid answer: 04 02 00 01"});
                    },
                    {"--retries", "0"},
                    7,
                    "invalid answer: 04 02 00 01"},
        FailureCase{"permission",
                    [](Tool &tool) {
                        tool.bank.far(kDevice).openError
                            = "permission denied; serial devices belong to the group 'dialout'";
                    },
                    {"--parity", "odd"},
                    6,
                    "cannot open /dev/ttyUSB0 at 9600 bit/s 8O1: permission denied; serial "
                    "devices belong to the group 'dialout'"},
        FailureCase{"lineGone",
                    [](Tool &tool) {
                        static_cast<Failure &>(tool).answerEveryRequestWith(
                            Fault{FaultKind::LineFailed, "the line failed"});
                    },
                    {},
                    9,
                    "the line failed"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Tool, ComNumberWithoutDeviceCannotBeOpened)
{
    EXPECT_EQ(run({"read", "temps", "--port", "COM9"}), 6);
    EXPECT_NE(err.find("COM9 names no device"), std::string::npos) << err;
    EXPECT_EQ(run({"read", "station", "--port", "com3"}), 0) << "COM3 is the module's line";
}

TEST_F(Tool, FailuresInJsonGoToStdout)
{
    EXPECT_EQ(run(onPort({"read", "temps", "--station", "9", "--json"})), 3);
    EXPECT_EQ(err, "");
    const QJsonObject error = jsonOf(out)["error"].toObject();
    EXPECT_EQ(error["kind"].toString(), "timeout");
    EXPECT_EQ(error["exit"].toInt(), 3);
    EXPECT_TRUE(error["message"].toString().contains("no answer"));

    EXPECT_EQ(run({"read", "--json"}), 2);
    EXPECT_EQ(jsonOf(out)["error"].toObject()["kind"].toString(), "usage");
}

// --- ports and help -------------------------------------------------------------------

TEST_F(Tool, PortsListsTheConsolesNumbering)
{
    ASSERT_EQ(run({"ports"}), 0);
    EXPECT_EQ(out, "COM1    /dev/ttyS0\nCOM3    /dev/ttyUSB0\n");
    ASSERT_EQ(run({"ports", "--json"}), 0);
    const QJsonArray list = jsonOf(out)["ports"].toArray();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].toObject()["port"].toString(), "COM3");
    EXPECT_EQ(list[1].toObject()["device"].toString(), QString::fromStdString(kDevice));
}

TEST_F(Tool, TheVersionAsTextOrJson)
{
    ASSERT_EQ(run({"--version"}), 0);
    EXPECT_EQ(out, std::string("tqm7205ctl ") + TQM_CTL_VERSION + '\n');
    for (const Words &words : {Words{"--version", "--json"}, Words{"--json", "-V"}}) {
        ASSERT_EQ(run(words), 0) << words[0];
        const QJsonObject version = jsonOf(out);
        EXPECT_EQ(version["version"].toString(), TQM_CTL_VERSION) << out;
        EXPECT_EQ(version["program"].toString(), "tqm7205ctl");
    }
}

TEST_F(Tool, EveryCommandHasHelp)
{
    for (const char *command :
         {"ports", "read", "write", "restart", "apply", "dump", "scan", "log"}) {
        ASSERT_EQ(run({command, "--help"}), 0);
        EXPECT_EQ(out.rfind(std::string("Usage: tqm7205ctl ") + command, 0), 0u) << out;
        const std::string page = out;
        ASSERT_EQ(run({"help", command}), 0);
        EXPECT_EQ(out, page);
    }
    ASSERT_EQ(run({"--help"}), 0);
    EXPECT_NE(out.find("Exit codes:"), std::string::npos);
    EXPECT_TRUE(bank.opened().empty());
}

TEST_F(Tool, ScanHelpGivesTheDefaultsScanUses)
{
    ASSERT_EQ(run({"help", "scan"}), 0);
    const auto entry = [this](const std::string &option) {
        const std::size_t start = out.find("\n  " + option + ' ');
        return start == std::string::npos ? std::string()
                                          : out.substr(start, out.find("\n  -", start + 1) - start);
    };
    EXPECT_NE(entry("--ports").find("(1-16)"), std::string::npos) << out;
    EXPECT_NE(entry("--bauds").find("(1200,2400,4800,9600,19200,38400,57600,115200)"), std::string::npos)
        << out;
}

// --- dump and apply ---------------------------------------------------------------------

TEST_F(Tool, DumpThenApplyGivesAnotherModuleTheSameConfiguration)
{
    preset(reg::BaudCode, 11);
    preset(reg::StopBitsCode, 2);
    preset(reg::InputType, 1);
    preset(reg::channelEnable(4), 0);
    preset(reg::channelOffset(0), static_cast<std::uint16_t>(-7));
    preset(reg::channelOffset(9), 127);
    ASSERT_EQ(run(onPort({"dump"})), 0) << err;
    const std::string file = path("module.ini");
    writeFile(file, out);

    sim::ModuleModel other;
    bank.add("/dev/ttyUSB1", modulePeer(other));
    ASSERT_EQ(run({"apply", file, "--port", "/dev/ttyUSB1"}), 0) << err;
    EXPECT_EQ(other.stored().line, module.stored().line);
    EXPECT_EQ(other.stored().inputType, 1);
    EXPECT_EQ(other.stored().enabled, module.stored().enabled);
    EXPECT_EQ(other.stored().offsetTenths, module.stored().offsetTenths);
    EXPECT_NE(out.find("offset CH10: 0.0 -> 12.7\n"), std::string::npos) << out;
    EXPECT_NE(out.find("6 changed, 18 already so; read back and checked"), std::string::npos);
    EXPECT_NE(err.find("next restart"), std::string::npos);
}

TEST_F(Tool, ApplyWritesNothingWhereTheModuleAgrees)
{
    ASSERT_EQ(run(onPort({"dump"})), 0);
    writeFile(path("same.ini"), out);
    requests.clear();
    ASSERT_EQ(run(onPort({"apply", path("same.ini"), "--json"})), 0) << err;
    EXPECT_TRUE(writesSent().empty());
    const QJsonObject json = jsonOf(out);
    EXPECT_TRUE(json["changed"].toArray().isEmpty());
    EXPECT_EQ(json["unchanged"].toInt(), 24);
    EXPECT_TRUE(json["verified"].toBool());
}

TEST_F(Tool, ApplyMovesTheStationLastAndChecksAtTheNewOne)
{
    writeFile(path("move.ini"), "[module]\nstation = 7\nbaud = 19200\n[offset]\nCH3 = 1.5\n");
    ASSERT_EQ(run(onPort({"apply", path("move.ini")})), 0) << err;
    const auto writes = writesSent();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes.back(),
              request(kStation, test::pdu::writeSingleRequest(reg::StationAddress, 7)));
    EXPECT_EQ(requests.back()[0], 7) << "read back at the new station";
    EXPECT_EQ(module.stored().station, 7);
    EXPECT_EQ(module.stored().offsetTenths[2], 15);
}

TEST_F(Tool, ApplyRefusesABadFileWholeBeforeOpeningThePort)
{
    writeFile(path("bad.ini"), "[module]\nbaud = 9600\nstation = 300\n[offset]\nCH1 = 1.25\n");
    EXPECT_EQ(run(onPort({"apply", path("bad.ini")})), 2);
    EXPECT_NE(err.find("nothing was sent"), std::string::npos);
    EXPECT_NE(err.find("line 3: station"), std::string::npos) << err;
    EXPECT_NE(err.find("line 5: offset"), std::string::npos) << err;

    EXPECT_EQ(run(onPort({"apply", path("missing.ini")})), 10);
    EXPECT_NE(err.find("cannot read"), std::string::npos);
    EXPECT_EQ(run(onPort({"apply", dir.path().toStdString()})), 10);
    EXPECT_NE(err.find("is a directory"), std::string::npos) << err;
    // A file that opens and then fails to read is no empty configuration.
    EXPECT_EQ(run(onPort({"apply", "/proc/self/mem"})), 10);
    EXPECT_NE(err.find("cannot read /proc/self/mem"), std::string::npos) << err;

    // Files that are no lines of text are named for what they are.
    const std::vector<std::pair<std::string, const char *>> forms = {
        {std::string("\xFF\xFE[\0m\0", 6), "it is UTF-16 text (little-endian)"},
        {std::string("\xFE\xFF\0[\0m", 6), "it is UTF-16 text (big-endian)"},
        {std::string("[\0m\0o\0", 6), "it holds NUL bytes"},
        {"[module]\rbaud = 56000\r", "its lines end in CR alone"},
    };
    for (const auto &[text, what] : forms) {
        writeFile(path("form.ini"), text);
        EXPECT_EQ(run(onPort({"apply", path("form.ini")})), 2) << what;
        EXPECT_NE(err.find(what), std::string::npos) << err;
        EXPECT_NE(err.find("nothing was sent"), std::string::npos) << err;
        EXPECT_EQ(err.find('\0'), std::string::npos) << "no NUL byte on the terminal";
    }

    writeFile(path("rate.ini"), "[module]\nbaud = 56000\n");
    EXPECT_EQ(run(onPort({"apply", path("rate.ini")})), 2);
    EXPECT_NE(err.find("give --force"), std::string::npos) << err;
    EXPECT_TRUE(bank.opened().empty());
    ASSERT_EQ(run(onPort({"apply", path("rate.ini"), "--force"})), 0) << err;
    EXPECT_EQ(module.stored().line.baudCode, 9);
}

TEST_F(Tool, DumpAppliedToAnotherStationLeavesItsAddressAlone)
{
    preset(reg::StationAddress, 12);
    preset(module, reg::InputType, 1);
    ASSERT_EQ(run(onPort({"dump", "--station", "12"})), 0) << err;
    writeFile(path("reference.ini"), out);

    sim::ModuleSetup setup;
    setup.station = 13;
    sim::ModuleModel other(setup);
    bank.add(kDevice, modulePeer(other));
    ASSERT_EQ(run(onPort({"apply", path("reference.ini"), "--station", "13"})), 0) << err;
    EXPECT_EQ(other.stored().station, 13);
    EXPECT_EQ(other.stored().inputType, 1);
}

TEST_F(Tool, CtrlCDuringApplyFinishesTheWriteInProgressAndNoMore)
{
    writeFile(path("three.ini"), "[module]\nparity = even\ntype = pt1000\n[offset]\nCH2 = 0.5\n");
    bank.duringExchange = [this] {
        if (bank.sent().back().pdu[0] == modbus::WriteSingleRegister)
            stopRequested = true; // Ctrl-C while the first write is on the line
    };
    EXPECT_EQ(run(onPort({"apply", path("three.ini")})), 130);
    EXPECT_EQ(writesSent().size(), 1u);
    EXPECT_EQ(module.stored().line.parityCode, 2);
    EXPECT_EQ(module.stored().inputType, 0);
    EXPECT_EQ(out, "parity: none -> even\n");
    EXPECT_NE(err.find("1 of 3 changes written, not written: type, offset CH2"), std::string::npos)
        << err;
}

TEST_F(Tool, CtrlCDuringARetrySendsNothingMore)
{
    bank.duringExchange = [this] { stopRequested = true; };
    EXPECT_EQ(run(onPort({"read", "temps", "--station", "9", "--retries", "5", "--json"})), 130);
    EXPECT_EQ(requests.size(), 1u);
    const QJsonObject error = jsonOf(out)["error"].toObject();
    EXPECT_EQ(error["kind"].toString(), "interrupted");
    EXPECT_TRUE(
        error["message"].toString().contains("stopped before trying again after: no answer"))
        << out;
}

TEST_F(Tool, ApplyFailsWhenTheModuleKeepsSomethingElse)
{
    bank.add(kDevice, forgetfulPeer(module, requests));
    writeFile(path("type.ini"), "[module]\ntype = pt1000\n");
    EXPECT_EQ(run(onPort({"apply", path("type.ini")})), 8);
    EXPECT_NE(err.find("type reads back pt100 instead of pt1000"), std::string::npos) << err;
}

// --- scan -------------------------------------------------------------------------------

class Scan : public Tool
{
protected:
    void SetUp() override
    {
        Tool::SetUp();
        bank.add("/dev/ttyS0");                                 // nothing on it
        bank.add("/dev/ttyS1").openError = "permission denied"; // COM2
        // The module answers at 19200 bit/s only.
        bank.add(kDevice,
                 [this](std::uint8_t station,
                        const ByteArray &pdu,
                        const LineOptions &line) -> Result<ByteArray> {
                     if (line.serial.baud == 19200)
                         return modulePeer(module)(station, pdu, line);
                     return Fault{FaultKind::Timeout, "no answer"};
                 });
        ports = test::FixedPorts{{{1, "/dev/ttyS0"}, {2, "/dev/ttyS1"}, {3, kDevice}}};
    }
};

// COM1 is noisy at every rate: where nothing answered, and beside a module found
// elsewhere, the noise is said, as it may have hidden a module.
TEST_F(Scan, ANoisyLineIsSaid)
{
    bank.add("/dev/ttyS0", [](std::uint8_t, const ByteArray &, const LineOptions &) {
        return Result<ByteArray>(Fault{FaultKind::Noise, "the line is noisy"});
    });
    EXPECT_EQ(run({"scan", "--ports", "1", "--bauds", "9600,19200"}), 3);
    EXPECT_NE(err.find("no module answered; the line was noisy (bytes kept coming when none "
                       "should) on COM1 at 9600 bit/s, COM1 at 19200 bit/s\n"),
              std::string::npos)
        << err;

    ASSERT_EQ(run({"scan", "--ports", "1,3", "--bauds", "19200"}), 0) << err;
    EXPECT_NE(out.find("station 0"), std::string::npos) << out;
    EXPECT_NE(err.find("tqm7205ctl: a module may have been missed; the line was noisy"),
              std::string::npos)
        << err;

    EXPECT_EQ(run({"scan", "--ports", "1", "--bauds", "19200", "--json"}), 3);
    EXPECT_EQ(jsonOf(out)["noisy"].toArray(), QJsonArray{"COM1 at 19200 bit/s"}) << out;
}

TEST_F(Scan, FindsTheModuleAndItsOwnAddress)
{
    preset(reg::StationAddress, 12);
    ASSERT_EQ(run({"scan", "--ports", "1-4", "--bauds", "9600,19200,38400"}), 0) << err;
    EXPECT_EQ(out,
              "COM3    /dev/ttyUSB0        19200   station 12 (answered at station 0), set to 9600 "
              "bit/s\n");
    EXPECT_NE(err.find("tqm7205ctl: skipped: cannot open COM2 (/dev/ttyS1) at 9600 bit/s 8N1: "
                       "permission denied"),
              std::string::npos)
        << err;
    for (const auto &[device, line] : bank.opened()) {
        if (device == kDevice) {
            EXPECT_NE(line.serial.baud, 38400) << "the line's rate was found";
        }
    }
    EXPECT_EQ(err.find('\r'), std::string::npos) << "no progress line off a terminal";
}

// A port that does not open is said once, not at every rate; a rate that the device
// alone refuses leaves the others to try.
TEST_F(Scan, APortThatDoesNotOpenIsSkippedWholeAndARefusedRateAlone)
{
    bank.far(kDevice).ratesRefused = {43000};
    ASSERT_EQ(run({"scan", "--ports", "2,3", "--bauds", "43000,9600,19200", "--json"}), 0) << err;
    const QJsonObject result = jsonOf(out);
    const QJsonArray skipped = result["skipped"].toArray();
    ASSERT_EQ(skipped.size(), 2) << out;
    EXPECT_EQ(skipped[0].toObject()["reason"].toString().toStdString(),
              "cannot open COM2 (/dev/ttyS1) at 43000 bit/s 8N1: permission denied");
    EXPECT_EQ(skipped[1].toObject()["reason"].toString().toStdString(),
              "cannot open COM3 (/dev/ttyUSB0) at 43000 bit/s 8N1: the device takes no rate of "
              "43000 bit/s");
    const QJsonArray found = result["found"].toArray();
    ASSERT_EQ(found.size(), 1) << out;
    EXPECT_EQ(found[0].toObject()["baud"].toInt(), 19200);
    EXPECT_EQ(std::count_if(bank.attempts().begin(),
                            bank.attempts().end(),
                            [](const auto &attempt) { return attempt.first == "/dev/ttyS1"; }),
              1);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

TEST_F(Scan, ProbesEveryStationAskedFor)
{
    ASSERT_EQ(run({"scan", "--port", kDevice, "--bauds", "19200", "--stations", "1-3", "--json"}),
              0);
    const QJsonArray found = jsonOf(out)["found"].toArray();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].toObject()["station"].toInt(), 1);
    EXPECT_EQ(found[0].toObject()["baud"].toInt(), 19200);
    EXPECT_EQ(found[0].toObject()["module-baud"].toInt(), 9600);
    std::vector<int> probed;
    for (const ByteArray &sent : requests) {
        if (sent == request(sent[0], test::pdu::readRequest(reg::ProbeFirst, reg::ProbeCount)))
            probed.push_back(sent[0]);
    }
    EXPECT_EQ(probed, (std::vector<int>{1, 2, 3}));
}

TEST_F(Scan, CountsAModuleOnceWhereverItAnswered)
{
    preset(reg::BaudCode, 6);
    ASSERT_EQ(run({"scan", "--port", kDevice, "--bauds", "19200", "--stations", "0-2"}), 0);
    EXPECT_EQ(out, "/dev/ttyUSB0 19200   station 1 (answered at station 0), set to 19200 bit/s\n");
}

TEST_F(Scan, WithoutAnAnswerExitsThree)
{
    EXPECT_EQ(run({"scan", "--ports", "1", "--bauds", "9600"}), 3);
    EXPECT_NE(err.find("no module answered"), std::string::npos);
    EXPECT_EQ(out, "");
}

TEST_F(Scan, WhereNoPortOpensItSaysSo)
{
    EXPECT_EQ(run({"scan", "--ports", "2,9", "--bauds", "9600"}), 6);
    EXPECT_NE(err.find("no port could be opened"), std::string::npos) << err;
    EXPECT_EQ(run({"scan", "--ports", "2,9", "--json"}), 6);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one document: " << out;
    EXPECT_EQ(jsonOf(out)["error"].toObject()["exit"].toInt(), 6) << out;
}

TEST_F(Scan, ThroughAGatewayEveryStationOnce)
{
    const std::string gateway = "tcp://10.0.0.5:502";
    bank.add(gateway, modulePeer(module));
    ASSERT_EQ(run({"scan", "--port", "tcp://10.0.0.5", "--stations", "0-3"}), 0) << err;
    EXPECT_EQ(out,
              "tcp://10.0.0.5 tcp://10.0.0.5:502  station 1 (answered at station 0), set to "
              "9600 bit/s\n");
    ASSERT_EQ(bank.opened().size(), 1u) << "no rates to try";
}

TEST_F(Scan, ShowsProgressOnATerminal)
{
    errIsTerminal = true;
    ASSERT_EQ(run({"scan", "--ports", "3", "--bauds", "19200"}), 0);
    EXPECT_NE(err.find("\r\033[Kscanning COM3 19200 bit/s station 0  (1/1, 0 found)"), std::string::npos)
        << err;
    EXPECT_EQ(err.substr(err.size() - 4), "\r\033[K") << "the line is cleared at the end";
}

TEST_F(Scan, StopsWhenAskedAndSaysSo)
{
    stopRequested = true;
    EXPECT_EQ(run({"scan"}), 130);
    EXPECT_TRUE(requests.empty());
    EXPECT_NE(err.find("tqm7205ctl: scan stopped after 0 of its 128 probes; no module answered so "
                       "far"),
              std::string::npos)
        << err;

    // Ctrl-C once the module answered at station 1, before station 2 is asked.
    stopRequested = false;
    bank.duringExchange = [this] { stopRequested = bank.sent().back().station == 1; };
    for (const bool json : {false, true}) {
        Words words{"scan", "--port", kDevice, "--bauds", "19200", "--stations", "1-3"};
        if (json)
            words.push_back("--json");
        EXPECT_EQ(run(words), 130);
        EXPECT_NE(err.find("scan stopped after 1 of its 3 probes; the modules found so far are "
                           "listed"),
                  std::string::npos)
            << err;
        if (json) {
            EXPECT_FALSE(jsonOf(out)["complete"].toBool()) << out;
        } else {
            EXPECT_EQ(out, "/dev/ttyUSB0 19200   station 1\n");
        }
        stopRequested = false;
    }
}

// --- log --------------------------------------------------------------------------------

TEST_F(Tool, LogWritesRowsOnScheduleIntoTheCsv)
{
    const std::string csv = path("log.csv");
    ASSERT_EQ(run(onPort({"log", "--interval", "1s", "--count", "3", "--csv", csv})), 0) << err;
    // The manual clock's wall time starts at 13:00:00 UTC; rows keep to the second.
    const std::string values = "21.5,-0.5,,0.0,100.0,-40.0,25.1,30.9,18.0,-0.1,error CH3\n";
    EXPECT_EQ(readFile(csv),
              "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,CH9,CH10,status\n"
              "2024-05-01T13:00:00.000+00:00,"
                  + values + "2024-05-01T13:00:01.000+00:00," + values
                  + "2024-05-01T13:00:02.000+00:00," + values);
    EXPECT_EQ(out, "") << "the rows went into the CSV, and nowhere else";
}

// The module's peer, failing the `nth` exchange and those after it with `fault`.
test::Peer failingFrom(test::Peer module, int nth, Fault fault, int *exchanges)
{
    return [=](std::uint8_t station,
               const ByteArray &pdu,
               const LineOptions &line) -> Result<ByteArray> {
        if (++*exchanges >= nth)
            return fault;
        return module(station, pdu, line);
    };
}

TEST_F(Tool, LogFlagsAFailedReadingAndGoesOn)
{
    int reads = 0;
    bank.add(kDevice, [&](std::uint8_t station, const ByteArray &pdu, const LineOptions &line) {
        return ++reads == 2 ? Result<ByteArray>(Fault{FaultKind::Timeout, "no answer"})
                            : modulePeer(module)(station, pdu, line);
    });
    const std::string csv = path("gap.csv");
    ASSERT_EQ(run(onPort({"log", "--count", "3", "--retries", "0", "--csv", csv})), 0);
    const std::string text = readFile(csv);
    EXPECT_NE(text.find("2024-05-01T13:00:01.000+00:00,,,,,,,,,,,no answer\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("2024-05-01T13:00:02.000+00:00,21.5,"), std::string::npos) << text;
}

// The line grows noisy while the station fails: said once, and the rows say so.
TEST_F(Tool, LogSaysWhenTheLineIsNoisyAndMarksItsRows)
{
    const Fault faults[] = {{FaultKind::BadCrc, "answer with a bad CRC: 01 03"},
                            {FaultKind::Noise, "the line is noisy (40 bytes came in 1.05 s)"},
                            {FaultKind::Noise, "the line is noisy (35 bytes came in 1.05 s)"}};
    int reads = 0;
    bank.add(kDevice, [&](std::uint8_t station, const ByteArray &pdu, const LineOptions &line) {
        const int read = reads++;
        return read < 3 ? Result<ByteArray>(faults[read]) : modulePeer(module)(station, pdu, line);
    });
    const std::string csv = path("noisy.csv");
    ASSERT_EQ(run(onPort({"log", "--count", "4", "--retries", "0", "--csv", csv})), 0) << err;
    const std::vector<std::string> statuses = csvStatuses(csv);
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"bad CRC", "noisy line", "noisy line", "error CH3"}));
    EXPECT_EQ(err,
              "2024-05-01T13:00:00.002+00:00 tqm7205ctl: station 1: answer with a bad CRC: 01 03; "
              "its rows say \"bad CRC\" until it answers again\n"
              "2024-05-01T13:00:01.002+00:00 tqm7205ctl: station 1: the line is noisy (40 bytes "
              "came in 1.05 s); its rows say \"noisy line\" until it answers again\n"
              "2024-05-01T13:00:03.002+00:00 tqm7205ctl: station 1 answers again after 3 failed "
              "readings\n");
}

TEST_F(Tool, LogEndsCleanlyWhenInterrupted)
{
    int reads = 0;
    bank.add(kDevice, [&](std::uint8_t station, const ByteArray &pdu, const LineOptions &line) {
        if (++reads == 2)
            stopRequested = true; // Ctrl-C while the second row is read
        return modulePeer(module)(station, pdu, line);
    });
    const std::string csv = path("stopped.csv");
    ASSERT_EQ(run(onPort({"log", "--interval", "10s", "--csv", csv})), 0);
    const std::string text = readFile(csv);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << "header and two whole rows";
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(Tool, LogWhoseDeviceVanishesSaysSoAndFails)
{
    int exchanges = 0;
    const Fault gone{FaultKind::LineFailed, "the line failed while waiting for the answer: EIO"};
    bank.add(kDevice, failingFrom(modulePeer(module), 6, gone, &exchanges));
    const std::string csv = path("vanished.csv");
    EXPECT_EQ(run(onPort({"log", "--count", "100", "--interval", "0", "--csv", csv})), 9);
    EXPECT_NE(err.find("tqm7205ctl: log ended after 6 rows: the line failed"), std::string::npos)
        << err;
    EXPECT_NE(readFile(csv).find(",line failed\n"), std::string::npos);

    exchanges = 0;
    EXPECT_EQ(run(onPort({"log", "--count", "100", "--interval", "0", "--json"})), 9);
    std::string last = out.substr(0, out.size() - 1);
    last = last.substr(last.rfind('\n') + 1);
    EXPECT_EQ(jsonOf(last)["error"].toObject()["kind"].toString(), "line") << out;
    // One exchange of the six read the identity that the JSON rows give.
    EXPECT_NE(err.find("log ended after 5 rows"), std::string::npos) << "on stderr too";
}

TEST_F(Tool, LogInJsonIsOneObjectARow)
{
    ASSERT_EQ(run(onPort({"log", "--count", "2", "--interval", "0", "--json"})), 0);
    std::istringstream lines(out);
    std::string line;
    int rows = 0;
    while (std::getline(lines, line)) {
        const QJsonObject row = jsonOf(line);
        EXPECT_EQ(row["status"].toString(), "error CH3");
        EXPECT_TRUE(row["temps"].toArray()[2].isNull());
        EXPECT_EQ(row["temps"].toArray()[0].toDouble(), 21.5);
        EXPECT_TRUE(row["time"].toString().startsWith("2024-05-01T13:00:00"));
        ++rows;
    }
    EXPECT_EQ(rows, 2);
}

TEST_F(Tool, LogWithoutASingleReadingFails)
{
    EXPECT_EQ(run(onPort({"log", "--count", "2", "--station", "4", "--timeout", "50ms"})), 3);
    EXPECT_NE(out.find("no answer"), std::string::npos);
    EXPECT_EQ(run(onPort({"log", "--count", "1", "--csv", path("no/such/dir.csv")})), 10);
}

struct CsvCase
{
    const char *name;
    std::optional<std::string> before; // nothing: no file yet
    int exitCode;
    std::function<std::string(const std::string &row)> after;
};

void PrintTo(const CsvCase &row, std::ostream *out)
{
    *out << row.name;
}

class CsvFileRules : public Tool, public ::testing::WithParamInterface<CsvCase>
{};

const std::string kHeader = "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,CH9,CH10,status\n";
const std::string kYesterday = "2024-04-30T13:00:00.000+00:00,1.0,,,,,,,,,,ok\n";

TEST_P(CsvFileRules, AppendWhereTheHeaderMatchesAndNowhereElse)
{
    const std::string csv = path("hall.csv");
    if (GetParam().before)
        writeFile(csv, *GetParam().before);
    EXPECT_EQ(run(onPort({"log", "--count", "1", "--csv", csv})), GetParam().exitCode) << err;
    const std::string row = "2024-05-01T13:00:00.000+00:00,21.5,-0.5,,0.0,100.0,-40.0,25.1,30.9,18."
                            "0,-0.1,error CH3\n";
    EXPECT_EQ(readFile(csv), GetParam().after(row));
    if (GetParam().exitCode != 0) {
        EXPECT_TRUE(bank.opened().empty()) << "refused before the port was opened";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    CsvFileRules,
    ::testing::Values(
        CsvCase{"newFile", std::nullopt, 0, [](const std::string &row) { return kHeader + row; }},
        CsvCase{"emptyFile", "", 0, [](const std::string &row) { return kHeader + row; }},
        CsvCase{"sameHeader",
                kHeader + kYesterday,
                0,
                [](const std::string &row) { return kHeader + kYesterday + row; }},
        CsvCase{"savedByASpreadsheet", // a UTF-8 mark, CRLF
                "\xEF\xBB\xBF" + kHeader.substr(0, kHeader.size() - 1) + "\r\n",
                0,
                [](const std::string &row) {
                    return "\xEF\xBB\xBF" + kHeader.substr(0, kHeader.size() - 1) + "\r\n" + row;
                }},
        CsvCase{"lastRowCutShort",
                kHeader + "2024-04-30T13:00:00.000+00:00,1.",
                0,
                [](const std::string &row) {
                    return kHeader + "2024-04-30T13:00:00.000+00:00,1.\n" + row;
                }},
        CsvCase{"otherHeader",
                "date,value\n2024-04-30,1\n",
                10,
                [](const std::string &) { return std::string("date,value\n2024-04-30,1\n"); }}),
    [](const auto &info) { return std::string(info.param.name); });

// logrotate's copytruncate empties the file under the log: the next row comes with
// the header again, so that the file stays a log the next start can continue.
TEST_F(Tool, ACsvFileEmptiedUnderTheLogGetsItsHeaderAgain)
{
    const std::string csv = path("rotated.csv");
    int sleeps = 0;
    clock.whileAsleep = [&] {
        if (++sleeps == 2)
            std::filesystem::resize_file(csv, 0);
    };
    ASSERT_EQ(run(onPort({"log", "--count", "3", "--csv", csv})), 0) << err;
    EXPECT_EQ(readFile(csv),
              kHeader
                  + "2024-05-01T13:00:02.000+00:00,21.5,-0.5,,0.0,100.0,-40.0,25.1,30.9,18.0,-0.1,"
                    "error CH3\n");
    ASSERT_EQ(run(onPort({"log", "--count", "1", "--csv", csv})), 0) << "it goes on, " << err;
}

// What happens to the log's CSV under the logger between its second and third rows.
struct CsvTurn
{
    const char *name;
    std::function<void(const std::string &csv, const std::string &elsewhere)> turn;
    bool rowsBeforeElsewhere; // the rows before are left in `elsewhere`
    bool said;                // stderr says the file was left for the path
};

void PrintTo(const CsvTurn &row, std::ostream *out)
{
    *out << row.name;
}

class CsvFileTurns : public Tool, public ::testing::WithParamInterface<CsvTurn>
{};

TEST_P(CsvFileTurns, RowsGoOnInTheFileAtThePath)
{
    const CsvTurn &turn = GetParam();
    const std::string csv = path("hall.csv");
    const std::string elsewhere = path("hall.csv.1");
    const auto rowAt = [](int second) {
        return "2024-05-01T13:00:0" + std::to_string(second)
               + ".000+00:00,21.5,-0.5,,0.0,100.0,-40.0,25.1,30.9,18.0,-0.1,error CH3\n";
    };
    int sleeps = 0;
    clock.whileAsleep = [&] {
        if (++sleeps == 2)
            turn.turn(csv, elsewhere);
    };
    ASSERT_EQ(run(onPort({"log", "--count", "4", "--csv", csv})), 0) << err;
    EXPECT_EQ(readFile(csv), kHeader + rowAt(2) + rowAt(3));
    if (turn.rowsBeforeElsewhere) {
        EXPECT_EQ(readFile(elsewhere), kHeader + rowAt(0) + rowAt(1));
    }
    const std::string note = csv
                             + " was moved or removed: the rows go on in the file at that "
                               "path, from this one on\n";
    const auto notes = std::count_if(err.begin(), err.end(), [](char c) { return c == '\n'; });
    EXPECT_EQ(err.find(note) != std::string::npos, turn.said) << err;
    EXPECT_EQ(notes, turn.said ? 1 : 0) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    CsvFileTurns,
    ::testing::Values(CsvTurn{"removed",
                              [](const std::string &csv, const std::string &) {
                                  ASSERT_TRUE(std::filesystem::remove(csv));
                              },
                              false,
                              true},
                      CsvTurn{"movedAndANewFileMade", // logrotate's create
                              [](const std::string &csv, const std::string &elsewhere) {
                                  std::filesystem::rename(csv, elsewhere);
                                  writeFile(csv, "");
                              },
                              true,
                              true},
                      CsvTurn{"movedAndNothingMade",
                              [](const std::string &csv, const std::string &elsewhere) {
                                  std::filesystem::rename(csv, elsewhere);
                              },
                              true,
                              true},
                      CsvTurn{"copiedAndEmptied", // logrotate's copytruncate
                              [](const std::string &csv, const std::string &elsewhere) {
                                  std::filesystem::copy_file(csv, elsewhere);
                                  std::filesystem::resize_file(csv, 0);
                              },
                              true,
                              false}),
    [](const auto &info) { return std::string(info.param.name); });

// Where the path cannot be opened again the log ends as on any failed write.
TEST_F(Tool, ACsvFileRemovedWithItsFolderEndsTheLog)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("hall"));
    const std::string csv = path("hall/readings.csv");
    int sleeps = 0;
    clock.whileAsleep = [&] {
        if (++sleeps == 2)
            std::filesystem::remove_all(path("hall"));
    };
    EXPECT_EQ(run(onPort({"log", "--count", "4", "--csv", csv})), 10);
    EXPECT_NE(err.find("cannot write " + csv + ": No such file or directory"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("moved or removed"), std::string::npos) << err;
    EXPECT_EQ(requests.size(), 3u) << "the log ended at the row it could not write";
}

// The port itself given as an output would take the rows onto the line, whatever
// name or link it is given by.
TEST_F(Tool, AnOutputThatIsThePortIsRefused)
{
    const std::string line = path("line");
    writeFile(line, "");
    bank.add(line, modulePeer(module));
    ASSERT_TRUE(QFile::link(QString::fromStdString(line), dir.filePath("rows.csv")));
    for (const char *output : {"--csv", "--prom"}) {
        EXPECT_EQ(run({"log", "--port", line, "--count", "1", output, path("rows.csv")}), 2)
            << output;
        EXPECT_NE(err.find(std::string(output) + ' ' + path("rows.csv") + " is the port"),
                  std::string::npos)
            << err;
    }
    EXPECT_TRUE(bank.opened().empty());
    EXPECT_EQ(readFile(line), "") << "nothing went onto the line";
}

// A reader of the file while the log runs sees every row written so far: each is
// flushed as it comes, so that a logger that is killed loses none.
TEST_F(Tool, EachCsvRowIsInTheFileAsSoonAsItIsWritten)
{
    const std::string csv = path("live.csv");
    std::vector<std::string> seen;
    bank.duringExchange = [&] { seen.push_back(readFile(csv)); };
    ASSERT_EQ(run(onPort({"log", "--count", "3", "--interval", "0", "--csv", csv})), 0) << err;
    ASSERT_EQ(seen.size(), 3u);
    for (std::size_t rows = 0; rows < seen.size(); ++rows)
        EXPECT_EQ(std::count(seen[rows].begin(), seen[rows].end(), '\n'), 1 + rows) << seen[rows];
}

// --- output that is lost is a failure ----------------------------------------------------

TEST_F(Tool, LostOutputExitsTen)
{
    FullBuffer full;
    std::ostream stdoutOnAFullDisk(&full);
    for (const Words &words : {onPort({"read", "temps"}),
                               onPort({"dump"}),
                               Words{"ports"},
                               onPort({"log", "--count", "3"}),
                               onPort({"read", "id", "--json"})}) {
        requests.clear();
        EXPECT_EQ(run(words, &stdoutOnAFullDisk), 10) << words[0];
        EXPECT_NE(err.find("cannot write to standard output"), std::string::npos) << err;
    }
    EXPECT_LE(requests.size(), 1u) << "log stopped at the first row it could not write";

    EXPECT_EQ(run(onPort({"log", "--count", "3", "--csv", "/dev/full"})), 10);
    EXPECT_NE(err.find("cannot write /dev/full"), std::string::npos) << err;
}

// A remark that stderr did not take is lost output: the command's work is done, and
// a command that did fail keeps its own code.
TEST_F(Tool, LostRemarksExitTenAfterTheWork)
{
    const auto runWithStderrOnAFullDisk = [this](const Words &words) {
        FullBuffer full;
        std::ostream stderrOnAFullDisk(&full);
        return run(words, nullptr, &stderrOnAFullDisk);
    };
    EXPECT_EQ(runWithStderrOnAFullDisk(onPort({"write", "parity", "even"})), 10);
    EXPECT_EQ(out, "parity = even, read back\n");
    EXPECT_EQ(module.stored().line.parityCode, 2) << "written all the same";
    EXPECT_EQ(runWithStderrOnAFullDisk(onPort({"read", "temps"})), 0)
        << "nothing to say, nothing lost";
    EXPECT_EQ(runWithStderrOnAFullDisk(onPort({"read", "temps", "--station", "9"})), 3);
}

TEST_F(Tool, GatewaysAreReachedLikePorts)
{
    bank.add("tcp://192.0.2.7:1502", modulePeer(module));
    ASSERT_EQ(run({"read", "station", "--port", "tcp://192.0.2.7:1502", "--station", "0"}), 0)
        << err;
    EXPECT_EQ(out, "1\n");
    EXPECT_EQ(requests.back()[0], 0) << "the station is the unit id";
}

// --- log of a bus ------------------------------------------------------------------------

// Modules at stations 1, 2 and 5: CH1 reads the station in degrees, the others 20.0;
// station 5 has CH3 open; the identity is 100 plus the station.
std::vector<sim::ModuleSetup> busSetups()
{
    std::vector<sim::ModuleSetup> setups;
    for (const std::uint8_t station : {1, 2, 5}) {
        sim::ModuleSetup setup;
        setup.station = station;
        setup.identity = static_cast<std::uint16_t>(100 + station);
        setup.pinnedTenths.fill(200);
        setup.pinnedTenths[0] = static_cast<std::int16_t>(station * 10);
        setup.openCircuit[2] = station == 5;
        setups.push_back(setup);
    }
    return setups;
}

class Bus : public Tool
{
public:
    void SetUp() override
    {
        Tool::SetUp();
        bank.add(kDevice, busPeer());
    }

    // The far end: the modules of the bus; a station may be told to keep quiet.
    test::Peer busPeer()
    {
        return [this](std::uint8_t station,
                      const ByteArray &pdu,
                      const LineOptions &) -> Result<ByteArray> {
            requests.push_back(request(station, pdu));
            const auto outcome = bus.handle(AppendCRC(request(station, pdu)), modelTimeMs());
            if (outcome.answers.size() != 1 || quiet.count(station))
                return Fault{FaultKind::Timeout,
                             "no answer from station " + std::to_string(station)};
            const ByteArray &answer = outcome.answers.front();
            return ByteArray(answer.begin() + 1, answer.end() - 2);
        };
    }
    // The identity reads sent to each station.
    std::map<int, int> identityReads() const
    {
        std::map<int, int> reads;
        for (const ByteArray &sent : requests) {
            if (sent[1] == modbus::ReadHoldingRegisters && sent[3] == reg::IdentityNumber)
                ++reads[sent[0]];
        }
        return reads;
    }

    sim::ModuleBus bus{busSetups()};
    std::set<int> quiet;
};

// A row of busSetups() in the CSV of a bus.
std::string busRow(const char *time, int station)
{
    std::string row = std::string(time) + ',' + std::to_string(station) + ','
                      + std::to_string(station) + ".0";
    for (int channel = 2; channel <= reg::ChannelCount; ++channel)
        row += station == 5 && channel == 3 ? "," : ",20.0";
    return row + (station == 5 ? ",error CH3\n" : ",ok\n");
}

TEST_F(Bus, LogReadsEveryStationInTurnAndEveryRowNamesIt)
{
    const std::string csv = path("bus.csv");
    ASSERT_EQ(run(onPort({"log", "--stations", "1,2,5", "--count", "2", "--csv", csv})), 0) << err;
    EXPECT_EQ(readFile(csv),
              "time,station,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,CH9,CH10,status\n"
                  + busRow("2024-05-01T13:00:00.000+00:00", 1)
                  + busRow("2024-05-01T13:00:00.002+00:00", 2)
                  + busRow("2024-05-01T13:00:00.004+00:00", 5)
                  + busRow("2024-05-01T13:00:01.000+00:00", 1)
                  + busRow("2024-05-01T13:00:01.002+00:00", 2)
                  + busRow("2024-05-01T13:00:01.004+00:00", 5));
    EXPECT_EQ(out, "") << "the rows went into the CSV, and nowhere else";
    EXPECT_EQ(err, "");
    EXPECT_TRUE(identityReads().empty()) << "no output names the module";

    ASSERT_EQ(run(onPort({"log", "--stations", "1,2,5", "--count", "2"})), 0) << err;
    EXPECT_NE(out.find("time                           station  CH1"), std::string::npos) << out;
    EXPECT_NE(out.find("  5        5.0    20.0   error"), std::string::npos) << out;

    ASSERT_EQ(run(onPort({"log", "--stations", "5,1", "--count", "1", "--json"})), 0);
    std::istringstream lines(out);
    std::string line;
    std::vector<int> stations;
    while (std::getline(lines, line))
        stations.push_back(jsonOf(line)["station"].toInt());
    EXPECT_EQ(stations, (std::vector<int>{5, 1})) << "in the order given";
}

TEST_F(Bus, AStationThatStopsAnsweringIsMarkedAndSaidOnceWhileTheOthersGoOn)
{
    int round = 0;
    bank.duringExchange = [&] {
        if (requests.size() % 3 == 0) // a round starts
            ++round;
        quiet = round == 2 || round == 3 ? std::set<int>{2} : std::set<int>{};
    };
    const std::string csv = path("gap.csv");
    ASSERT_EQ(run(onPort(
                  {"log", "--stations", "1,2,5", "--count", "4", "--retries", "0", "--csv", csv})),
              0)
        << err;
    const std::string text = readFile(csv);
    EXPECT_NE(text.find("2024-05-01T13:00:01.002+00:00,2,,,,,,,,,,,no answer\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("2024-05-01T13:00:02.002+00:00,2,,,,,,,,,,,no answer\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find(busRow("2024-05-01T13:00:02.502+00:00", 5)), std::string::npos)
        << "the others go on, after the timeout\n" + text;
    EXPECT_NE(text.find(busRow("2024-05-01T13:00:03.002+00:00", 2)), std::string::npos) << text;
    EXPECT_EQ(err,
              "2024-05-01T13:00:01.502+00:00 tqm7205ctl: station 2: no answer from station 2; its "
              "rows say \"no answer\" until it answers again\n"
              "2024-05-01T13:00:03.004+00:00 tqm7205ctl: station 2 answers again after 2 failed "
              "readings\n");
}

// Station 1 answers on the bus: neither apply nor write moves station 5 there, and
// nothing is written, unless --force says so.
TEST_F(Bus, AModuleIsNotMovedOntoAStationInUse)
{
    writeFile(path("one.ini"), "[module]\nstation = 1\ntype = pt1000\n");
    const Words refused[] = {onPort({"apply", path("one.ini"), "--station", "5"}),
                             onPort({"write", "station", "1", "--station", "5"}),
                             onPort({"write", "station", "2", "--station", "1", "--json"})};
    for (const Words &words : refused) {
        requests.clear();
        EXPECT_EQ(run(words), 12) << words[0];
        EXPECT_TRUE(writesSent().empty()) << words[0];
        EXPECT_NE((err + out).find("answers already: the module would share its address with "
                                   "another; nothing was written"),
                  std::string::npos)
            << err << out;
    }
    EXPECT_EQ(jsonOf(out)["error"].toObject()["kind"].toString(), "station-in-use");

    ASSERT_EQ(run(onPort({"write", "station", "7", "--station", "5"})), 0) << "7 is free: " << err;
    ASSERT_EQ(run(onPort({"write", "station", "7", "--station", "7"})), 0) << "its own: " << err;
    ASSERT_EQ(run(onPort({"apply", path("one.ini"), "--station", "7", "--force", "--no-verify"})), 0)
        << err;
    EXPECT_EQ(writesSent().back(),
              request(7, test::pdu::writeSingleRequest(reg::StationAddress, 1)));
}

// The line is noisy where the new station is asked: that says nothing of the station,
// and the move fails as the noise does (exit 7), not as a station in use (12).
TEST_F(Bus, ANoisyLineAtTheNewStationIsNoStationInUse)
{
    const test::Peer modules = busPeer();
    bank.add(kDevice,
             [modules](std::uint8_t station,
                       const ByteArray &pdu,
                       const LineOptions &line) -> Result<ByteArray> {
                 if (station == 7)
                     return Fault{FaultKind::Noise,
                                  "the line is noisy (9 bytes came in 40 ms when it should have "
                                  "been quiet): no answer from station 7 within 500 ms"};
                 return modules(station, pdu, line);
             });
    writeFile(path("seven.ini"), "[module]\nstation = 7\n");
    const Words moves[] = {onPort({"write", "station", "7", "--station", "5"}),
                           onPort({"apply", path("seven.ini"), "--station", "5"})};
    for (const Words &words : moves) {
        requests.clear();
        EXPECT_EQ(run(words), 7) << words[0];
        EXPECT_TRUE(writesSent().empty()) << words[0];
        EXPECT_NE(err.find("the line is noisy (9 bytes"), std::string::npos) << err;
        EXPECT_EQ(err.find("answers already"), std::string::npos) << err;
    }
}

// A gateway's exceptions 0A (no path to the target) and 0B (the target did not
// respond) say that nobody answers at a station: the same to every command.
class GatewayNoTarget : public Tool, public ::testing::WithParamInterface<std::uint8_t>
{
protected:
    void SetUp() override
    {
        Tool::SetUp();
        bank.add(kDevice,
                 [this](std::uint8_t station, const ByteArray &pdu, const LineOptions &line) {
                     if (station == 9)
                         return Result<ByteArray>(
                             ByteArray{static_cast<std::uint8_t>(pdu[0] | modbus::ExceptionFlag),
                                       GetParam()});
                     return modulePeer(module)(station, pdu, line);
                 });
    }
};

TEST_P(GatewayNoTarget, IsNobodyThere)
{
    EXPECT_EQ(run(onPort({"log", "--station", "9", "--count", "1", "--retries", "3"})), 5);
    EXPECT_EQ(bank.sent().size(), 1u) << "the gateway has waited already";
    EXPECT_NE(out.find(" no answer\n"), std::string::npos) << out;
    EXPECT_NE(err.find("its rows say \"no answer\""), std::string::npos) << err;

    EXPECT_EQ(run(onPort({"read", "all", "--station", "9"})), 5);
    EXPECT_EQ(bank.sent().size(), 2u) << "not asked register by register";

    EXPECT_EQ(run(onPort({"write", "station", "9", "--no-verify"})), 0) << err;
    EXPECT_EQ(module.stored().station, 9);
}

INSTANTIATE_TEST_SUITE_P(Exceptions,
                         GatewayNoTarget,
                         ::testing::Values(modbus::GatewayPathUnavailable,
                                           modbus::GatewayTargetFailed));

struct InterruptedCase
{
    const char *name;
    Words words;
    int exitCode;
    long rows; // in the CSV
    std::string said;
};

void PrintTo(const InterruptedCase &row, std::ostream *out)
{
    *out << row.name;
}

class Interrupted : public Bus, public ::testing::WithParamInterface<InterruptedCase>
{};

// Ctrl-C while station 2 keeps quiet in the first round.
TEST_P(Interrupted, ALogCutShortSaysWhatItDidNotRead)
{
    quiet = {2};
    bank.duringExchange = [this] {
        stopRequested = stopRequested || bank.sent().back().station == 2;
    };
    const std::string csv = path("cut.csv");
    Words words = onPort(GetParam().words);
    words.insert(words.end(), {"--csv", csv});
    EXPECT_EQ(run(words), GetParam().exitCode) << err;
    const std::string text = readFile(csv);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') - 1, GetParam().rows) << text;
    EXPECT_NE(err.find(GetParam().said), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    Interrupted,
    ::testing::Values(
        InterruptedCase{"firstReadingOfASilentStation",
                        {"log", "--station", "2"},
                        130,
                        0,
                        "tqm7205ctl: stopped before trying again after: no answer from station 2"},
        InterruptedCase{"afterAFailedReading",
                        {"log", "--station", "2", "--retries", "0"},
                        3,
                        1,
                        "tqm7205ctl: no answer from station 2"},
        InterruptedCase{"roundOfABus",
                        {"log", "--stations", "1,2,5"},
                        0,
                        1,
                        "tqm7205ctl: stopped in the middle of a round: no row of stations 2, 5\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// The machine woke the log 0.5 s after the mark; its reading took 0.6 s more.
TEST_F(Tool, ALateRoundIsMeasuredFromItsMark)
{
    clock.whileAsleep = [this] { clock.advance(500ms); };
    EXPECT_EQ(run(onPort(
                  {"log", "--station", "9", "--timeout", "600ms", "--retries", "0", "--count", "2"})),
              3);
    EXPECT_NE(err.find("tqm7205ctl: a reading took 1.1 s, longer than the interval of 1 s"),
              std::string::npos)
        << err;
}

// The gateway reboots from 2.5 s to 5.5 s: the log tries again at once, then 1 s and
// 2 s later, between the rows as well as at them, and goes on with the rows of the
// time between marked as failed. It is back with the first reading through it.
TEST_F(Tool, ALogThroughAGatewayThatIsLostReconnectsOnItsOwnSchedule)
{
    const std::string gateway = "tcp://10.0.0.5:502";
    const SteadyTime start = clock.now();
    const auto down = [&] { return clock.now() - start >= 2500ms && clock.now() - start < 5500ms; };
    bank.add(gateway, [&](std::uint8_t station, const ByteArray &pdu, const LineOptions &line) {
        if (down())
            return Result<ByteArray>(
                Fault{FaultKind::LineFailed, "the gateway closed the connection"});
        return modulePeer(module)(station, pdu, line);
    });
    clock.whileAsleep = [&] { bank.far(gateway).openError = down() ? "Connection refused" : ""; };
    const std::string csv = path("gateway.csv");
    ASSERT_EQ(
        run({"log", "--port", "tcp://10.0.0.5", "--count", "10", "--retries", "0", "--csv", csv}), 0)
        << err;
    const std::vector<std::string> statuses = csvStatuses(csv);
    const std::string ok = "error CH3"; // the module's CH3 is open
    const std::string failed = "line failed";
    EXPECT_EQ(statuses,
              (std::vector<std::string>{ok, ok, ok, failed, failed, failed, failed, ok, ok, ok}));
    std::vector<Micros> attempts;
    for (const auto &[device, at] : bank.attempts())
        attempts.push_back(std::chrono::duration_cast<Micros>(at - start));
    // Connected at the start; lost in the row at 3 s, which takes an exchange's time.
    const Micros lost = 3s + test::LineBank::kExchangeTime;
    EXPECT_EQ(attempts, (std::vector<Micros>{0s, lost, lost + 1s, lost + 3s}));
    EXPECT_EQ(err,
              "2024-05-01T13:00:03.002+00:00 tqm7205ctl: lost the connection to "
              "tcp://10.0.0.5:502: the gateway closed the connection; reconnecting, and the rows "
              "say \"line failed\" until it is back\n"
              "2024-05-01T13:00:07.002+00:00 tqm7205ctl: the connection to tcp://10.0.0.5:502 is "
              "back after 4 failed rows\n");
}

// A gateway lost in the first of two rounds ten seconds apart refuses until 2.5 s,
// and the second round reads it.
TEST_F(Tool, ALostGatewayIsReconnectedToWhileTheLogWaits)
{
    const std::string gateway = "tcp://10.0.0.5:502";
    const SteadyTime start = clock.now();
    bool closed = false;
    bank.add(gateway, [&](std::uint8_t station, const ByteArray &pdu, const LineOptions &line) {
        if (!closed) {
            closed = true;
            bank.far(gateway).openError = "Connection refused";
            return Result<ByteArray>(
                Fault{FaultKind::LineFailed, "the gateway closed the connection"});
        }
        return modulePeer(module)(station, pdu, line);
    });
    clock.whileAsleep = [&] {
        if (clock.now() - start >= 2500ms)
            bank.far(gateway).openError.clear();
    };
    ASSERT_EQ(run({"log",
                   "--port",
                   "tcp://10.0.0.5",
                   "--count",
                   "2",
                   "--interval",
                   "10s",
                   "--retries",
                   "0"}),
              0)
        << err;
    ASSERT_EQ(bank.attempts().size(), 4u)
        << "at the start, at once, after 1 s (refused), after 2 s";
    EXPECT_EQ(bank.attempts()[3].second - start, 3s + test::LineBank::kExchangeTime);
    EXPECT_NE(err.find("13:00:10.002+00:00 tqm7205ctl: the connection to tcp://10.0.0.5:502 is "
                       "back after 1 failed row"),
              std::string::npos)
        << err;
}

// From 2.5 s to 9.5 s the gateway takes each connection and closes it at the first
// request: it is not back until a reading goes through, and is tried again at once,
// then 1 s, 2 s and 4 s later rather than at every row.
TEST_F(Tool, AGatewayThatClosesEveryConnectionIsTriedAgainLessAndLessOften)
{
    const std::string gateway = "tcp://10.0.0.5:502";
    const SteadyTime start = clock.now();
    bank.add(gateway, [&](std::uint8_t station, const ByteArray &pdu, const LineOptions &line) {
        const Micros since = std::chrono::duration_cast<Micros>(clock.now() - start);
        if (since >= 2500ms && since < 9500ms)
            return Result<ByteArray>(
                Fault{FaultKind::LineFailed, "the gateway closed the connection"});
        return modulePeer(module)(station, pdu, line);
    });
    const std::string csv = path("flapping.csv");
    ASSERT_EQ(
        run({"log", "--port", "tcp://10.0.0.5", "--count", "15", "--retries", "0", "--csv", csv}), 0)
        << err;
    std::vector<Micros> attempts;
    for (const auto &[device, at] : bank.attempts())
        attempts.push_back(std::chrono::duration_cast<Micros>(at - start));
    const Micros exchange = test::LineBank::kExchangeTime;
    EXPECT_EQ(attempts,
              (std::vector<Micros>{0s, 3s + exchange, 5s + exchange, 8s + exchange, 13s + exchange}));
    const std::vector<std::string> statuses = csvStatuses(csv);
    ASSERT_EQ(statuses.size(), 15u);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "line failed"), 11) << err;
    EXPECT_EQ(err,
              "2024-05-01T13:00:03.002+00:00 tqm7205ctl: lost the connection to "
              "tcp://10.0.0.5:502: the gateway closed the connection; reconnecting, and the rows "
              "say \"line failed\" until it is back\n"
              "2024-05-01T13:00:14.002+00:00 tqm7205ctl: the connection to tcp://10.0.0.5:502 is "
              "back after 11 failed rows\n");
}

// The gateway closes the connection 2.5 s into a wait of 10 s: the log finds it out
// within a second and connects again, and the next row is read.
TEST_F(Tool, AGatewayThatClosesBetweenRowsIsFoundOutWhileTheLogWaits)
{
    const std::string gateway = "tcp://10.0.0.5:502";
    const SteadyTime start = clock.now();
    bank.add(gateway, modulePeer(module));
    clock.whileAsleep = [&] {
        if (clock.now() - start >= 2500ms && bank.far(gateway).closings == 0)
            ++bank.far(gateway).closings;
    };
    const std::string csv = path("idle.csv");
    ASSERT_EQ(run({"log",
                   "--port",
                   "tcp://10.0.0.5",
                   "--count",
                   "2",
                   "--interval",
                   "10s",
                   "--retries",
                   "0",
                   "--csv",
                   csv}),
              0)
        << err;
    EXPECT_EQ(csvStatuses(csv), (std::vector<std::string>{"error CH3", "error CH3"}));
    ASSERT_EQ(bank.attempts().size(), 2u);
    EXPECT_EQ(bank.attempts()[1].second - start, 3s + test::LineBank::kExchangeTime);
    EXPECT_EQ(err,
              "2024-05-01T13:00:03.002+00:00 tqm7205ctl: lost the connection to "
              "tcp://10.0.0.5:502: the line failed: the gateway closed the connection; "
              "reconnecting, and the rows say \"line failed\" until it is back\n"
              "2024-05-01T13:00:10.002+00:00 tqm7205ctl: the connection to tcp://10.0.0.5:502 is "
              "back before any row failed\n");
}

// The gateway comes back with another module behind it: the rows name the new one
// from their first good reading on, never the one that left.
TEST_F(Tool, AfterAGatewayIsBackTheModuleIsReadAgain)
{
    const std::string gateway = "tcp://10.0.0.5:502";
    bool down = false;
    bank.add(gateway, [&](std::uint8_t station, const ByteArray &pdu, const LineOptions &line) {
        if (down)
            return Result<ByteArray>(
                Fault{FaultKind::LineFailed, "the gateway closed the connection"});
        return modulePeer(module)(station, pdu, line);
    });
    int sleeps = 0;
    clock.whileAsleep = [&] {
        ++sleeps;
        down = sleeps == 2;
        if (sleeps == 2) {
            sim::ModuleSetup replaced = moduleSetup();
            replaced.identity = 900;
            module = sim::ModuleModel(replaced);
        }
        bank.far(gateway).openError = down ? "Connection refused" : "";
    };
    ASSERT_EQ(run({"log", "--port", "tcp://10.0.0.5", "--count", "5", "--retries", "0", "--json"}), 0)
        << err;
    std::vector<QJsonValue> identities;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        identities.push_back(jsonOf(line)["id"]);
    ASSERT_EQ(identities.size(), 5u) << out;
    EXPECT_EQ(identities.front().toInt(), sim::ModuleSetup::kDefaultIdentity);
    EXPECT_TRUE(identities[2].isNull()) << "the failed row names no module";
    EXPECT_EQ(identities.back().toInt(), 900) << out;
}

TEST_F(Tool, LogStoppedBeforeAnyReadingSaysSo)
{
    stopRequested = true;
    EXPECT_EQ(run(onPort({"log"})), 130);
    EXPECT_EQ(err, "tqm7205ctl: log stopped before any reading\n");
    EXPECT_TRUE(requests.empty());
}

struct OverrunCase
{
    const char *name;
    Words words;
    int exitCode;
    std::vector<std::string> times; // of the rows: seconds and milliseconds
    const char *note;
};

void PrintTo(const OverrunCase &row, std::ostream *out)
{
    *out << row.name;
}

class Overrun : public Bus, public ::testing::WithParamInterface<OverrunCase>
{};

// Each station that keeps quiet costs its timeout; a round longer than the interval
// leaves the marks it overran, and the rows stay on the schedule.
TEST_P(Overrun, RoundsThatOverrunTheIntervalSkipToTheNextMarkAndSaySo)
{
    const std::string csv = path("late.csv");
    Words words = onPort(GetParam().words);
    words.insert(words.end(), {"--interval", "1s", "--retries", "0", "--csv", csv});
    ASSERT_EQ(run(words), GetParam().exitCode) << err;
    std::vector<std::string> times;
    std::istringstream lines(readFile(csv));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line))
        times.push_back(line.substr(17, 6));
    EXPECT_EQ(times, GetParam().times);
    EXPECT_NE(err.find(GetParam().note), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    Overrun,
    ::testing::Values(
        OverrunCase{"twoOfFourQuiet",
                    {"log", "--stations", "1,2,3,4", "--timeout", "600ms", "--count", "3"},
                    0,
                    {"00.000",
                     "00.002",
                     "00.004",
                     "00.604",
                     "02.000",
                     "02.002",
                     "02.004",
                     "02.604",
                     "04.000",
                     "04.002",
                     "04.004",
                     "04.604"},
                    "tqm7205ctl: a round took 1.2 s, longer than the interval of 1 s; 1 round "
                    "skipped to keep to the schedule. The interval should cover stations × (2 × "
                    "timeout + an answer's 0.026 s) × (1 + retries) = 4.9 s\n"},
        OverrunCase{"oneStationQuietForLong",
                    {"log", "--station", "9", "--timeout", "2500ms", "--count", "2"},
                    3,
                    {"00.000", "03.000"},
                    "a reading took 2.5 s, longer than the interval of 1 s; 2 readings "
                    "skipped to keep to the schedule. The interval should cover (2 × timeout + "
                    "an answer's 0.026 s) × (1 + retries) = 5.03 s\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Tool, LogOptionsThatDoNotGoTogetherAreRefusedBeforeThePortOpens)
{
    const std::vector<std::pair<Words, const char *>> refused = {
        {{"log", "--stations", "0,1"}, "every module answers station 0"},
        {{"log", "--stations", "1,2", "--station", "3"}, "not both"},
        {{"read", "temps", "--stations", "1,2"}, "--stations belongs to scan and log"},
        {{"log", "--mqtt", "mqtt://logger:hunter2@broker/plant"}, "--mqtt: takes no password"},
        {{"log", "--mqtt", "mqtt://broker"}, "needs a topic prefix"},
        {{"log", "--mqtt", "mqtt://broker/plant/#"}, "needs a topic prefix"},
        {{"log", "--mqtt", "http://broker/plant"}, "--mqtt: takes mqtt://"},
        {{"log", "--mqtt", "mqtt://broker/plant", "--station", "0"}, "not 0"},
        {{"log", "--mqtt-ca", "ca.pem"}, "--mqtt-ca needs --mqtt"},
        {{"log", "--mqtt", "mqtt://broker/plant", "--mqtt-ca", "ca.pem"}, "mqtts://"},
        {{"log", "--mqtt-password-file", "pw"}, "--mqtt-password-file needs --mqtt"},
        {{"log", "--mqtt-keepalive", "10"}, "--mqtt-keepalive needs --mqtt"},
        {{"log", "--mqtt", "mqtt://broker/$SYS/plant"}, "no topic prefix starting with $"},
        {{"log", "--mqtt", "mqtt://broker/plant", "--mqtt-keepalive", "4"}, "from 5s to 65535s"},
        {{"log", "--mqtt", "mqtt://broker/plant", "--mqtt-keepalive", "7.5s"}, "whole seconds"},
        {{"log", "--mqtt", "mqtt://broker/plant", "--mqtt-keepalive", "19h"}, "from 5s to 65535s"},
        {{"log", "--mqtt-queue", "100"}, "--mqtt-queue needs --mqtt"},
        {{"log", "--mqtt", "mqtt://broker/plant", "--mqtt-queue", "0"}, "--mqtt-queue"},
        {{"log", "--mqtt", "mqtt://broker/plant", "--mqtt-queue", "60001"}, "--mqtt-queue"},
        {{"log", "--ha-discovery"}, "--ha-discovery needs --mqtt"},
        {{"read", "temps", "--ha-discovery"}, "--ha-discovery belongs to log"},
        {{"log", "--mqtt", "mqtt://broker/plant", "--ha-discovery=plant"}, "both have plant/status"},
        {{"log", "--mqtt", "mqtt://broker/plant", "--stations", "1,5", "--ha-discovery=plant/5"},
         "both have plant/5/status"},
        {{"log", "--mqtt", "mqtt://broker/plant", "--ha-discovery=ha/#"},
         "--ha-discovery needs a topic prefix"},
        {{"log", "--mqtt", "mqtt://broker/plant", "--ha-discovery=$SYS"}, "starting with $"},
        // An empty prefix (a variable that was empty) is no default.
        {{"log", "--mqtt", "mqtt://broker/plant", "--ha-discovery="},
         "--ha-discovery= needs a prefix"},
        {{"read", "temps", "--prom", "hall.prom"}, "--prom belongs to log"},
        {{"log", "--prom", ""}, "--prom: needs a file name"},
        {{"log", "--count", "1", "--csv", "hall.csv", "--prom", "./hall.csv"}, "name the same file"},
    };
    // Should a rule go missing, the log it lets start ends at once instead of running on.
    stopRequested = true;
    for (const auto &[words, why] : refused) {
        EXPECT_EQ(run(onPort(words)), 2) << words[1];
        EXPECT_NE(err.find(why), std::string::npos) << err;
        EXPECT_EQ(err.find("hunter2"), std::string::npos) << "the password is not repeated";
    }
    EXPECT_TRUE(bank.opened().empty());
}

// --- log to an MQTT broker ---------------------------------------------------------------

class Mqtt : public Bus
{
public:
    void SetUp() override
    {
        Bus::SetUp();
        ::unsetenv(kMqttPasswordVariable);
        clock.whileAsleep = [this] { broker.run(); };
    }
    void TearDown() override { ::unsetenv(kMqttPasswordVariable); }

    static Words logToBroker(Words words)
    {
        words.insert(words.begin(), "log");
        words.insert(words.end(), {"--mqtt", "mqtts://logger@broker.plant/plant/hall-b"});
        return onPort(words);
    }
    std::vector<QJsonObject> rowsOf(int station) const
    {
        std::vector<QJsonObject> rows;
        const std::string topic = "plant/hall-b/" + std::to_string(station) + "/temperatures";
        for (const auto &received : broker.receivedOn(topic))
            rows.push_back(jsonOf(received.message.payload));
        return rows;
    }
    std::vector<std::string> statusesOf(int station) const
    {
        std::vector<std::string> said;
        const std::string topic = "plant/hall-b/" + std::to_string(station) + "/status";
        for (const auto &received : broker.receivedOn(topic))
            said.push_back(received.message.payload);
        return said;
    }
};

TEST_F(Mqtt, EveryRowIsPublishedWithItsStationTimeValuesAndIdentity)
{
    ASSERT_EQ(run(logToBroker({"--stations", "1,2,5", "--count", "2"})), 0) << err;
    const std::vector<QJsonObject> rows = rowsOf(5);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["station"].toInt(), 5);
    EXPECT_EQ(rows[1]["id"].toInt(), 105);
    EXPECT_EQ(rows[1]["status"].toString(), "error CH3");
    // The log began once the broker had answered, on the first look after 100 ms.
    EXPECT_EQ(rows[1]["time"].toString(), "2024-05-01T13:00:01.104+00:00");
    const QJsonArray temps = rows[1]["temps"].toArray();
    ASSERT_EQ(temps.size(), 10);
    EXPECT_EQ(temps[0].toDouble(), 5.0);
    EXPECT_TRUE(temps[2].isNull());
    EXPECT_EQ(temps[9].toDouble(), 20.0);
    EXPECT_EQ(rowsOf(2)[0]["id"].toInt(), 102);
    EXPECT_EQ(identityReads(), (std::map<int, int>{{1, 1}, {2, 1}, {5, 1}})) << "once each";
    EXPECT_EQ(statusesOf(1), (std::vector<std::string>{"online", "offline"}));
    ASSERT_EQ(broker.settings().size(), 1u) << "one connection for the log";
    EXPECT_EQ(broker.settings()[0].will.topic, "plant/hall-b/status");
    ASSERT_EQ(broker.closed().size(), 1u);
    EXPECT_TRUE(broker.closed()[0].goodbye);
    EXPECT_EQ(broker.settings()[0].target.port, 8883);
    EXPECT_TRUE(broker.settings()[0].target.tls);
}

TEST_F(Mqtt, AModuleThatDoesNotAnswerIsPublishedAsSuchAndItsIdentityReadAgain)
{
    bank.duringExchange = [&] {
        if (requests.size() == 4) // the second round begins, after two identity reads
            quiet = {2};
        if (requests.size() == 6) // the third
            quiet.clear();
    };
    ASSERT_EQ(run(logToBroker({"--stations", "1,2", "--count", "3", "--retries", "0"})), 0);
    const std::vector<QJsonObject> rows = rowsOf(2);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1]["status"].toString(), "no answer");
    EXPECT_TRUE(rows[1]["temps"].isNull());
    EXPECT_TRUE(rows[1]["id"].isNull()) << "what answers again may be another module";
    EXPECT_EQ(rows[2]["id"].toInt(), 102);
    EXPECT_EQ(identityReads(), (std::map<int, int>{{1, 1}, {2, 2}}));
    EXPECT_EQ(statusesOf(2), (std::vector<std::string>{"online", "offline", "online", "offline"}))
        << "the module's status follows it, and the end";
    EXPECT_EQ(statusesOf(1), (std::vector<std::string>{"online", "offline"}));
}

TEST_F(Mqtt, HomeAssistantLearnsOfEachModuleWhenItAnswersAndAgainWhenItIsBack)
{
    ASSERT_EQ(run(onPort({"write", "enable", "4", "off", "--station", "2"})), 0) << err;
    const std::size_t before = requests.size();
    bank.duringExchange = [&] {
        // Each station's first row: temperatures, identity, enables.
        if (requests.size() == before + 6)
            quiet = {2};
        if (requests.size() == before + 8) // the third round
            quiet.clear();
    };
    ASSERT_EQ(run(logToBroker({"--stations",
                               "1,2",
                               "--count",
                               "3",
                               "--retries",
                               "0",
                               "--interval",
                               "10s",
                               "--ha-discovery"})),
              0)
        << err;
    const auto configs = [&](int identity, int channel) {
        std::vector<std::string> payloads;
        for (const auto &received :
             broker.receivedOn("homeassistant/sensor/tqm7205_" + std::to_string(identity) + "/ch"
                               + std::to_string(channel) + "/config"))
            payloads.push_back(received.message.payload);
        return payloads;
    };
    EXPECT_EQ(configs(101, 4).size(), 1u) << "station 1 answered throughout";
    EXPECT_EQ(configs(102, 1).size(), 2u) << "station 2 is announced again once it is back";
    EXPECT_EQ(configs(102, 4), (std::vector<std::string>{"", ""})) << "switched off: removed";
    const QJsonObject config = jsonOf(configs(102, 1).back());
    EXPECT_EQ(config["state_topic"].toString(), "plant/hall-b/2/temperatures");
    // Three intervals, and a round of two stations that do not answer on a serial line:
    // 2 × (2 × 0.5 s + an answer's 0.026 s) = 2.052 s, rounded up.
    EXPECT_EQ(config["expire_after"].toInt(), 33);
    EXPECT_EQ(broker.settings()[0].subscriptions,
              (std::vector<std::string>{"homeassistant/status"}));
}

// Two modules of the log with one identity are two devices in Home Assistant, not
// one whose sensors read either; a module that moved to another station of the log
// is the same module, and keeps its device.
TEST_F(Mqtt, TwoModulesWithOneIdentityAreKeptApartAndAModuleThatMovedIsNot)
{
    const auto configTopic = [](const std::string &key) {
        return "homeassistant/sensor/" + key + "/ch1/config";
    };
    const auto stateTopic = [&](const std::string &key) {
        const auto said = broker.receivedOn(configTopic(key));
        return said.empty()
                   ? std::string()
                   : jsonOf(said.back().message.payload)["state_topic"].toString().toStdString();
    };
    std::vector<sim::ModuleSetup> setups = busSetups();
    setups[2].identity = 101; // station 5, as station 1
    bus = sim::ModuleBus(setups);
    ASSERT_EQ(run(logToBroker({"--stations", "1,2,5", "--count", "2", "--ha-discovery"})), 0)
        << err;
    EXPECT_EQ(stateTopic("tqm7205_101"), "plant/hall-b/1/temperatures");
    EXPECT_EQ(stateTopic("tqm7205_101_s5"), "plant/hall-b/5/temperatures");
    const std::string said = "stations 1 and 5 answer with the same identity 101, on which Home "
                             "Assistant keys a module's sensors: station 5's are kept apart as "
                             "tqm7205_101_s5";
    EXPECT_NE(err.find(said), std::string::npos) << err;
    EXPECT_EQ(err.find(said), err.rfind(said)) << "said once";

    // The module of station 5 moves to station 2, read before it in a round.
    bus = sim::ModuleBus(busSetups());
    quiet = {2};
    int rounds = 0;
    clock.whileAsleep = [&] {
        broker.run();
        if (++rounds == 1) {
            std::vector<sim::ModuleSetup> moved = busSetups();
            moved[1].identity = 105;
            bus = sim::ModuleBus(moved);
            quiet = {5};
        }
    };
    ASSERT_EQ(run(logToBroker(
                  {"--stations", "1,2,5", "--count", "2", "--retries", "0", "--ha-discovery"})),
              0)
        << err;
    EXPECT_EQ(err.find("same identity"), std::string::npos) << err;
    EXPECT_EQ(stateTopic("tqm7205_105"), "plant/hall-b/2/temperatures");
    EXPECT_TRUE(broker.receivedOn(configTopic("tqm7205_105_s2")).empty());
}

TEST_F(Mqtt, DiscoveryConfigurationsTheBrokerRefusesMakeTheLogFail)
{
    broker.refuses = "not authorized";
    broker.refusesUnder = "homeassistant/";
    EXPECT_EQ(run(logToBroker({"--count", "2", "--ha-discovery"})), 11);
    EXPECT_EQ(rowsOf(1).size(), 2u) << "the rows are taken";
    EXPECT_NE(err.find("tqm7205ctl: the MQTT broker at mqtts://broker.plant:8883 refused 10 "
                       "discovery configurations\n"),
              std::string::npos)
        << err;
}

TEST_F(Mqtt, EveryRowHasTheSameKeysWithAUnitAndASequenceInJsonAndOnTheBroker)
{
    bank.duringExchange = [&] {
        if (requests.size() == 4) // the second round begins, after two identity reads
            quiet = {2};
        if (requests.size() == 6) // the third
            quiet.clear();
    };
    ASSERT_EQ(run(logToBroker({"--stations", "1,2", "--count", "3", "--retries", "0", "--json"})), 0)
        << err;
    std::vector<QJsonObject> printed;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        printed.push_back(jsonOf(line));
    const std::vector<std::pair<std::string, std::vector<QJsonObject>>> forms
        = {{"stdout", printed}, {"station 1", rowsOf(1)}, {"station 2", rowsOf(2)}};
    const QStringList keys = {"id", "message", "seq", "station", "status", "temps", "time", "unit"};
    for (const auto &[form, rows] : forms) {
        for (const QJsonObject &row : rows) {
            EXPECT_EQ(row.keys(), keys) << form;
            EXPECT_EQ(row["unit"].toString(), QString::fromUtf8("°C")) << form;
            EXPECT_EQ(row["message"].isNull(), row["status"].toString() == "ok") << form;
        }
    }
    ASSERT_EQ(printed.size(), 6u);
    EXPECT_EQ(printed[3]["status"].toString(), "no answer") << "station 2, second round";
    EXPECT_TRUE(printed[3]["temps"].isNull());
    for (const int station : {1, 2}) {
        const std::vector<QJsonObject> rows = rowsOf(station);
        ASSERT_EQ(rows.size(), 3u);
        for (std::size_t row = 0; row < rows.size(); ++row)
            EXPECT_EQ(rows[row]["seq"].toInteger(), static_cast<qint64>(row + 1))
                << "station " << station << ", failed rows counted too";
    }
}

struct StartRefusalCase
{
    const char *name;
    std::function<void(test::FakeBroker &)> arrange;
    const char *message;
};

void PrintTo(const StartRefusalCase &row, std::ostream *out)
{
    *out << row.name;
}

class BrokerAtStart : public Mqtt, public ::testing::WithParamInterface<StartRefusalCase>
{};

TEST_P(BrokerAtStart, ThatCannotBeUsedIsExitElevenBeforeAnyReading)
{
    GetParam().arrange(broker);
    ::setenv(kMqttPasswordVariable, "hunter2", 1);
    EXPECT_EQ(run(logToBroker({"--stations", "1,2", "-v"})), 11);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, std::string("tqm7205ctl: ") + GetParam().message + '\n');
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(broker.settings().at(0).password, "hunter2");

    EXPECT_EQ(run(logToBroker({"--stations", "1,2", "--json", "-v"})), 11);
    EXPECT_EQ(jsonOf(out)["error"].toObject()["kind"].toString(), "broker");
    EXPECT_EQ((out + err).find("hunter2"), std::string::npos) << "never shown";
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    BrokerAtStart,
    ::testing::Values(
        StartRefusalCase{"wrongPassword",
                         [](test::FakeBroker &broker) {
                             broker.refusal = "not authorized (check the user and the password)";
                         },
                         "the MQTT broker at mqtts://broker.plant:8883 refused the connection: not "
                         "authorized (check the user and the password)"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Mqtt, ABrokerNotThereAtTheStartDoesNotStopTheLogAndGetsTheRowsOnceItIs)
{
    broker.unreachable = "Connection refused";
    clock.whileAsleep = [this] {
        if (clock.now().time_since_epoch() >= 1h + 2500ms) // the broker is up at last
            broker.unreachable.clear();
        broker.run();
    };
    const std::string csv = path("kept.csv");
    ASSERT_EQ(run(logToBroker({"--stations", "1,2", "--count", "4", "--csv", csv})), 0) << err;
    EXPECT_EQ(err.rfind("tqm7205ctl: cannot reach the MQTT broker at mqtts://broker.plant:8883 "
                        "(Connection refused); the log goes on, and its rows wait in the queue, up "
                        "to 20000, until the broker is reached\n",
                        0),
              0u)
        << "said before the first reading: " << err;
    EXPECT_NE(err.find("tqm7205ctl: the MQTT broker at mqtts://broker.plant:8883 is reached after "
                       "2.5 s; 6 rows read meanwhile go out now\n"),
              std::string::npos)
        << err;
    for (const int station : {1, 2})
        EXPECT_EQ(rowsOf(station).size(), 4u);
    EXPECT_EQ(statusesOf(1), (std::vector<std::string>{"online", "offline"}));

    broker.unreachable = "Connection refused"; // and now it never comes
    clock.whileAsleep = [this] { broker.run(); };
    EXPECT_EQ(run(logToBroker({"--stations", "1,2", "--count", "2", "--csv", csv})), 11);
    EXPECT_NE(err.find("tqm7205ctl: 4 rows were not published to the MQTT broker at "
                       "mqtts://broker.plant:8883; "
                       + csv + " has them\n"),
              std::string::npos)
        << err;
}

TEST_F(Mqtt, TheQueueHoldsAsManyRowsAsGiven)
{
    broker.unreachable = "Connection refused";
    EXPECT_EQ(run(logToBroker({"--stations", "1,2", "--count", "3", "--mqtt-queue", "3"})), 11);
    EXPECT_NE(err.find("rows wait in the queue, up to 3, until the broker is reached"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("the queue for the MQTT broker is full (3 rows)"), std::string::npos) << err;
    EXPECT_NE(err.find("6 rows were not published"), std::string::npos) << err;
}

TEST_F(Mqtt, ThePasswordComesFromItsFileOrTheEnvironment)
{
    ::setenv(kMqttPasswordVariable, "from-environment", 1);
    ASSERT_EQ(run(logToBroker({"--count", "1"})), 0) << err;
    EXPECT_EQ(broker.settings().back().password, "from-environment");

    const std::string file = path("password");
    writeFile(file, "from-file\n");
    ::chmod(file.c_str(), 0600);
    ASSERT_EQ(run(logToBroker({"--count", "1", "--mqtt-password-file", file})), 0) << err;
    EXPECT_EQ(broker.settings().back().password, "from-file");
    EXPECT_EQ(err, "");

    EXPECT_EQ(run(logToBroker({"--count", "1", "--mqtt-password-file", path("none")})), 10);
    EXPECT_EQ(run({"log",
                   "--port",
                   kDevice,
                   "--mqtt",
                   "mqtt://broker/plant",
                   "--mqtt-password-file",
                   file}),
              2);
    EXPECT_NE(err.find("a password needs a user"), std::string::npos) << err;
}

TEST_F(Mqtt, APasswordFileThatOthersCanReadIsWarnedOf)
{
    const std::string file = path("password");
    writeFile(file, "from-file\n");
    const std::vector<std::pair<mode_t, bool>> modes
        = {{0600, false}, {0400, false}, {0640, true}, {0604, true}, {0644, true}, {0660, true}};
    for (const auto &[mode, warned] : modes) {
        ::chmod(file.c_str(), mode);
        ASSERT_EQ(run(logToBroker({"--count", "1", "--mqtt-password-file", file})), 0) << err;
        EXPECT_EQ(err.find("warning: the password file " + file
                           + " can be read by other users; chmod 600 it")
                      != std::string::npos,
                  warned)
            << std::oct << mode << ": " << err;
        EXPECT_EQ(broker.settings().back().password, "from-file");
    }
}

TEST_F(Mqtt, APasswordInTheEnvironmentWithoutAUserIsRefused)
{
    ::setenv(kMqttPasswordVariable, "hunter2", 1);
    EXPECT_EQ(run({"log", "--port", kDevice, "--mqtt", "mqtt://broker/plant"}), 2);
    EXPECT_EQ(err,
              "tqm7205ctl: the environment variable TQM_MQTT_PASSWORD gives a password, but a "
              "password needs a user: mqtt://USER@HOST/PREFIX\n");
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(broker.settings().empty()) << "no connection tried";
    ::setenv(kMqttPasswordVariable, "", 1); // set, but empty: no password
    EXPECT_EQ(run({"log", "--port", kDevice, "--mqtt", "mqtt://broker/plant", "--count", "1"}), 0)
        << err;
}

TEST_F(Mqtt, AnAuthorityCertificateThatCannotBeReadIsAFileError)
{
    for (const std::string &ca : {path("missing.pem"), path("")}) {
        EXPECT_EQ(run(logToBroker({"--count", "1", "--mqtt-ca", ca})), 10);
        EXPECT_NE(err.find("cannot read the authority's certificate " + ca + ": "), std::string::npos)
            << err;
        EXPECT_TRUE(requests.empty());
        EXPECT_TRUE(broker.settings().empty());
    }
    const std::string ca = path("ca.pem");
    writeFile(ca, "a certificate\n");
    ASSERT_EQ(run(logToBroker({"--count", "1", "--mqtt-ca", ca})), 0) << err;
    EXPECT_EQ(broker.settings().back().caFile, ca);
}

TEST_F(Mqtt, TheKeepaliveIsTheLinksToKeep)
{
    ASSERT_EQ(run(logToBroker({"--count", "1"})), 0) << err;
    EXPECT_EQ(broker.settings().back().keepAlive, kDefaultKeepAlive);
    ASSERT_EQ(run(logToBroker({"--count", "1", "--mqtt-keepalive", "1m"})), 0) << err;
    EXPECT_EQ(broker.settings().back().keepAlive, 60s);
}

TEST_F(Mqtt, RowsTheBrokerRefusesMakeTheLogFailAndAreSaidWhenItHappens)
{
    broker.refuses = "not authorized";
    EXPECT_EQ(run(logToBroker({"--stations", "1,2", "--count", "2"})), 11);
    EXPECT_NE(err.find("tqm7205ctl: the MQTT broker at mqtts://broker.plant:8883 refused "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("tqm7205ctl: 4 rows were not published to the MQTT broker at "
                       "mqtts://broker.plant:8883 (4 refused by it)\n"),
              std::string::npos)
        << err;
}

TEST_F(Mqtt, ABrokerLostDuringTheLogIsSaidAndTheRowsFollowInOrderWhenItIsBack)
{
    clock.whileAsleep = [this] {
        const auto now = clock.now().time_since_epoch();
        if (now >= 1h + 1500ms && now < 1h + 4s)
            broker.goAway();
        else
            broker.comeBack();
        broker.run();
    };
    ASSERT_EQ(run(logToBroker({"--stations", "1,2", "--count", "6"})), 0) << err;
    for (const int station : {1, 2}) {
        const std::vector<QJsonObject> rows = rowsOf(station);
        ASSERT_EQ(rows.size(), 6u);
        for (std::size_t row = 1; row < rows.size(); ++row)
            EXPECT_LT(rows[row - 1]["time"].toString(), rows[row]["time"].toString());
    }
    EXPECT_NE(err.find("tqm7205ctl: lost the MQTT broker at mqtts://broker.plant:8883 (the "
                       "connection was lost)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("is back after 2.5 s; 4 rows read meanwhile go out now"), std::string::npos)
        << err;
    EXPECT_EQ(statusesOf(2), (std::vector<std::string>{"online", "online", "offline"}));
}

TEST_F(Mqtt, RowsTheBrokerNeverTookMakeTheLogFailAndAreSaid)
{
    bank.duringExchange = [&] {
        if (requests.size() > 4) // after the first round
            broker.goAway();
    };
    const std::string csv = path("kept.csv");
    EXPECT_EQ(run(logToBroker({"--stations", "1,2", "--count", "3", "--csv", csv})), 11);
    EXPECT_NE(err.find("tqm7205ctl: 4 rows were not published to the MQTT broker at "
                       "mqtts://broker.plant:8883; "
                       + csv + " has them\n"),
              std::string::npos)
        << err;
    const std::string kept = readFile(csv);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 7) << "the header and every row";
}

TEST_F(Mqtt, CtrlCEndsTheLogWithTheQueuedRowsPublishedAndOffline)
{
    broker.acknowledges = false;
    bank.duringExchange = [&] {
        if (requests.size() == 4) // the second round begins
            stopRequested = true;
    };
    clock.whileAsleep = [this] {
        broker.acknowledges = stopRequested; // the broker was slow until now
        broker.run();
    };
    ASSERT_EQ(run(logToBroker({"--stations", "1,2", "--interval", "10s"})), 0) << err;
    EXPECT_EQ(rowsOf(1).size(), 2u);
    EXPECT_EQ(rowsOf(2).size(), 1u) << "the row in progress, and no other";
    EXPECT_EQ(statusesOf(1).back(), "offline");
    for (const auto &closed : broker.closed())
        EXPECT_TRUE(closed.goodbye);
}

// A module swapped between two readings, with no failed reading between: its identity
// is read again every minute, and the rows name the new module from then on.
TEST_F(Bus, AModuleSwappedBetweenTwoReadingsIsFoundWithinAMinute)
{
    int rounds = 0;
    clock.whileAsleep = [&] {
        if (++rounds == 3) { // at 20 s
            std::vector<sim::ModuleSetup> setups = busSetups();
            setups[1].identity = 900;
            bus = sim::ModuleBus(setups);
        }
    };
    ASSERT_EQ(run(onPort(
                  {"log", "--stations", "1,2", "--interval", "10s", "--count", "8", "--json"})),
              0)
        << err;
    std::map<std::string, int> station2; // the identity of each row, by time
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const QJsonObject row = jsonOf(line);
        if (row["station"].toInt() == 2)
            station2[row["time"].toString().mid(14, 5).toStdString()] = row["id"].toInt();
    }
    EXPECT_EQ(station2,
              (std::map<std::string, int>{{"00:00", 102},
                                          {"00:10", 102},
                                          {"00:20", 102},
                                          {"00:30", 102},
                                          {"00:40", 102},
                                          {"00:50", 102},
                                          {"01:00", 900},
                                          {"01:10", 900}}))
        << out;
    EXPECT_NE(err.find("station 2 answers with another module now: identity 900, was 102"),
              std::string::npos)
        << err;
    EXPECT_EQ(identityReads(), (std::map<int, int>{{1, 2}, {2, 2}})) << "once a minute";
}

// --- log into a Prometheus textfile ------------------------------------------------------

// The value of a series in an exposition text; empty when it has none.
std::string sampleOf(const std::string &text, const std::string &series)
{
    const std::size_t at = text.find('\n' + series + ' ');
    if (at == std::string::npos)
        return {};
    const std::size_t value = at + series.size() + 2;
    return text.substr(value, text.find('\n', value) - value);
}

class Prom : public Bus
{
public:
    static std::string ofStation(const char *name, int station)
    {
        return std::string(name) + "{port=\"" + kDevice + "\",station=\"" + std::to_string(station)
               + "\"}";
    }
    static std::string ofChannel(const char *name, int station, int module, int channel)
    {
        return std::string(name) + "{port=\"" + kDevice + "\",station=\"" + std::to_string(station)
               + "\",module=\"" + std::to_string(module) + "\",channel=\"" + std::to_string(channel)
               + "\"}";
    }
};

TEST_F(Prom, TheFileHoldsTheLatestRoundFromTheStartOfTheLogToItsEnd)
{
    const std::string prom = path("hall.prom");
    writeFile(prom, "tqm7205_reading_success{port=\"COM9\",station=\"9\"} 1\n"); // a logger before
    std::optional<std::string> beforeTheFirstReading;
    bank.duringExchange = [&] {
        if (!beforeTheFirstReading)
            beforeTheFirstReading = readFile(prom);
    };
    // Station 2 keeps quiet in the second round.
    std::vector<std::string> afterEachRound;
    clock.whileAsleep = [&] {
        afterEachRound.push_back(readFile(prom));
        quiet = afterEachRound.size() == 1 ? std::set<int>{2} : std::set<int>{};
    };
    ASSERT_EQ(run(onPort(
                  {"log", "--stations", "1,2,5", "--count", "4", "--retries", "0", "--prom", prom})),
              0)
        << err;
    ASSERT_TRUE(beforeTheFirstReading);
    EXPECT_EQ(beforeTheFirstReading->find("COM9"), std::string::npos)
        << "what a logger before left is gone";
    EXPECT_EQ(sampleOf(*beforeTheFirstReading, ofStation("tqm7205_reading_success", 2)), "0")
        << "every station is there, not read yet\n"
        << *beforeTheFirstReading;
    ASSERT_EQ(afterEachRound.size(), 3u);
    const std::string success = ofStation("tqm7205_reading_success", 2);
    const std::string lastSuccess = ofStation("tqm7205_last_success_timestamp_seconds", 2);
    const std::string readAt = ofStation("tqm7205_reading_timestamp_seconds", 2);
    const std::string channel1 = ofChannel("tqm7205_temperature_celsius", 2, 102, 1);

    EXPECT_EQ(sampleOf(afterEachRound[0], success), "1") << afterEachRound[0];
    EXPECT_EQ(sampleOf(afterEachRound[0], channel1), "2");
    EXPECT_EQ(sampleOf(afterEachRound[0], ofChannel("tqm7205_channel_error", 5, 105, 3)), "1");
    EXPECT_EQ(sampleOf(afterEachRound[0], lastSuccess), sampleOf(afterEachRound[0], readAt));
    EXPECT_TRUE(sampleOf(afterEachRound[0], readAt).starts_with("1714568400.")); // 13:00:00

    EXPECT_EQ(sampleOf(afterEachRound[1], success), "0") << afterEachRound[1];
    EXPECT_EQ(afterEachRound[1].find("station=\"2\",module"), std::string::npos)
        << "no value of a station that does not answer";
    EXPECT_EQ(sampleOf(afterEachRound[1], lastSuccess), sampleOf(afterEachRound[0], readAt));
    EXPECT_TRUE(sampleOf(afterEachRound[1], readAt).starts_with("1714568401."));
    EXPECT_EQ(sampleOf(afterEachRound[1], ofChannel("tqm7205_temperature_celsius", 1, 101, 1)), "1")
        << "the others go on";

    EXPECT_EQ(sampleOf(afterEachRound[2], success), "1") << afterEachRound[2];
    EXPECT_EQ(sampleOf(afterEachRound[2], channel1), "2");
    EXPECT_EQ(identityReads(), (std::map<int, int>{{1, 1}, {2, 2}, {5, 1}}))
        << "read again after it came back: it may be another module";

    // Ended, every station is left not read, with its last success: the alerts on
    // either fire for a line that nobody reads any more.
    const std::string ended = readFile(prom);
    EXPECT_EQ(ended.find("tqm7205_temperature_celsius{"), std::string::npos)
        << "no reading outlives the log\n"
        << ended;
    EXPECT_EQ(ended.find("tqm7205_channel_error{"), std::string::npos);
    for (const int station : {1, 2, 5})
        EXPECT_EQ(sampleOf(ended, ofStation("tqm7205_reading_success", station)), "0") << ended;
    EXPECT_TRUE(sampleOf(ended, lastSuccess).starts_with("1714568403.")) << ended;
    EXPECT_EQ(sampleOf(ended, "tqm7205_logger_running{port=\"" + kDevice + "\"}"), "0");
    EXPECT_EQ(err.find("warning"), std::string::npos) << err;
    EXPECT_EQ(out, "") << "the rows went into the file, and nowhere else";

    ASSERT_EQ(run(onPort({"log", "--count", "1", "--prom", path("hall.txt")})), 0) << err;
    EXPECT_NE(err.find("warning: node_exporter reads only the files of its textfile directory "
                       "whose names end in .prom"),
              std::string::npos)
        << err;
}

TEST_F(Prom, AFileThatCannotBeWrittenEndsTheLogWithExitTen)
{
    const std::string nowhere = path("no/such/dir/hall.prom");
    EXPECT_EQ(run(onPort({"log", "--prom", nowhere})), 10);
    EXPECT_EQ(err, "tqm7205ctl: cannot write " + nowhere + ": No such file or directory\n");
    EXPECT_TRUE(bank.opened().empty()) << "refused before the port was opened";

    // Its directory goes away after the first round.
    ASSERT_TRUE(QDir(dir.path()).mkdir("metrics"));
    const std::string prom = path("metrics/hall.prom");
    clock.whileAsleep = [&] { QDir(dir.filePath("metrics")).removeRecursively(); };
    EXPECT_EQ(run(onPort({"log", "--count", "3", "--prom", prom})), 10);
    EXPECT_NE(err.find("tqm7205ctl: cannot write " + prom + ": No such file or directory\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(bank.sent().size(), 4u) << "two readings, the first with its identity and enables";
}

// A channel switched off is no sensor: it leaves no fault that would alert for ever.
TEST_F(Prom, AChannelSwitchedOffIsNoFault)
{
    ASSERT_EQ(run(onPort({"write", "enable", "3", "off", "--station", "5"})), 0) << err;
    const std::string prom = path("hall.prom");
    std::string duringTheLog;
    clock.whileAsleep = [&] { duringTheLog = readFile(prom); };
    ASSERT_EQ(run(onPort({"log", "--stations", "5", "--count", "2", "--prom", prom})), 0) << err;
    EXPECT_EQ(sampleOf(duringTheLog, ofChannel("tqm7205_channel_error", 5, 105, 3)), "")
        << duringTheLog;
    EXPECT_EQ(sampleOf(duringTheLog, ofChannel("tqm7205_channel_error", 5, 105, 4)), "0");
}

// The line cannot be opened: every station stays in the file, not read, so that the
// alert on success fires for a logger that never reads.
TEST_F(Prom, ALineThatCannotBeOpenedLeavesEveryStationNotRead)
{
    bank.far(kDevice).openError = "No such file or directory";
    const std::string prom = path("hall.prom");
    writeFile(prom, "tqm7205_reading_success{port=\"" + kDevice + "\",station=\"1\"} 1\n");
    EXPECT_EQ(run(onPort({"log", "--stations", "1,2", "--prom", prom})), 6) << err;
    const std::string left = readFile(prom);
    for (const int station : {1, 2})
        EXPECT_EQ(sampleOf(left, ofStation("tqm7205_reading_success", station)), "0") << left;
}

} // namespace
} // namespace tqm::ctl
