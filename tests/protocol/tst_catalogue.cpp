// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/catalogue.h"

#include "codec/codec.h"
#include "support/memoryconsole.h"
#include "support/qtprint.h"
#include "support/rowname.h"

#include <gtest/gtest.h>

#include <map>

namespace tqm {

namespace {

using test::MemoryConsoleFields;
using test::RecordingMessageBox;
using test::RecordingSender;

// The fixture presets PendingRequest to this; a row that expects 99 afterwards shows the run never
// touched the code.
constexpr std::int32_t kUntouched = 99; // a code no entry sets

// Records every text field and list index that textFields() and listFields() name, so a test
// catches a change to any field, not only the ones a row names.
struct Snapshot
{
    std::map<TextField, QString> texts;
    std::map<ListField, int> lists;

    // Keyed by field, so two snapshots compare field by field regardless of the order the lists
    // come in.
    static Snapshot of(const ConsoleFields &fields)
    {
        Snapshot snapshot;
        for (const TextFieldInfo &info : textFields())
            snapshot.texts[info.field] = fields.text(info.field);
        for (const ListFieldInfo &info : listFields())
            snapshot.lists[info.field] = fields.listIndex(info.field);
        return snapshot;
    }
};

// One catalogue wired to in-memory fields, a recording message box, a recording sender and a
// ConsoleState; each test gets a fresh one.
class CatalogueFixture : public ::testing::Test
{
protected:
    CatalogueFixture()
    {
        state.PendingRequest = kUntouched;
        // Answer fields hold old values, so that a clear shows.
        for (TextField field : {TextField::random_ID, TextField::device_Temp})
            fields.setText(field, "old");
        // The ten temperature fields get "old" as well, so a read that blanks them shows in the
        // snapshot.
        for (int channel = 0; channel < 10; ++channel)
            fields.setText(temperatureField(channel), "old");
    }

    MemoryConsoleFields fields;
    RecordingMessageBox messages;
    RecordingSender sender;
    ConsoleState state;
    RequestCatalogue catalogue{fields, messages, sender, state};
};

// One catalogue case: inputs, the command, and everything the run must leave behind.
struct Row
{
    const char *name;
    Command command;
    std::map<TextField, QString> texts;
    std::map<ListField, int> lists;
    // Compared as text, so case matters: the ch5 and ch6 rows expect lower-case hex.
    const char *request; // nullptr: nothing may be sent
    // When set, the sent text is parsed into a frame and compared with this, which is the request
    // followed by two more bytes.
    const char *frame;   // the whole frame, when the row pins it
    // The PendingRequest expected after the run, whether or not anything was sent.
    std::int32_t code;
    // Only the fields listed here and in clearedLists may change, text fields to the given text
    // and list fields to kNoSelection.
    std::map<TextField, QString> clearedTexts;
    std::vector<ListField> clearedLists;
    // Shown with the title "TQM7205" and no icon.
    const char *message; // nullptr: no message
};

class CatalogueTable : public CatalogueFixture, public ::testing::WithParamInterface<Row>
{};

TEST_P(CatalogueTable, RequestCodeClearsAndMessage)
{
    const Row &row = GetParam();
    for (const auto &[field, text] : row.texts)
        fields.setText(field, text);
    for (const auto &[field, index] : row.lists)
        fields.setListIndex(field, index);
    // Taken after the row's inputs are set, so only the run's own changes are measured.
    const Snapshot before = Snapshot::of(fields);

    catalogue.run(row.command);

    if (row.request) {
        ASSERT_EQ(sender.sent.size(), 1u);
        EXPECT_EQ(sender.sent[0], QString::fromUtf8(row.request));
        if (row.frame) {
            const auto frame = GetFrameForHexString(sender.sent[0].toStdString());
            ASSERT_TRUE(frame);
            EXPECT_EQ(GetHEXString(*frame), row.frame);
        }
    } else {
        EXPECT_TRUE(sender.sent.empty());
    }
    // Checked even when nothing was sent: refused writes must keep kUntouched, but enable writes
    // set 0 even when refused.
    EXPECT_EQ(state.PendingRequest, row.code);

    // Expected state is the old snapshot with only the row's listed changes applied; any other
    // change fails.
    Snapshot expected = before;
    for (const auto &[field, text] : row.clearedTexts)
        expected.texts[field] = text;
    for (ListField field : row.clearedLists)
        expected.lists[field] = kNoSelection;
    const Snapshot after = Snapshot::of(fields);
    EXPECT_EQ(after.texts, expected.texts);
    EXPECT_EQ(after.lists, expected.lists);

    if (row.message) {
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0],
                  (test::ShownMessage{"TQM7205", QString::fromUtf8(row.message), MessageIcon::None}));
    } else {
        EXPECT_TRUE(messages.shown.empty());
    }
}

