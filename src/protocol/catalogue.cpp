// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue.h"

#include "decimal.h"
#include "registers.h"

#include <QCoreApplication>

#include <array>
#include <limits>
#include <tuple>

namespace tqm {

namespace {

// The messages of the checks. The Chinese text is the source and what the console
// shows unless a translation is installed (lupdate collects them under "Catalogue").
const char *const kChooseFirst = QT_TRANSLATE_NOOP("Catalogue", "请先选择\r\n");
// kChooseFirst and kChooseType end in CR LF; the channel message exists in both forms because
// Command10 shows the one with CR LF and Command16, Command18 and Command11 the one without.
const char *const kChooseType = QT_TRANSLATE_NOOP("Catalogue", "请先选择类型\r\n");
const char *const kChooseChannel = QT_TRANSLATE_NOOP("Catalogue", "请先选择通道");
const char *const kChooseChannelCrLf = QT_TRANSLATE_NOOP("Catalogue", "请先选择通道\r\n");

// These three messages go with the range checks in requestText: the station and the station value
// are refused outside the int32 range, the offset outside the int16 range of tenths.
const char *const kBadStation
    = QT_TRANSLATE_NOOP("Catalogue",
                        "“地址”须为十进制数：可带正负号和一个小数点，取值 -2147483648~2147483647");
const char *const kBadStationValue = QT_TRANSLATE_NOOP(
    "Catalogue", "“站地址设置”须为十进制数：可带正负号和一个小数点，取值 -2147483648~2147483647");
const char *const kBadOffset
    = QT_TRANSLATE_NOOP("Catalogue",
                        "“偏移值”须为十进制数：可带正负号和一个小数点，取值 -3276.8~3276.7");

// Looked up in the same context that the QT_TRANSLATE_NOOP marks use, so each source string finds
// its translation.
QString translated(const char *source)
{
    return QCoreApplication::translate("Catalogue", source);
}

// The user's numbers that an entry reads; each is checked before anything changes.
enum Reads : unsigned {
    // Bit values, so one rule can read several: Command21 reads ReadsStation | ReadsStationValue,
    // and Command10 reads only ReadsOffset and leaves the station empty.
    ReadsStation = 1,      // Slaveaddr, the station byte SS
    ReadsStationValue = 2, // fhGPRSaddr, the value AH AL
    ReadsOffset = 4,       // TM_User_revise, the value OH OL
};

struct Inputs
{
    // Two hex digits, the low byte of the station number; set only when the rule reads
    // ReadsStation.
    QString station; // SS
    // Within the int32 range; stationValue() splits it into two bytes.
    std::int64_t stationValue = 0;
    std::int16_t offsetTenths = 0;
    // Read from CHx for every rule; every rule whose build uses it checks first that CHx has a
    // selection.
    int channel = kNoSelection; // CHx index
    // Stays kNoSelection unless the rule names a list in indexFrom.
    int index = kNoSelection;   // VV, the index of the checked list
};

struct SelectionCheck
{
    ListField list;
    const char *message;
};

struct Cleared
{
    // field holds a TextField or a ListField as int; kind says which one to cast back to, and
    // whether a text gets kClearedText or an empty string.
    enum Kind { Text, EmptyText, List } kind;
    int field;
};

struct Rule
{
    Command command;
    // Stored in PendingRequest once the request passes its checks; the rules that write leave it
    // at EchoOnly.
    std::int32_t code = Pending::EchoOnly;
    bool codeZeroFirst = false; // set PendingRequest to 0 before the checks
    std::vector<SelectionCheck> checks = {};
    std::optional<ListField> indexFrom = std::nullopt; // the list whose index is VV
    // Most rules read only the station, so a rule that needs none must say so, as Command10 does.
    unsigned reads = ReadsStation;
    std::vector<Cleared> clears = {};
    // Turns the checked inputs into the request text: hex bytes with single blanks between.
    QString (*build)(const Inputs &) = nullptr;
};

// Two digits of the low byte only: 300 gives "2C" and -1 gives "FF". Qt's arg() writes hex in
// lower case, so the digits are raised unless asked otherwise.
QString hex2(int value, bool lowerCase = false)
{
    const QString digits = QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0'));
    return lowerCase ? digits.toLower() : digits.toUpper();
}

// High byte, then low byte; only the low byte can be lower case, so 0x002C with lowerCase gives
// "00 2c".
QString hex16(int value, bool lowerCase = false)
{
    return hex2(value >> 8) + QLatin1Char(' ') + hex2(value, lowerCase);
}

// Modbus function 03, reading one register: station "01" and register 0x0028 give "01 03 00 28 00
// 01".
QString readOne(const Inputs &in, std::uint16_t reg, bool lowerCase = false)
{
    return in.station + QStringLiteral(" 03 ") + hex16(reg, lowerCase) + QStringLiteral(" 00 01");
}

// Modbus function 06, writing one register; value must already be two bytes, "HH LL".
QString writeOne(const Inputs &in, std::uint16_t reg, const QString &value)
{
    return in.station + QStringLiteral(" 06 ") + hex16(reg) + QLatin1Char(' ') + value;
}

// The selected index as a register value with a zero high byte: index 3 gives "00 03".
QString indexValue(const Inputs &in)
{
    return QStringLiteral("00 ") + hex2(in.index);
}

Cleared clearText(TextField field)
{
    return {Cleared::Text, static_cast<int>(field)};
}

Cleared clearList(ListField field)
{
    return {Cleared::List, static_cast<int>(field)};
}

// Reading CH1 … CH10 one at a time: the same rule with another register and code.
template<int Channel>
Rule channelRead(Command command)
{
    // CH1 … CH4 take consecutive codes from Channel1, CH5 … CH10 from Channel5: Channel 6, which
    // is CH7, gives Channel5 + 2.
    constexpr std::int32_t code = Channel < 4 ? Pending::Channel1 + Channel
                                              : Pending::Channel5 + Channel - 4;
    // Each read clears the temperature field of its own channel before the request goes out.
    return {.command = command,
            .code = code,
            .clears = {clearText(temperatureField(Channel))},
            .build = [](const Inputs &in) {
                // CH5 and CH6 have always been sent with lower-case digits (2c, 2d).
                return readOne(in, reg::temperature(Channel), Channel == 4 || Channel == 5);
            }};
}

QString stationValue(const Inputs &in)
{
    // 300 gives 1 and 44, "01 2C"; -1 gives 0 and -1, which hex2 masks to "00 FF"; above 65535 the
    // high part keeps its low eight bits, so 70000 gives "11 70".
    const std::int64_t high = in.stationValue / 256; // truncated toward zero
    const std::int64_t low = in.stationValue % 256;  // takes the sign of the value
    return hex2(static_cast<int>(high)) + QLatin1Char(' ') + hex2(static_cast<int>(low));
}

QString enableAll(const Inputs &in)
{
    // Stays 0 when the index is above 18, since ListIndex_to_type then writes nothing.
    std::uint8_t type = 0;
    ListIndex_to_type(static_cast<std::uint8_t>(in.index), type);
    // Modbus function 10 writes several registers: the first enable register, a count of
    // ChannelCount, and byte count 0x14, which is 20 bytes, two for each of ten registers. Every
    // register then gets the same "00 TT".
    QString text = in.station + QStringLiteral(" 10 ") + hex16(reg::FirstChannelEnable)
                   + QLatin1Char(' ') + hex16(reg::ChannelCount) + QStringLiteral(" 14");
    for (int i = 0; i < reg::ChannelCount; ++i)
        text += QStringLiteral(" 00 ") + hex2(type);
    return text;
}

// The ten channelRead entries in the table take one command each from this array.
static_assert(kChannelReadCommands.size() == reg::ChannelCount);

const Rule &rule(Command command)
{
    // Static, so the checks and the table below are built once, on the first call.
    static const SelectionCheck bt{ListField::bt, kChooseFirst};
    static const SelectionCheck stop{ListField::usart_stop, kChooseFirst};
    static const SelectionCheck parity{ListField::usart_PS, kChooseFirst};
    static const SelectionCheck type{ListField::IN_Type, kChooseType};
    static const SelectionCheck enable{ListField::CH_EN, kChooseType};
    static const SelectionCheck channel{ListField::CHx, kChooseChannel};
    static const SelectionCheck channelCrLf{ListField::CHx, kChooseChannelCrLf};
    using C = Command;

    // In the order of the Command enumeration.
    static const auto table = std::to_array<Rule>({
        {.command = C::Command21,
         .reads = ReadsStation | ReadsStationValue,
         .build =
             [](const Inputs &in) { return writeOne(in, reg::StationAddress, stationValue(in)); }},
        {.command = C::Command20,
         .code = Pending::StationAddress,
         .clears = {clearText(TextField::fhGPRSaddr)},
         .build = [](const Inputs &in) { return readOne(in, reg::StationAddress); }},
        {.command = C::Command6,
         .checks = {bt},
         .indexFrom = ListField::bt,
         .build = [](const Inputs &in) { return writeOne(in, reg::BaudCode, indexValue(in)); }},
        {.command = C::Command7,
         .code = Pending::BaudCode,
         .clears = {clearList(ListField::bt)},
         .build = [](const Inputs &in) { return readOne(in, reg::BaudCode); }},
        {.command = C::Command64,
         .checks = {stop},
         .indexFrom = ListField::usart_stop,
         .build = [](const Inputs &in) { return writeOne(in, reg::StopBitsCode, indexValue(in)); }},
        {.command = C::Command65,
         .code = Pending::StopBits,
         .clears = {clearList(ListField::usart_stop)},
         .build = [](const Inputs &in) { return readOne(in, reg::StopBitsCode); }},
        {.command = C::Command60,
         .checks = {parity},
         .indexFrom = ListField::usart_PS,
         .build = [](const Inputs &in) { return writeOne(in, reg::ParityCode, indexValue(in)); }},
        {.command = C::Command55,
         .code = Pending::Parity,
         .clears = {clearList(ListField::usart_PS)},
         .build = [](const Inputs &in) { return readOne(in, reg::ParityCode); }},
        {.command = C::Command31,
         .checks = {type},
         .indexFrom = ListField::IN_Type,
         .build = [](const Inputs &in) { return writeOne(in, reg::InputType, indexValue(in)); }},
        {.command = C::Command30,
         .code = Pending::InputType,
         .clears = {clearList(ListField::IN_Type)},
         .build = [](const Inputs &in) { return readOne(in, reg::InputType); }},
        {.command = C::Command16,
         .codeZeroFirst = true,
         .checks = {channel, enable},
         .indexFrom = ListField::CH_EN,
         .build =
             [](const Inputs &in) {
                 // in.channel is the CHx index, whose selection the channel check has confirmed
                 // before build runs.
                 return writeOne(in, reg::channelEnable(in.channel), indexValue(in));
             }},
        {.command = C::Command18,
         .code = Pending::ChannelEnable,
         .checks = {channel},
         .clears = {clearList(ListField::CH_EN)},
         .build = [](const Inputs &in) { return readOne(in, reg::channelEnable(in.channel)); }},
        {.command = C::Command17,
         .codeZeroFirst = true,
         .checks = {enable},
         .indexFrom = ListField::CH_EN,
         .build = enableAll},
        // Offsets always go to station 00.
        {.command = C::Command10,
         .checks = {channelCrLf},
         .reads = ReadsOffset,
         .build =
             [](const Inputs &in) {
                 // The offset in tenths goes out as two's complement: -5 gives 0xFFFB, "FF FB".
                 return QStringLiteral("00 06 ") + hex16(reg::channelOffset(in.channel))
                        + QLatin1Char(' ') + hex16(static_cast<std::uint16_t>(in.offsetTenths));
             }},
        // Its field is emptied, not blanked.
        {.command = C::Command11,
         .code = Pending::ChannelOffset,
         .checks = {channel},
         .clears = {{Cleared::EmptyText, static_cast<int>(TextField::TM_User_revise)}},
         .build = [](const Inputs &in) { return readOne(in, reg::channelOffset(in.channel)); }},
        {.command = C::Command29,
         .code = Pending::IdentityNumber,
         .clears = {clearText(TextField::random_ID)},
         .build = [](const Inputs &in) { return readOne(in, reg::IdentityNumber); }},
        {.command = C::Command37,
         .code = Pending::DeviceTemperature,
         .clears = {clearText(TextField::device_Temp)},
         .build = [](const Inputs &in) { return readOne(in, reg::DeviceTemperature); }},
        channelRead<0>(kChannelReadCommands[0]),
        channelRead<1>(kChannelReadCommands[1]),
        channelRead<2>(kChannelReadCommands[2]),
        channelRead<3>(kChannelReadCommands[3]),
        channelRead<4>(kChannelReadCommands[4]),
        channelRead<5>(kChannelReadCommands[5]),
        channelRead<6>(kChannelReadCommands[6]),
        channelRead<7>(kChannelReadCommands[7]),
        channelRead<8>(kChannelReadCommands[8]),
        channelRead<9>(kChannelReadCommands[9]),
        {.command = C::Command45,
         .code = Pending::AllChannels,
         .clears = {clearText(TextField::PT_T1),
                    clearText(TextField::PT_T2),
                    clearText(TextField::PT_T3),
                    clearText(TextField::PT_T4),
                    clearText(TextField::PT_T5),
                    clearText(TextField::PT_T6),
                    clearText(TextField::PT_T7),
                    clearText(TextField::PT_T8),
                    clearText(TextField::PT_T9),
                    clearText(TextField::PT_T10)},
         .build =
             [](const Inputs &in) {
                 // Function 03 over ChannelCount registers from FirstTemperature, so every channel
                 // comes in one answer.
                 return in.station + QStringLiteral(" 03 ") + hex16(reg::FirstTemperature)
                        + QLatin1Char(' ') + hex16(reg::ChannelCount);
             }},
        {.command = C::Command38,
         .build =
             [](const Inputs &in) { return writeOne(in, reg::Restart, hex16(reg::RestartGuard)); }},
    });
    // One entry per command; together with the check below, this lets a Command index the table
    // directly.
    static_assert(std::tuple_size_v<decltype(table)> == kCommandCount);
    const Rule &found = table[static_cast<std::size_t>(command)];
    // Catches, in debug builds, an entry out of the enumeration's order, which would make one
    // command build another's request.
    Q_ASSERT(found.command == command);
    return found;
}

} // namespace

const std::array<CatalogueButton, kCommandCount> &catalogueButtons()
{
    using C = Command;
    static constexpr auto buttons = std::to_array<CatalogueButton>({
        {C::Command21, "Command21", QT_TRANSLATE_NOOP("Catalogue", "设置")},
        {C::Command20, "Command20", QT_TRANSLATE_NOOP("Catalogue", "读取")},
        {C::Command6, "Command6", QT_TRANSLATE_NOOP("Catalogue", "设置")},
        {C::Command7, "Command7", QT_TRANSLATE_NOOP("Catalogue", "读取")},
        {C::Command64, "Command64", QT_TRANSLATE_NOOP("Catalogue", "设置")},
        {C::Command65, "Command65", QT_TRANSLATE_NOOP("Catalogue", "读取")},
        {C::Command60, "Command60", QT_TRANSLATE_NOOP("Catalogue", "设置")},
        {C::Command55, "Command55", QT_TRANSLATE_NOOP("Catalogue", "读取")},
        {C::Command31, "Command31", QT_TRANSLATE_NOOP("Catalogue", "设置")},
        {C::Command30, "Command30", QT_TRANSLATE_NOOP("Catalogue", "读取")},
        {C::Command16, "Command16", QT_TRANSLATE_NOOP("Catalogue", "设置")},
        {C::Command18, "Command18", QT_TRANSLATE_NOOP("Catalogue", "读取")},
        {C::Command17, "Command17", QT_TRANSLATE_NOOP("Catalogue", "set all CH")},
        {C::Command10, "Command10", QT_TRANSLATE_NOOP("Catalogue", "设置")},
        {C::Command11, "Command11", QT_TRANSLATE_NOOP("Catalogue", "读取")},
        {C::Command29, "Command29", QT_TRANSLATE_NOOP("Catalogue", "读取")},
        {C::Command37, "Command37", QT_TRANSLATE_NOOP("Catalogue", "读取")},
        {C::Command41, "Command41", QT_TRANSLATE_NOOP("Catalogue", "CH1读取")},
        {C::Command43, "Command43", QT_TRANSLATE_NOOP("Catalogue", "CH2读取")},
        {C::Command2, "Command2", QT_TRANSLATE_NOOP("Catalogue", "CH3读取")},
        {C::Command3, "Command3", QT_TRANSLATE_NOOP("Catalogue", "CH4读取")},
        {C::Command8, "Command8", QT_TRANSLATE_NOOP("Catalogue", "CH5读取")},
        {C::Command9, "Command9", QT_TRANSLATE_NOOP("Catalogue", "CH6读取")},
        {C::Command12, "Command12", QT_TRANSLATE_NOOP("Catalogue", "CH7读取")},
        {C::Command13, "Command13", QT_TRANSLATE_NOOP("Catalogue", "CH8读取")},
        {C::Command14, "Command14", QT_TRANSLATE_NOOP("Catalogue", "CH9读取")},
        {C::Command15, "Command15", QT_TRANSLATE_NOOP("Catalogue", "CH10读取")},
        {C::Command45, "Command45", QT_TRANSLATE_NOOP("Catalogue", "读取全部")},
        {C::Command38, "Command38", QT_TRANSLATE_NOOP("Catalogue", "重启模块")},
    });
    // These two checks prove there is one entry per command and that each sits at its command's
    // index, so button() can index without searching.
    static_assert(buttons.size() == kCommandCount);
    static_assert([] {
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            if (static_cast<std::size_t>(buttons[i].command) != i)
                return false;
        }
        return true;
    }());
    return buttons;
}

