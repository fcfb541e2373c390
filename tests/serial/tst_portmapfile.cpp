// SPDX-License-Identifier: GPL-3.0-or-later
// The port map as the console reads it and as the simulator edits it: one parser for
// both, files kept line for line.
#include "serial/portdirectory.h"
#include "serial/portmapfile.h"

#include "support/qtprint.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tqm {
namespace {

// Each test gets a fresh temporary folder. The map lives in a TQM7205 subfolder that the fixture
// does not create, so tests needing a file make the folder first. Members are built in declaration
// order, so path is set from a valid dir before directory is built from path.
class MapFile : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    void writeMap(const QByteArray &text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A short write fails the test.
        ASSERT_EQ(file.write(text), text.size());
    }
    QByteArray readMap() const
    {
        QFile file(path);
        // A missing or unreadable file reads as an empty array, so a comparison with expected text
        // fails instead of throwing.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    QString path = dir.filePath("TQM7205/ports.ini");
    PortDirectory directory{path};
};

// name becomes the test-name suffix, text is the raw file content, and mapped is the
// port-to-device map that mappedPorts must return for it.
struct ReadRow
{
    const char *name;
    QByteArray text;
    std::map<int, QString> mapped;
};

// Lets gtest show a failing row by its name instead of its bytes.
void PrintTo(const ReadRow &row, std::ostream *out)
{
    *out << row.name;
}

class MapReading : public MapFile, public ::testing::WithParamInterface<ReadRow>
{
protected:
    // Every reading case writes a file, so the folder is made before writeMap runs.
    void SetUp() override
    {
        MapFile::SetUp();
        ASSERT_TRUE(QDir().mkpath(dir.filePath("TQM7205")));
    }
};

TEST_P(MapReading, TheConsoleSeesTheseDevices)
{
    writeMap(GetParam().text);
    EXPECT_EQ(directory.mappedPorts(), GetParam().mapped);
}

// clang-format off
const ReadRow kReadRows[] = {
    {"plain", "[Ports]\nCOM9=/tmp/tqm-com9\n", {{9, "/tmp/tqm-com9"}}},
    {"anyCase", "[ports]\ncom4=/dev/ttyUSB0\nCoM100=/dev/ttyS1\n",
     {{4, "/dev/ttyUSB0"}, {100, "/dev/ttyS1"}}},
    {"commentsAndBlanks",
     "; my ports\n[Ports]\n# the bench\n\n  COM1 =  /dev/ttyUSB0   ; the adapter\n",
     {{1, "/dev/ttyUSB0"}}},
    {"commaInAPath", "[Ports]\nCOM2=/tmp/a,b\n", {{2, "/tmp/a,b"}}},
    // As the map was written before: quotes and backslashes where a path needed them.
    {"quotedAndEscaped",
     "[Ports]\nCOM1=/tmp/a b\nCOM2=\"/tmp/a,b\"\nCOM3=\"/tmp/a;b\"\nCOM4=/tmp/\xC3\xA4\n"
     "COM5=/tmp/a\\\"b\nCOM6=/tmp/a\\\\b\nCOM7=\" /tmp/lead\"\nCOM8=/tmp/a#b\nCOM9=\"/tmp/a=b\"\n",
     {{1, "/tmp/a b"}, {2, "/tmp/a,b"}, {3, "/tmp/a;b"}, {4, "/tmp/ä"}, {5, "/tmp/a\"b"},
      {6, "/tmp/a\\b"}, {7, " /tmp/lead"}, {8, "/tmp/a#b"}, {9, "/tmp/a=b"}}},
    {"onlyThePortsSection",
     "COM1=/dev/a\n[General]\nCOM2=/dev/b\n[Ports]\nCOM3=/dev/c\n[Other]\nCOM4=/dev/d\n"
     "[Ports]\nCOM5=/dev/e\n",
     {{3, "/dev/c"}, {5, "/dev/e"}}},
    {"onlyKeysComOneToHundred",
     "[Ports]\nCOM0=/a\nCOM101=/b\nCOM09=/c\nCOMX=/d\nCOM 5=/e\nCOM6\nCOM+7=/f\n", {}},
    {"lastLineHolds", "[Ports]\nCOM1=/dev/a\ncom1=/dev/b\n", {{1, "/dev/b"}}},
    {"emptyValueMapsNothing", "[Ports]\nCOM1=\nCOM2=\"\"\nCOM3= ; none\n", {}},
    {"windowsLineEndsAndByteOrderMark", "\xEF\xBB\xBF[Ports]\r\nCOM1=/dev/a\r\n", {{1, "/dev/a"}}},
    {"noLineEndAtTheEnd", "[Ports]\nCOM1=/dev/a", {{1, "/dev/a"}}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(PortMap, MapReading, ::testing::ValuesIn(kReadRows), [](const auto &info) {
    // Each row name becomes the instance name, so names must be unique identifiers made of
    // letters, digits and underscores.
    return std::string(info.param.name);
});

// Reading a missing file yields nothing and must not create it. A folder standing where the file
// belongs reads as empty and makes writes fail.
TEST_F(MapFile, MissingFileMapsNothingAndAnUnreadableOneToo)
{
    EXPECT_TRUE(directory.mappedPorts().empty());
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_TRUE(QDir().mkpath(path)); // a folder where the file should be
    EXPECT_TRUE(directory.mappedPorts().empty());
    EXPECT_FALSE(directory.setMappedPort(9, "/tmp/a"));
}

// A null before means neither the file nor its folder exists; a null device means removal; after
// holds the exact bytes expected on disk.
struct EditRow
{
    const char *name;
    QByteArray before;
    int port;
    const char *device; // nullptr: remove the port's line
    QByteArray after;
};

void PrintTo(const EditRow &row, std::ostream *out)
{
    *out << row.name;
}

class MapEditing : public MapFile, public ::testing::WithParamInterface<EditRow>
{};

TEST_P(MapEditing, ChangesOnlyTheLineOfThePort)
{
    const EditRow &row = GetParam();
    // isNull tells "no file at all" apart from an empty file, so newFileInANewFolder checks that
    // setMappedPort creates both the folder and the file.
    if (!row.before.isNull()) {
        ASSERT_TRUE(QDir().mkpath(dir.filePath("TQM7205")));
        writeMap(row.before);
    }
    if (row.device)
        ASSERT_TRUE(directory.setMappedPort(row.port, QString::fromUtf8(row.device)));
    else
        ASSERT_TRUE(directory.removeMappedPort(row.port));
    // The file is compared byte for byte, so reformatting any untouched line fails. The map is
    // then read back to check that the parser agrees with what was written.
    EXPECT_EQ(readMap(), row.after);
    if (row.device)
        EXPECT_EQ(directory.mappedPorts().at(row.port), QString::fromUtf8(row.device));
    else
        EXPECT_EQ(directory.mappedPorts().count(row.port), 0u);
}

// Mixes comments, lower-case keys, padding, an inline comment, a comma in a path and a later
// section, all of which edits must leave as they stand.
const QByteArray kUserMap = "; my ports\n"
                            "[Ports]\n"
                            "# the bench adapter\n"
                            "com3 = /dev/ttyUSB0   ; keep\n"
                            "COM5=/tmp/a,b\n"
                            "; about the next section\n"
                            "\n"
                            "[Other]\n"
                            "key=1\n";

QByteArray userMapWith(const QByteArray &from, const QByteArray &to)
{
    // QByteArray::replace changes its object in place, so it works on a copy to keep kUserMap
    // intact for the other rows.
    QByteArray text = kUserMap;
    return text.replace(from, to);
}

// clang-format off
const EditRow kEditRows[] = {
    {"addedAfterTheLastEntry", kUserMap, 9, "/tmp/sim",
     userMapWith("COM5=/tmp/a,b\n", "COM5=/tmp/a,b\nCOM9=/tmp/sim\n")},
    {"replacedWhateverItsCase", kUserMap, 3, "/tmp/sim",
     userMapWith("com3 = /dev/ttyUSB0   ; keep", "COM3=/tmp/sim")},
    {"removedAlone", kUserMap, 5, nullptr, userMapWith("COM5=/tmp/a,b\n", "")},
    {"newFileInANewFolder", QByteArray(), 9, "/tmp/sim", "[Ports]\nCOM9=/tmp/sim\n"},
    {"sectionAddedAtTheEnd", "; nothing yet", 1, "/dev/a", "; nothing yet\n[Ports]\nCOM1=/dev/a\n"},
    {"windowsLineEndsKept", "[Ports]\r\nCOM3=/dev/x\r\n", 9, "/tmp/sim",
     "[Ports]\r\nCOM3=/dev/x\r\nCOM9=/tmp/sim\r\n"},
    {"lastOfTwoLinesReplaced", "[Ports]\nCOM1=/dev/a\ncom1=/dev/b\n", 1, "/dev/c",
     "[Ports]\nCOM1=/dev/a\nCOM1=/dev/c\n"},
    {"commaWrittenAsItIs", "[Ports]\n", 2, "/tmp/a,b", "[Ports]\nCOM2=/tmp/a,b\n"},
    {"semicolonQuoted", "[Ports]\n", 3, "/tmp/a;b", "[Ports]\nCOM3=\"/tmp/a;b\"\n"},
    {"blankAtTheEndsQuoted", "[Ports]\n", 4, " /tmp/x ", "[Ports]\nCOM4=\" /tmp/x \"\n"},
    {"quoteAndBackslashEscaped", "[Ports]\n", 5, "/tmp/a\"b\\c", "[Ports]\nCOM5=\"/tmp/a\\\"b\\\\c\"\n"},
    {"utf8AsItIs", "[Ports]\n", 6, "/tmp/\xC3\xA4", "[Ports]\nCOM6=/tmp/\xC3\xA4\n"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(PortMap, MapEditing, ::testing::ValuesIn(kEditRows), [](const auto &info) {
    return std::string(info.param.name);
});

// Refused cases: a newline that would start a second key line, a carriage return, an empty device,
// and ports 0 and 101 outside 1..100. Removing a port that has no line still succeeds, and the
// file must stay byte-identical.
TEST_F(MapFile, RefusedEditsChangeNothing)
{
    ASSERT_TRUE(QDir().mkpath(dir.filePath("TQM7205")));
    writeMap(kUserMap);
    for (const auto &[port, device] : std::vector<std::pair<int, QString>>{{9, "/tmp/a\nCOM1=/x"},
                                                                           {9, "/tmp/a\rb"},
                                                                           {9, ""},
                                                                           {0, "/tmp/a"},
                                                                           {101, "/tmp/a"}})
        EXPECT_FALSE(directory.setMappedPort(port, device)) << port << device.toStdString();
    EXPECT_TRUE(directory.removeMappedPort(9)) << "nothing to remove";
    EXPECT_EQ(readMap(), kUserMap);
}

TEST_F(MapFile, LineOfAPortAsItStandsAndPutBack)
{
    ASSERT_TRUE(QDir().mkpath(dir.filePath("TQM7205")));
    writeMap(kUserMap);
    // PortMapFile works one level below PortDirectory: read loads the text, lineFor gives a port's
    // raw line or nullopt, and replaceLine puts a saved line back.
    PortMapFile map(path);
    ASSERT_TRUE(map.read());
    const auto original = map.lineFor(3);
    EXPECT_EQ(original, QByteArray("com3 = /dev/ttyUSB0   ; keep"));
    EXPECT_EQ(map.lineFor(9), std::nullopt);
    ASSERT_TRUE(map.setDevice(3, "/tmp/sim"));
    // setDevice writes the key in upper case with no padding and drops the line's inline comment.
    EXPECT_EQ(map.lineFor(3), QByteArray("COM3=/tmp/sim"));
    // Putting back the saved line must restore the file exactly; text() below checks that round
    // trip. For an absent port, replaceLine with nullopt is expected to return false.
    ASSERT_TRUE(map.replaceLine(3, original));
    EXPECT_FALSE(map.replaceLine(9, std::nullopt));
    EXPECT_EQ(map.text(), kUserMap);
}

} // namespace
} // namespace tqm