// What a read leaves in an answer field it clears; the offset read clears its field to "" instead.
const QString kBlank = " ";
using TF = TextField;
using LF = ListField;
using C = Command;

// clang-format off
const Row kRows[] = {
    // Station address
    {"stationSet300", C::Command21, {{TF::Slaveaddr, "1"}, {TF::fhGPRSaddr, "300"}}, {},
     "01 06 00 1E 01 2C", nullptr, 0, {}, {}, nullptr},
    {"stationSet17", C::Command21, {{TF::Slaveaddr, "1"}, {TF::fhGPRSaddr, "17"}}, {},
     "01 06 00 1E 00 11", nullptr, 0, {}, {}, nullptr},
    {"stationSet254", C::Command21, {{TF::fhGPRSaddr, "254"}}, {},
     "00 06 00 1E 00 FE", nullptr, 0, {}, {}, nullptr},
    {"stationSetNegative", C::Command21, {{TF::fhGPRSaddr, "-1"}}, {},
     "00 06 00 1E 00 FF", nullptr, 0, {}, {}, nullptr},
    {"stationRead", C::Command20, {{TF::Slaveaddr, "17"}, {TF::fhGPRSaddr, "5"}}, {},
     "11 03 00 1E 00 01", "11 03 00 1E 00 01 E6 9C", 13, {{TF::fhGPRSaddr, kBlank}}, {}, nullptr},
    {"stationReadIgnoresBadValueItClears", C::Command20, {{TF::fhGPRSaddr, "abc"}}, {},
     "00 03 00 1E 00 01", nullptr, 13, {{TF::fhGPRSaddr, kBlank}}, {}, nullptr},
    // Baud code
    {"baudSet", C::Command6, {{TF::Slaveaddr, "1"}}, {{LF::bt, 5}},
     "01 06 00 1F 00 05", "01 06 00 1F 00 05 78 0F", 0, {}, {}, nullptr},
    {"baudSet115200", C::Command6, {}, {{LF::bt, 11}}, "00 06 00 1F 00 0B", nullptr, 0, {}, {}, nullptr},
    {"baudSetUnselected", C::Command6, {}, {}, nullptr, nullptr, kUntouched, {}, {}, "请先选择\r\n"},
    {"baudRead", C::Command7, {}, {{LF::bt, 3}}, "00 03 00 1F 00 01", nullptr, 10, {}, {LF::bt}, nullptr},
    // Stop bits
    {"stopSet", C::Command64, {}, {{LF::usart_stop, 2}}, "00 06 00 22 00 02", nullptr, 0, {}, {}, nullptr},
    {"stopSetUnselected", C::Command64, {}, {}, nullptr, nullptr, kUntouched, {}, {}, "请先选择\r\n"},
    {"stopRead", C::Command65, {}, {{LF::usart_stop, 1}}, "00 03 00 22 00 01", nullptr, 34, {},
     {LF::usart_stop}, nullptr},
    // Parity
    {"paritySet", C::Command60, {}, {{LF::usart_PS, 1}}, "00 06 00 23 00 01", nullptr, 0, {}, {}, nullptr},
    {"paritySetUnselected", C::Command60, {}, {}, nullptr, nullptr, kUntouched, {}, {}, "请先选择\r\n"},
    {"parityRead", C::Command55, {}, {{LF::usart_PS, 2}}, "00 03 00 23 00 01", nullptr, 35, {},
     {LF::usart_PS}, nullptr},
    // Input type, register 00DC (220)
    {"typeSet", C::Command31, {}, {{LF::IN_Type, 1}}, "00 06 00 DC 00 01", nullptr, 0, {}, {}, nullptr},
    {"typeSetUnselected", C::Command31, {}, {}, nullptr, nullptr, kUntouched, {}, {}, "请先选择类型\r\n"},
    {"typeRead", C::Command30, {}, {{LF::IN_Type, 0}}, "00 03 00 DC 00 01", nullptr, 7, {},
     {LF::IN_Type}, nullptr},
    // Channel enable
    {"enableSet", C::Command16, {{TF::Slaveaddr, "1"}}, {{LF::CHx, 3}, {LF::CH_EN, 1}},
     "01 06 02 5B 00 01", nullptr, 0, {}, {}, nullptr},
    {"enableSetNoChannel", C::Command16, {}, {{LF::CH_EN, 1}}, nullptr, nullptr, 0, {}, {},
     "请先选择通道"},
    {"enableSetNoChannelNorValue", C::Command16, {}, {}, nullptr, nullptr, 0, {}, {}, "请先选择通道"},
    {"enableSetNoValue", C::Command16, {}, {{LF::CHx, 0}}, nullptr, nullptr, 0, {}, {},
     "请先选择类型\r\n"},
    {"enableRead", C::Command18, {{TF::Slaveaddr, "1"}}, {{LF::CHx, 9}, {LF::CH_EN, 0}},
     "01 03 02 61 00 01", nullptr, 21, {}, {LF::CH_EN}, nullptr},
    {"enableReadNoChannel", C::Command18, {}, {}, nullptr, nullptr, kUntouched, {}, {}, "请先选择通道"},
    {"enableSetAll", C::Command17, {{TF::Slaveaddr, "1"}}, {{LF::CH_EN, 1}},
     "01 10 02 58 00 0A 14 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01",
     "01 10 02 58 00 0A 14 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 01 D8 65",
     0, {}, {}, nullptr},
    {"enableSetAllOff", C::Command17, {}, {{LF::CH_EN, 0}},
     "00 10 02 58 00 0A 14 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
     nullptr, 0, {}, {}, nullptr},
    {"enableSetAllNoValue", C::Command17, {}, {}, nullptr, nullptr, 0, {}, {}, "请先选择类型\r\n"},
    // Channel offset: the write always goes to station 00
    {"offsetSet", C::Command10, {{TF::Slaveaddr, "5"}, {TF::TM_User_revise, "-0.5"}}, {{LF::CHx, 0}},
     "00 06 02 F8 FF FB", "00 06 02 F8 FF FB 08 21", 0, {}, {}, nullptr},
    {"offsetSet1.2", C::Command10, {{TF::TM_User_revise, "1.2"}}, {{LF::CHx, 1}},
     "00 06 02 F9 00 0C", nullptr, 0, {}, {}, nullptr},
    {"offsetSet12.7", C::Command10, {{TF::TM_User_revise, "12.7"}}, {{LF::CHx, 7}},
     "00 06 02 FF 00 7F", nullptr, 0, {}, {}, nullptr},
    {"offsetSetMinus12.8", C::Command10, {{TF::TM_User_revise, "-12.8"}}, {{LF::CHx, 8}},
     "00 06 03 00 FF 80", nullptr, 0, {}, {}, nullptr},
    {"offsetSet0.25", C::Command10, {{TF::TM_User_revise, "0.25"}}, {{LF::CHx, 9}},
     "00 06 03 01 00 02", nullptr, 0, {}, {}, nullptr},
    {"offsetSet0.35", C::Command10, {{TF::TM_User_revise, "0.35"}}, {{LF::CHx, 9}},
     "00 06 03 01 00 04", nullptr, 0, {}, {}, nullptr},
    {"offsetSetIgnoresStationText", C::Command10, {{TF::Slaveaddr, "x"}, {TF::TM_User_revise, "1"}},
     {{LF::CHx, 0}}, "00 06 02 F8 00 0A", nullptr, 0, {}, {}, nullptr},
    {"offsetSetNoChannel", C::Command10, {{TF::TM_User_revise, "1"}}, {}, nullptr, nullptr, kUntouched,
     {}, {}, "请先选择通道\r\n"},
    {"offsetReadCh9", C::Command11, {{TF::Slaveaddr, "1"}, {TF::TM_User_revise, "3"}}, {{LF::CHx, 8}},
     "01 03 03 00 00 01", "01 03 03 00 00 01 84 4E", 9, {{TF::TM_User_revise, ""}}, {}, nullptr},
    {"offsetReadCh8", C::Command11, {{TF::Slaveaddr, "1"}}, {{LF::CHx, 7}},
     "01 03 02 FF 00 01", nullptr, 9, {{TF::TM_User_revise, ""}}, {}, nullptr},
    {"offsetReadNoChannel", C::Command11, {}, {}, nullptr, nullptr, kUntouched, {}, {}, "请先选择通道"},
    // Identity, device temperature, restart
    {"identityRead", C::Command29, {}, {}, "00 03 00 21 00 01", nullptr, 8,
     {{TF::random_ID, kBlank}}, {}, nullptr},
    {"deviceTemperatureRead", C::Command37, {}, {}, "00 03 00 20 00 01", nullptr, 18,
     {{TF::device_Temp, kBlank}}, {}, nullptr},
    {"restart", C::Command38, {{TF::Slaveaddr, "1"}}, {}, "01 06 00 25 5A A5", nullptr, 0, {}, {}, nullptr},
    // Temperatures
    {"ch1", C::Command41, {{TF::Slaveaddr, "1"}}, {}, "01 03 00 28 00 01", "01 03 00 28 00 01 04 02",
     22, {{TF::PT_T1, kBlank}}, {}, nullptr},
    {"ch2", C::Command43, {}, {}, "00 03 00 29 00 01", nullptr, 23, {{TF::PT_T2, kBlank}}, {}, nullptr},
    {"ch3", C::Command2, {}, {}, "00 03 00 2A 00 01", nullptr, 24, {{TF::PT_T3, kBlank}}, {}, nullptr},
    {"ch4", C::Command3, {}, {}, "00 03 00 2B 00 01", nullptr, 25, {{TF::PT_T4, kBlank}}, {}, nullptr},
    {"ch5", C::Command8, {{TF::Slaveaddr, "1"}}, {}, "01 03 00 2c 00 01", "01 03 00 2C 00 01 45 C3",
     27, {{TF::PT_T5, kBlank}}, {}, nullptr},
    {"ch6", C::Command9, {}, {}, "00 03 00 2d 00 01", nullptr, 28, {{TF::PT_T6, kBlank}}, {}, nullptr},
    {"ch7", C::Command12, {}, {}, "00 03 00 2E 00 01", nullptr, 29, {{TF::PT_T7, kBlank}}, {}, nullptr},
    {"ch8", C::Command13, {}, {}, "00 03 00 2F 00 01", nullptr, 30, {{TF::PT_T8, kBlank}}, {}, nullptr},
    {"ch9", C::Command14, {}, {}, "00 03 00 30 00 01", nullptr, 31, {{TF::PT_T9, kBlank}}, {}, nullptr},
    {"ch10", C::Command15, {}, {}, "00 03 00 31 00 01", nullptr, 32, {{TF::PT_T10, kBlank}}, {}, nullptr},
    {"allChannels", C::Command45, {{TF::Slaveaddr, "1"}}, {}, "01 03 00 28 00 0A",
     "01 03 00 28 00 0A 45 C5", 26,
     {{TF::PT_T1, kBlank}, {TF::PT_T2, kBlank}, {TF::PT_T3, kBlank}, {TF::PT_T4, kBlank},
      {TF::PT_T5, kBlank}, {TF::PT_T6, kBlank}, {TF::PT_T7, kBlank}, {TF::PT_T8, kBlank},
      {TF::PT_T9, kBlank}, {TF::PT_T10, kBlank}}, {}, nullptr},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Catalogue, CatalogueTable, ::testing::ValuesIn(kRows), [](const auto &info) {
    // gtest names may hold only letters, digits and underscores, so "offsetSet1.2" becomes
    // "offsetSet1_2".
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
});