const CatalogueButton &button(Command command)
{
    return catalogueButtons()[static_cast<std::size_t>(command)];
}

// Linear search by object name; any name not in the table gives nothing.
std::optional<Command> commandForButton(const QString &name)
{
    for (const CatalogueButton &button : catalogueButtons()) {
        if (name == QLatin1String(button.name))
            return button.command;
    }
    return std::nullopt;
}

// 0 … 10 map to themselves and 11 … 18 to 16 … 23; any larger value leaves outData as the caller
// set it.
void ListIndex_to_type(std::uint8_t intype, std::uint8_t &outData)
{
    if (intype <= 10)
        outData = intype;
    else if (intype <= 18)
        outData = static_cast<std::uint8_t>(intype + 5);
}

RequestCatalogue::RequestCatalogue(ConsoleFields &fields,
                                   MessageBox &messages,
                                   RequestSender &sender,
                                   ConsoleState &state)
    : m_fields(fields)
    , m_messages(messages)
    , m_sender(sender)
    , m_state(state)
{}

void RequestCatalogue::run(Command command)
{
    const Rule &rule = tqm::rule(command);
    // A request refused below then leaves PendingRequest at EchoOnly rather than at the code of an
    // earlier request.
    if (rule.codeZeroFirst)
        m_state.PendingRequest = Pending::EchoOnly;
    const std::optional<QString> text = requestText(command);
    if (!text)
        return;

    // Set only after requestText has accepted the inputs, so a refused request clears no field and
    // sends nothing.
    m_state.PendingRequest = rule.code;
    // The listed fields are cleared before sending: a Text gets kClearedText, an EmptyText an
    // empty string, a List kNoSelection.
    for (const Cleared &clear : rule.clears) {
        switch (clear.kind) {
        case Cleared::Text:
            m_fields.setText(static_cast<TextField>(clear.field), kClearedText);
            break;
        case Cleared::EmptyText:
            m_fields.setText(static_cast<TextField>(clear.field), QString());
            break;
        case Cleared::List:
            m_fields.setListIndex(static_cast<ListField>(clear.field), kNoSelection);
            break;
        }
    }
    m_sender.SendHexCommand(*text);
}

