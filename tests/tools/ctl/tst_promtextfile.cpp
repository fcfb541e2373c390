// SPDX-License-Identifier: GPL-3.0-or-later
// The Prometheus textfile of log --prom: what each station's latest reading makes of
// it, and how the file is replaced. The logger's use of it is in tst_commands.cpp;
// node_exporter and promtool read it in tests/e2e/tst_ctl_prom.py.
#include "output/promtextfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace tqm::ctl {
namespace {

using namespace std::chrono_literals;

const WallTime kNoon{std::chrono::seconds(1714564800)}; // 2024-05-01 12:00:00 UTC
const std::string kPort = "/dev/ttyUSB0";

// The raw value that marks a channel in error; the tests only check what the text makes of it.
constexpr std::uint16_t kError = 0xF800;

// A good reading. Channel i (counted from 0) holds 200 + i tenths of a degree, so channel label 2
// reads 20.1 and label 10 reads 20.9. Label 1 holds -55, stored as unsigned, which must come out
// as -5.5. Label 3 holds kError. identity, when given, becomes the module label.
Row okRow(int station, WallTime time, std::optional<std::uint16_t> identity)
{
    Temperatures temps{};
    for (int i = 0; i < reg::ChannelCount; ++i)
        temps[i] = static_cast<std::uint16_t>(200 + i); // 20.0, 20.1, …
    temps[0] = static_cast<std::uint16_t>(-55);         // -5.5
    temps[2] = kError;                                  // CH3
    return Row{time, station, identity, temps, 1};
}

// A reading that failed with a timeout: no identity and no temperatures.
Row failedRow(int station, WallTime time)
{
    return Row{time, station, std::nullopt, Fault{FaultKind::Timeout, "no answer"}, 1};
}

// The samples of an exposition text: "name{labels}" to its value.
std::map<std::string, std::string> samples(const std::string &text)
{
    std::map<std::string, std::string> found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // Splitting at the last blank keeps the whole "name{labels}" as the key even if a label
        // value holds a blank.
        const std::size_t blank = line.rfind(' ');
        found[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return found;
}

// Builds a sample key with its labels in the order port, station, module, channel. Keys must match
// the text byte for byte, so this is the order the file is expected to use; module and channel are
// left out when not given.
std::string series(const std::string &name,
                   int station,
                   std::optional<int> module = std::nullopt,
                   std::optional<int> channel = std::nullopt)
{
    std::string labels = "port=\"" + kPort + "\",station=\"" + std::to_string(station) + '"';
    if (module)
        labels += ",module=\"" + std::to_string(*module) + '"';
    if (channel)
        labels += ",channel=\"" + std::to_string(*channel) + '"';
    return name + '{' + labels + '}';
}

// Counts keys starting with prefix; rfind at position 0 is a starts-with test.
std::size_t countOf(const std::map<std::string, std::string> &found, const std::string &prefix)
{
    std::size_t count = 0;
    for (const auto &[name, value] : found)
        count += name.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

TEST(PromText, AReadingGivesEachChannelItsDegreesOrItsError)
{
    // No stations are named and the file is never written: only text() is looked at.
    PromTextfile prom("unused.prom", kPort, {});
    prom.take(okRow(5, kNoon + 250ms, 12099));
    const std::string text = prom.text();
    const auto found = samples(text);
    const auto temperature = [](int channel) {
        return series("tqm7205_temperature_celsius", 5, 12099, channel);
    };
    const auto inError = [](int channel) {
        return series("tqm7205_channel_error", 5, 12099, channel);
    };
    EXPECT_EQ(found.at(temperature(1)), "-5.5");
    EXPECT_EQ(found.at(temperature(2)), "20.1");
    EXPECT_EQ(found.at(temperature(10)), "20.9");
    // Channel 3 holds kError: it gets an error sample of 1 and no temperature, so 10 channels give
    // 9 temperatures and 10 error samples.
    EXPECT_EQ(found.count(temperature(3)), 0u) << "no value for a channel in error\n" << text;
    EXPECT_EQ(countOf(found, "tqm7205_temperature_celsius{"), 9u);
    EXPECT_EQ(found.at(inError(3)), "1");
    EXPECT_EQ(found.at(inError(1)), "0");
    EXPECT_EQ(countOf(found, "tqm7205_channel_error{"), 10u);
    EXPECT_EQ(found.at(series("tqm7205_reading_success", 5)), "1");
    // kNoon + 250 ms is written in seconds with its fraction, .25.
    EXPECT_EQ(found.at(series("tqm7205_reading_timestamp_seconds", 5)), "1714564800.25");
    EXPECT_EQ(found.at(series("tqm7205_last_success_timestamp_seconds", 5)), "1714564800.25");
    for (const char *name : {"tqm7205_temperature_celsius",
                             "tqm7205_channel_error",
                             "tqm7205_reading_success",
                             "tqm7205_reading_timestamp_seconds",
                             "tqm7205_last_success_timestamp_seconds"}) {
        // Each family needs a HELP line and a gauge TYPE line; the leading newline makes sure the
        // TYPE line starts a line of its own.
        EXPECT_NE(text.find(std::string("\n# TYPE ") + name + " gauge\n"), std::string::npos)
            << name;
        EXPECT_NE(text.find(std::string("# HELP ") + name + ' '), std::string::npos) << name;
    }
}

// A reading that failed says so, and leaves no value that would pass for current.
TEST(PromText, AStationThatStopsAnsweringAndComesBackFlipsBothWays)
{
    PromTextfile prom("unused.prom", kPort, {});
    prom.take(okRow(1, kNoon, 500));
    prom.take(okRow(2, kNoon, 501));
    // Station 2 fails one second after its good reading.
    prom.take(failedRow(2, kNoon + 1s));
    auto found = samples(prom.text());
    EXPECT_EQ(found.at(series("tqm7205_reading_success", 2)), "0");
    // The failed reading's time falls on a whole second and is written without a fraction; the
    // last success stays at kNoon.
    EXPECT_EQ(found.at(series("tqm7205_reading_timestamp_seconds", 2)), "1714564801");
    EXPECT_EQ(found.at(series("tqm7205_last_success_timestamp_seconds", 2)), "1714564800");
    // Neither temperatures nor channel errors of station 2's earlier good reading are left in the
    // text.
    EXPECT_EQ(countOf(found, "tqm7205_temperature_celsius{port=\"" + kPort + "\",station=\"2\""),
              0u);
    EXPECT_EQ(countOf(found, "tqm7205_channel_error{port=\"" + kPort + "\",station=\"2\""), 0u);
    EXPECT_EQ(found.at(series("tqm7205_reading_success", 1)), "1") << "the other goes on";
    EXPECT_EQ(found.at(series("tqm7205_temperature_celsius", 1, 500, 2)), "20.1");

    // Back, and another module at the station now.
    prom.take(okRow(2, kNoon + 2s, 777));
    // Station 2 answers again with module 777. Success is back to 1, the last success moves to
    // kNoon + 2 s, and module 501's series are gone rather than kept beside the new ones.
    found = samples(prom.text());
    EXPECT_EQ(found.at(series("tqm7205_reading_success", 2)), "1");
    EXPECT_EQ(found.at(series("tqm7205_last_success_timestamp_seconds", 2)), "1714564802");
    EXPECT_EQ(found.at(series("tqm7205_temperature_celsius", 2, 777, 2)), "20.1");
    EXPECT_EQ(countOf(found,
                      "tqm7205_temperature_celsius{port=\"" + kPort
                          + "\",station=\"2\",module=\"501\""),
              0u)
        << "the module that left";
}

TEST(PromText, WhatIsNotKnownIsLeftOut)
{
    PromTextfile prom("unused.prom", kPort, {});
    // With no reading yet and no stations named at construction, the text is empty.
    EXPECT_EQ(prom.text(), "") << "no station read yet";
    prom.take(failedRow(7, kNoon));
    prom.take(okRow(8, kNoon, std::nullopt)); // its identity could not be read
    const auto found = samples(prom.text());
    EXPECT_EQ(found.at(series("tqm7205_reading_success", 7)), "0");
    // Station 7 has only failed, so it has a success sample of 0 and no time of a last success.
    EXPECT_EQ(found.count(series("tqm7205_last_success_timestamp_seconds", 7)), 0u)
        << "it never answered";
    // Station 8's identity is nullopt, so its series carry no module label at all.
    EXPECT_EQ(found.at(series("tqm7205_temperature_celsius", 8, std::nullopt, 2)), "20.1")
        << "without a module label";
}

// A channel switched off in the module is no sensor: neither a value nor a fault.
TEST(PromText, AChannelSwitchedOffIsLeftOut)
{
    PromTextfile prom("unused.prom", kPort, {});
    Row row = okRow(1, kNoon, 500);
    // ChannelEnables counts from 0, so [2] and [6] are the channels labelled 3 and 7.
    ChannelEnables enabled;
    enabled.fill(true);
    enabled[2] = false; // CH3, which reads as in error
    enabled[6] = false; // CH7, which reads 20.6
    row.enabled = enabled;
    prom.take(row);
    auto found = samples(prom.text());
    for (const int off : {3, 7}) {
        EXPECT_EQ(found.count(series("tqm7205_channel_error", 1, 500, off)), 0u) << off;
        EXPECT_EQ(found.count(series("tqm7205_temperature_celsius", 1, 500, off)), 0u) << off;
    }
    // 10 channels less the two switched off.
    EXPECT_EQ(countOf(found, "tqm7205_channel_error{"), 8u);
    EXPECT_EQ(found.at(series("tqm7205_temperature_celsius", 1, 500, 2)), "20.1");

    // Not known (the enables could not be read): every channel, as before.
    prom.take(okRow(1, kNoon + 1s, 500));
    // The row has no enables set, so channel 3 is back with its error flag.
    found = samples(prom.text());
    EXPECT_EQ(found.at(series("tqm7205_channel_error", 1, 500, 3)), "1");
}

// From the start every station is in the file, not read yet, and after the end every
// station stays not read with the times of its last readings: the alerts on
// success == 0 and on the age of the last success fire for a line that nobody reads.
TEST(PromText, EveryStationIsInTheFileBeforeTheFirstReadingAndAfterTheEnd)
{
    // Stations 1 and 2 are named at construction, so they are in the text before any reading.
    PromTextfile prom("unused.prom", kPort, {1, 2});
    auto found = samples(prom.text());
    for (const int station : {1, 2}) {
        // Not read yet: success is 0 and neither timestamp is written, as no time is known.
        EXPECT_EQ(found.at(series("tqm7205_reading_success", station)), "0");
        EXPECT_EQ(found.count(series("tqm7205_reading_timestamp_seconds", station)), 0u);
        EXPECT_EQ(found.count(series("tqm7205_last_success_timestamp_seconds", station)), 0u);
    }
    EXPECT_EQ(found.at("tqm7205_logger_running{port=\"" + kPort + "\"}"), "1");

    prom.take(okRow(1, kNoon, 500));
    prom.take(okRow(2, kNoon, 501));
    prom.take(failedRow(2, kNoon + 1s));
    // After endLog every station's success falls to 0 while its times stay: station 2's last
    // reading is one second after its last success.
    prom.endLog();
    found = samples(prom.text());
    for (const int station : {1, 2})
        EXPECT_EQ(found.at(series("tqm7205_reading_success", station)), "0") << station;
    EXPECT_EQ(found.at(series("tqm7205_last_success_timestamp_seconds", 1)), "1714564800");
    EXPECT_EQ(found.at(series("tqm7205_last_success_timestamp_seconds", 2)), "1714564800");
    EXPECT_EQ(found.at(series("tqm7205_reading_timestamp_seconds", 2)), "1714564801");
    // endLog takes away the temperatures and channel errors of every station.
    EXPECT_EQ(countOf(found, "tqm7205_temperature_celsius{"), 0u) << "no value outlives the log";
    EXPECT_EQ(countOf(found, "tqm7205_channel_error{"), 0u);
    // logger_running is 1 from construction until endLog sets it to 0.
    EXPECT_EQ(found.at("tqm7205_logger_running{port=\"" + kPort + "\"}"), "0");
}

TEST(PromText, TheLoggersHealthIsBesideTheReadings)
{
    PromTextfile prom("unused.prom", kPort, {1});
    const std::string ofLogger = "{port=\"" + kPort + "\"}";
    auto found = samples(prom.text());
    // The info sample carries the version given to the build as TQM_CTL_VERSION, with the value 1.
    EXPECT_EQ(found.at("tqm7205_logger_info{port=\"" + kPort + "\",version=\"" + TQM_CTL_VERSION
                       + "\"}"),
              "1");
    EXPECT_EQ(found.at("tqm7205_rounds_skipped_total" + ofLogger), "0");
    // Before setHealth, skipped rounds read 0 and there is no broker series at all.
    EXPECT_EQ(found.count("tqm7205_mqtt_connected" + ofLogger), 0u) << "no broker, no series";
    // As the checks below read it: 3 rounds skipped, broker not connected, 250 rows queued.
    prom.setHealth({3, false, 250});
    const std::string text = prom.text();
    found = samples(text);
    EXPECT_EQ(found.at("tqm7205_rounds_skipped_total" + ofLogger), "3");
    EXPECT_EQ(found.at("tqm7205_mqtt_connected" + ofLogger), "0");
    EXPECT_EQ(found.at("tqm7205_mqtt_queued_rows" + ofLogger), "250");
    // Unlike the other families, skipped rounds are typed as a counter.
    EXPECT_NE(text.find("# TYPE tqm7205_rounds_skipped_total counter\n"), std::string::npos)
        << text;
}

// Label values are quoted as the format wants, and are UTF-8 whatever the port's name.
TEST(PromText, ThePortIsALabelValueWhateverItsName)
{
    // The port name holds a quote, a backslash, a newline and the byte 0xFF, which is not valid
    // UTF-8.
    PromTextfile prom("unused.prom", "/dev/a\"b\\c\nd\xff", {});
    prom.take(failedRow(1, kNoon));
    // Quote and backslash each get a backslash in front, the newline is written as \n, and 0xFF
    // becomes the UTF-8 replacement character U+FFFD.
    EXPECT_NE(prom.text().find("tqm7205_reading_success{port=\"/dev/a\\\"b\\\\c\\nd\xef\xbf\xbd\","
                               "station=\"1\"} 0\n"),
              std::string::npos)
        << prom.text();
}

std::string readFile(const QString &path)
{
    // Reads the whole file into one string through its stream buffer.
    std::ifstream file(path.toStdString());
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class PromFile : public ::testing::Test
{
public:
    // Each test gets its own temporary directory, which goes away with the fixture.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const char *name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

TEST_F(PromFile, IsReplacedWhole)
{
    const QString file = path("hall.prom");
    PromTextfile prom(file.toStdString(), kPort, {1});
    prom.take(okRow(1, kNoon, 500));
    // write() puts text() into the file; on failure error() says why.
    ASSERT_TRUE(prom.write()) << prom.error();
    EXPECT_EQ(readFile(file), prom.text());
    // A failed reading changes the text; the second write must leave the file equal to the new
    // text as a whole.
    prom.take(failedRow(1, kNoon + 1s));
    ASSERT_TRUE(prom.write()) << prom.error();
    EXPECT_EQ(readFile(file), prom.text());
    // Only hall.prom may remain in the directory, with no temporary file beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"hall.prom"})
        << "no temporary file left beside it";
}

// node_exporter runs as a user of its own.
TEST_F(PromFile, OthersMayReadIt)
{
    // umask 022 fixes what the process masks, so the mode checked is the one the writer asks for.
    // The old umask is restored before any ASSERT can end the test.
    const mode_t before = ::umask(022);
    PromTextfile prom(path("hall.prom").toStdString(), kPort, {1});
    const bool written = prom.write();
    ::umask(before);
    ASSERT_TRUE(written) << prom.error();
    struct stat status = {};
    ASSERT_EQ(::stat(path("hall.prom").toLocal8Bit().constData(), &status), 0);
    // Only the permission bits are compared: read and write for the owner, read for group and
    // others.
    EXPECT_EQ(status.st_mode & 0777, 0644u);
}

// The file is written through a link to it, and the link stays: node_exporter may
// reach the file through one in its directory.
TEST_F(PromFile, ALinkToItStays)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("state"));
    const QString target = path("state/hall.prom");
    // hall.prom in the directory becomes a symbolic link to state/hall.prom, and prom is given the
    // target's path.
    ASSERT_TRUE(QFile::link(target, path("hall.prom")));
    PromTextfile prom(target.toStdString(), kPort, {1});
    prom.take(okRow(1, kNoon, 500));
    ASSERT_TRUE(prom.write()) << prom.error();
    EXPECT_EQ(readFile(path("hall.prom")), prom.text());
    prom.endLog();
    // After another write, the link must still be a link and must still lead to an existing file.
    ASSERT_TRUE(prom.write());
    EXPECT_TRUE(QFileInfo(path("hall.prom")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(path("hall.prom"))) << "the link does not dangle";
}

TEST_F(PromFile, ThatCannotBeWrittenSaysWhy)
{
    // Both must fail: a path under directories that do not exist, and a path that is itself a
    // directory.
    for (const QString &where : {path("no/such/dir/hall.prom"), dir.path()}) {
        PromTextfile prom(where.toStdString(), kPort, {1});
        EXPECT_FALSE(prom.write());
        // rfind at 0 checks that the error starts with "cannot write <path>: "; the next check
        // asks for a reason after it.
        EXPECT_EQ(prom.error().rfind("cannot write " + where.toStdString() + ": ", 0), 0u)
            << prom.error();
        EXPECT_GT(prom.error().size(), ("cannot write " + where.toStdString() + ": ").size())
            << "and why";
    }
}

} // namespace
} // namespace tqm::ctl