// Each command in catalogueButtons() must appear in at least one row; a missing one fails with the
// button's name.
TEST(CatalogueCoverage, EveryButtonHasARow)
{
    std::set<Command> covered;
    for (const Row &row : kRows)
        covered.insert(row.command);
    for (const CatalogueButton &button : catalogueButtons())
        EXPECT_TRUE(covered.count(button.command)) << button.name;
}

// `station` is the expected first byte of the request as two hex digits.
struct StationRow
{
    const char *slaveaddr;
    const char *station; // nullptr: refused
};

class StationByte : public CatalogueFixture, public ::testing::WithParamInterface<StationRow>
{};

// The station text is rounded half to even and only its low eight bits are kept: "2.5" gives 02,
// "3.5" gives 04, ".5" gives 00, "256" gives 00 and "-1" gives FF. Text outside the 32-bit range,
// empty, with exponent, hex prefix, full-width digits or an inner space is refused, while outer
// spaces and a leading plus are accepted.
TEST_P(StationByte, RoundedHalvesToEvenLowEightBits)
{
    fields.setText(TextField::Slaveaddr, GetParam().slaveaddr);
    catalogue.run(Command::Command41);
    if (GetParam().station) {
        ASSERT_EQ(sender.sent.size(), 1u);
        // The first two characters of the sent hex text are the station byte.
        EXPECT_EQ(sender.sent[0].left(2), QString(GetParam().station));
        EXPECT_TRUE(messages.shown.empty());
    } else {
        EXPECT_TRUE(sender.sent.empty());
        // A refused station sends nothing, keeps the code and leaves PT_T1 at "old", so the
        // refusal comes before the field is cleared.
        EXPECT_EQ(state.PendingRequest, kUntouched);
        EXPECT_EQ(fields.text(TextField::PT_T1), "old");
        ASSERT_EQ(messages.shown.size(), 1u);
        // The message names the offending field, “地址”.
        EXPECT_TRUE(messages.shown[0].text.contains("“地址”"))
            << messages.shown[0].text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue,
                         StationByte,
                         ::testing::Values(StationRow{"0", "00"},
                                           StationRow{"1", "01"},
                                           StationRow{"17", "11"},
                                           StationRow{"255", "FF"},
                                           StationRow{"256", "00"},
                                           StationRow{"2.5", "02"},
                                           StationRow{"3.5", "04"},
                                           StationRow{"2.51", "03"},
                                           StationRow{"-1", "FF"},
                                           StationRow{" 7 ", "07"},
                                           StationRow{"+3", "03"},
                                           StationRow{".5", "00"},
                                           StationRow{"5.", "05"},
                                           StationRow{"-2147483648", "00"},
                                           StationRow{"2147483647", "FF"},
                                           StationRow{"2147483647.5", nullptr},
                                           StationRow{"2147483648", nullptr},
                                           StationRow{"99999999999999999999", nullptr},
                                           StationRow{"", nullptr},
                                           StationRow{" ", nullptr},
                                           StationRow{"abc", nullptr},
                                           StationRow{"1e3", nullptr},
                                           StationRow{"0x10", nullptr},
                                           StationRow{"1.2.3", nullptr},
                                           StationRow{"--1", nullptr},
                                           StationRow{"-", nullptr},
                                           StationRow{".", nullptr},
                                           StationRow{"１２", nullptr},
                                           StationRow{"1 2", nullptr}),
                         test::RowNamedBy<&StationRow::slaveaddr>());

// The station-setting text "1~254" is not a number, so nothing is sent, the code is kept and the
// message names “站地址设置”.
TEST_F(CatalogueFixture, RefusedStationValueChangesNothing)
{
    fields.setText(TextField::fhGPRSaddr, "1~254");
    catalogue.run(Command::Command21);
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_EQ(state.PendingRequest, kUntouched);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_TRUE(messages.shown[0].text.contains("“站地址设置”"));
}

struct OffsetRow
{
    const char *text;
    // The last five characters of the request, high byte then low byte.
    const char *value; // OH OL, nullptr: refused
};

class OffsetValue : public CatalogueFixture, public ::testing::WithParamInterface<OffsetRow>
{};

// The text is taken in tenths and rounded half to even into a signed 16-bit value: "1.2" gives 12
// (00 0C), "-0.5" gives -5 (FF FB), "0.25" gives 2, "0.35" gives 4 and "0.15" gives 2. "-3276.85"
// is -32768.5, which rounds to even -32768 and is kept, while "3276.75" rounds to 32768 and is
// refused.
TEST_P(OffsetValue, TenthsRoundedHalvesToEvenInSixteenBits)
{
    fields.setListIndex(ListField::CHx, 0);
    fields.setText(TextField::TM_User_revise, GetParam().text);
    catalogue.run(Command::Command10);
    if (GetParam().value) {
        ASSERT_EQ(sender.sent.size(), 1u);
        EXPECT_EQ(sender.sent[0].right(5), QString(GetParam().value));
    } else {
        EXPECT_TRUE(sender.sent.empty());
        EXPECT_EQ(state.PendingRequest, kUntouched);
        ASSERT_EQ(messages.shown.size(), 1u);
        // The refusal message names “偏移值”.
        EXPECT_TRUE(messages.shown[0].text.contains("“偏移值”"));
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue,
                         OffsetValue,
                         ::testing::Values(OffsetRow{"0", "00 00"},
                                           OffsetRow{"1.2", "00 0C"},
                                           OffsetRow{"12.7", "00 7F"},
                                           OffsetRow{"-0.5", "FF FB"},
                                           OffsetRow{"-12.8", "FF 80"},
                                           OffsetRow{"0.25", "00 02"},
                                           OffsetRow{"0.35", "00 04"},
                                           OffsetRow{"-0.25", "FF FE"},
                                           OffsetRow{"0.05", "00 00"},
                                           OffsetRow{"0.15", "00 02"},
                                           OffsetRow{"0.250000000000000000000001", "00 03"},
                                           OffsetRow{"3276.7", "7F FF"},
                                           OffsetRow{"-3276.8", "80 00"},
                                           OffsetRow{"3276.75", nullptr},
                                           OffsetRow{"3276.8", nullptr},
                                           OffsetRow{"-3276.85", "80 00"},
                                           OffsetRow{"-3276.9", nullptr},
                                           OffsetRow{"", nullptr},
                                           OffsetRow{"1,5", nullptr},
                                           OffsetRow{"一", nullptr}),
                         test::RowNamedBy<&OffsetRow::text>());

// The station text "bad" would be refused, but Command6 with no baud selected reports the missing
// selection first, and only that one message is shown.
TEST_F(CatalogueFixture, ChecksComeBeforeNumbers)
{
    fields.setText(TextField::Slaveaddr, "bad");
    catalogue.run(Command::Command6);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "请先选择\r\n");
}

// Both enable writes set PendingRequest to 0 before their checks, so the code is 0 even though the
// checks fail and nothing is sent.
TEST_F(CatalogueFixture, EnableWritesSetTheCodeToZeroEvenWhenTheirCheckFails)
{
    catalogue.run(Command::Command17);
    EXPECT_EQ(state.PendingRequest, 0);
    state.PendingRequest = kUntouched;
    catalogue.run(Command::Command16);
    EXPECT_EQ(state.PendingRequest, 0);
    EXPECT_TRUE(sender.sent.empty());
}

// PendingRequest holds only the last request's code: 22 from Command41 is overwritten by 26 from
// Command45, while both frames are sent.
TEST_F(CatalogueFixture, TwoReadsInARowLeaveTheSecondCode)
{
    catalogue.run(Command::Command41);
    catalogue.run(Command::Command45);
    EXPECT_EQ(state.PendingRequest, 26);
    EXPECT_EQ(sender.sent.size(), 2u);
}

// Indexes 0 to 10 map to themselves, 11 to 18 map to index + 5 (16 to 23), and from 19 up the
// output is left as it was.
TEST(ListIndexToType, MapsAndLeavesOthers)
{
    const std::pair<int, int> mapped[]
        = {{0, 0}, {1, 1}, {10, 10}, {11, 16}, {12, 17}, {15, 20}, {18, 23}};
    for (const auto &[index, type] : mapped) {
        // 0xEE is no mapped type, so finding it afterwards shows the output was not written.
        std::uint8_t out = 0xEE;
        ListIndex_to_type(static_cast<std::uint8_t>(index), out);
        EXPECT_EQ(out, type) << index;
    }
    for (int index : {19, 100, 255}) {
        std::uint8_t out = 0xEE;
        ListIndex_to_type(static_cast<std::uint8_t>(index), out);
        EXPECT_EQ(out, 0xEE) << index;
    }
}

// There are 29 buttons, each name maps back to its own command, and "Command1" maps to nothing.
TEST(CatalogueButtons, NamesCaptionsAndGroups)
{
    EXPECT_EQ(catalogueButtons().size(), 29u);
    EXPECT_EQ(commandForButton("Command45"), Command::Command45);
    EXPECT_EQ(commandForButton("Command1"), std::nullopt) << "the scanner is not a catalogue entry";
    for (const CatalogueButton &button : catalogueButtons())
        EXPECT_EQ(commandForButton(button.name), button.command);
}

} // namespace
} // namespace tqm