std::optional<QString> RequestCatalogue::requestText(Command command)
{
    const Rule &rule = tqm::rule(command);
    // Shows the message and gives nothing, so run() stops before it changes anything.
    const auto refuse = [this](const QString &message) -> std::optional<QString> {
        m_messages.show(kApplicationTitle, message, MessageIcon::None);
        return std::nullopt;
    };

    // Checks run in the rule's order and the first list without a selection chooses the message:
    // Command16 asks for the channel before the enable list.
    for (const SelectionCheck &check : rule.checks) {
        if (m_fields.listIndex(check.list) == kNoSelection)
            return refuse(translated(check.message));
    }

    Inputs in;
    // Read for every rule; only those whose build uses it check its selection.
    in.channel = m_fields.listIndex(ListField::CHx);
    if (rule.indexFrom)
        in.index = m_fields.listIndex(*rule.indexFrom);
    // The rounded value is compared in 64 bits, so a number past the int32 range is refused rather
    // than wrapped.
    constexpr std::int64_t int32Min = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();
    if (rule.reads & ReadsStation) {
        const auto station = roundDecimal(m_fields.text(TextField::Slaveaddr));
        if (!station || *station < int32Min || *station > int32Max)
            return refuse(translated(kBadStation));
        // Only the low byte goes out: 258 gives "02", -1 gives "FF".
        in.station = hex2(static_cast<int>(*station));
    }
    if (rule.reads & ReadsStationValue) {
        const auto value = roundDecimal(m_fields.text(TextField::fhGPRSaddr));
        if (!value || *value < int32Min || *value > int32Max)
            return refuse(translated(kBadStationValue));
        in.stationValue = *value;
    }
    if (rule.reads & ReadsOffset) {
        // Rounded to tenths and held to the int16 range of offsetTenths, -32768 … 32767, which the
        // message gives as -3276.8~3276.7.
        const auto tenths = roundDecimal(m_fields.text(TextField::TM_User_revise), 1);
        if (!tenths || *tenths < std::numeric_limits<std::int16_t>::min()
            || *tenths > std::numeric_limits<std::int16_t>::max())
            return refuse(translated(kBadOffset));
        in.offsetTenths = static_cast<std::int16_t>(*tenths);
    }
    // By now every input the rule reads has passed its check.
    return rule.build(in);
}

} // namespace tqm
