// SPDX-License-Identifier: GPL-3.0-or-later
#include "modulecases.h"

namespace tqm::test {

namespace {

using namespace image;

// The settings the simulator cannot be given on its command line; every one differs
// from its power-on value.
constexpr std::uint16_t kBaudCode = 7;
constexpr std::uint16_t kStopBits = 2;
constexpr std::uint16_t kParity = 1;
constexpr std::uint16_t kInputType = 1;
// Offsets of CH1, CH2 and CH10 in tenths; the other channels have none.
constexpr std::pair<int, std::uint16_t> kOffsets[] = {{0, 5}, {1, 0xFFFB}, {9, 127}};

// Channels are zero-based (CH1 is 0); a channel not in kOffsets has offset 0. Values are 16-bit
// two's complement tenths, so 0xFFFB is -5, that is -0.5 degrees.
std::uint16_t offsetOf(int channel)
{
    for (const auto &[withOffset, tenths] : kOffsets) {
        if (withOffset == channel)
            return tenths;
    }
    return 0;
}

QString tenthsText(std::int16_t tenths)
{
    // One decimal place: -30 tenths gives "-3.0", 210 gives "21.0".
    return QString::number(tenths / 10.0, 'f', 1);
}

} // namespace

// clang-format off
const std::vector<ReadCase> &sharedReadCases()
{
    // Row values come from image and the constants above, the same ones pymodbusRegisters,
    // simulatorArguments and simulatorWrites load into each peer; a signed value is held as its
    // 16-bit pattern, so 0xFFE2 is -30 tenths and must show as "-3.0", and 0x8000 is -32768 and
    // shows as "-3276.8".
    static const std::vector<ReadCase> cases = {
        {"ch1WithOffset", Command::Command41, -1, 0x0028, 1, {215}, {{TextField::PT_T1, "21.5"}}, {}},
        {"ch2Negative", Command::Command43, -1, 0x0029, 1, {0xFFE2}, {{TextField::PT_T2, "-3.0"}}, {}},
        {"ch3Zero", Command::Command2, -1, 0x002A, 1, {0}, {{TextField::PT_T3, "0.0"}}, {}},
        {"ch4", Command::Command3, -1, 0x002B, 1, {300}, {{TextField::PT_T4, "30.0"}}, {}},
        {"ch5OpenCircuit", Command::Command8, -1, 0x002C, 1, {kError}, {{TextField::PT_T5, "错误"}}, {}},
        {"ch6OneTenth", Command::Command9, -1, 0x002D, 1, {1}, {{TextField::PT_T6, "0.1"}}, {}},
        {"ch7Highest", Command::Command12, -1, 0x002E, 1, {32767}, {{TextField::PT_T7, "3276.7"}}, {}},
        {"ch8Lowest", Command::Command13, -1, 0x002F, 1, {0x8000}, {{TextField::PT_T8, "-3276.8"}}, {}},
        {"ch9MinusOneTenth", Command::Command14, -1, 0x0030, 1, {0xFFFF}, {{TextField::PT_T9, "-0.1"}}, {}},
        {"ch10WithOffset", Command::Command15, -1, 0x0031, 1, {100}, {{TextField::PT_T10, "10.0"}}, {}},
        {"allChannels", Command::Command45, -1, 0x0028, 10,
         {215, 0xFFE2, 0, 300, kError, 1, 32767, 0x8000, 0xFFFF, 100},
         {{TextField::PT_T1, "21.5"}, {TextField::PT_T2, "-3.0"}, {TextField::PT_T3, "0.0"},
          {TextField::PT_T4, "30.0"}, {TextField::PT_T5, "错误"}, {TextField::PT_T6, "0.1"},
          {TextField::PT_T7, "3276.7"}, {TextField::PT_T8, "-3276.8"}, {TextField::PT_T9, "-0.1"},
          {TextField::PT_T10, "10.0"}}, {}},
        {"identity", Command::Command29, -1, 0x0021, 1, {kIdentity}, {{TextField::random_ID, "48879"}}, {}},
        {"station", Command::Command20, -1, 0x001E, 1, {kStation}, {{TextField::fhGPRSaddr, "17"}}, {}},
        {"baudCode", Command::Command7, -1, 0x001F, 1, {kBaudCode}, {}, {{ListField::bt, 7}}},
        {"stopBits", Command::Command65, -1, 0x0022, 1, {kStopBits}, {}, {{ListField::usart_stop, 2}}},
        {"parity", Command::Command55, -1, 0x0023, 1, {kParity}, {}, {{ListField::usart_PS, 1}}},
        {"inputType", Command::Command30, -1, 0x00DC, 1, {kInputType}, {}, {{ListField::IN_Type, 1}}},
        {"offsetCh1", Command::Command11, 0, 0x02F8, 1, {5}, {{TextField::TM_User_revise, "0.5"}}, {}},
        {"offsetCh2Negative", Command::Command11, 1, 0x02F9, 1, {0xFFFB}, {{TextField::TM_User_revise, "-0.5"}}, {}},
        {"offsetCh10", Command::Command11, 9, 0x0301, 1, {127}, {{TextField::TM_User_revise, "12.7"}}, {}},
        {"offsetCh5None", Command::Command11, 4, 0x02FC, 1, {0}, {{TextField::TM_User_revise, "0"}}, {}},
        {"enableCh5IsOnlyEchoed", Command::Command18, 4, 0x025C, 1, {1}, {}, {{ListField::CH_EN, -1}}},
    };
    return cases;
}

const std::vector<WriteCase> &sharedWriteCases()
{
    // Each request lists the expected bytes: station, function, register address, value. In
    // offsetToStationZero, -1.2 becomes -12 tenths, 0xFFF4, sent to station 0x00;
    // disableAllChannels uses function 0x10 from 0x0258 for 0x000A registers, with byte count 0x14
    // (20) and 20 zero bytes.
    static const std::vector<WriteCase> cases = {
        {"baudCode", {{ListField::bt, 3}}, {}, Command::Command6,
         {kStation, 0x06, 0x00, 0x1F, 0x00, 0x03}, Command::Command7, -1, 3},
        {"stopBits", {{ListField::usart_stop, 1}}, {}, Command::Command64,
         {kStation, 0x06, 0x00, 0x22, 0x00, 0x01}, Command::Command65, -1, 1},
        {"parity", {{ListField::usart_PS, 2}}, {}, Command::Command60,
         {kStation, 0x06, 0x00, 0x23, 0x00, 0x02}, Command::Command55, -1, 2},
        {"inputType", {{ListField::IN_Type, 0}}, {}, Command::Command31,
         {kStation, 0x06, 0x00, 0xDC, 0x00, 0x00}, Command::Command30, -1, 0},
        {"offsetToStationZero", {{ListField::CHx, 4}}, {{TextField::TM_User_revise, "-1.2"}}, Command::Command10,
         {0x00, 0x06, 0x02, 0xFC, 0xFF, 0xF4}, Command::Command11, 4, 0xFFF4},
        {"disableCh1", {{ListField::CHx, 0}, {ListField::CH_EN, 0}}, {}, Command::Command16,
         {kStation, 0x06, 0x02, 0x58, 0x00, 0x00}, Command::Command18, 0, 0},
        {"disableAllChannels", {{ListField::CH_EN, 0}}, {}, Command::Command17,
         {kStation, 0x10, 0x02, 0x58, 0x00, 0x0A, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         Command::Command18, 0, 0},
    };
    return cases;
}
// clang-format on

QStringList pymodbusRegisters()
{
    // Address in upper-case hexadecimal, value in decimal: assign(0x2F8, 5) gives "2F8=5",
    // assign(0x1E, 17) gives "1E=17".
    const auto assign = [](int address, std::uint16_t value) {
        return QString::number(address, 16).toUpper() + '=' + QString::number(value);
    };
    QStringList registers = {assign(0x1E, kStation),
                             assign(0x1F, kBaudCode),
                             assign(0x21, kIdentity),
                             assign(0x22, kStopBits),
                             assign(0x23, kParity),
                             assign(0xDC, kInputType)};
    // Per channel: its reading at 0x28 + channel as it should read, offsets included, its enable
    // register at 0x258 + channel set to 1, and its offset at 0x2F8 + channel; the server only
    // stores these, so the readings already carry the offsets.
    for (int channel = 0; channel < 10; ++channel) {
        registers << assign(0x28 + channel, kTemperatures[channel]) << assign(0x258 + channel, 1)
                  << assign(0x2F8 + channel, offsetOf(channel));
    }
    return registers;
}

QStringList simulatorArguments()
{
    QStringList arguments = {"--station",
                             QString::number(kStation),
                             "--id",
                             QString::number(kIdentity)};
    for (int channel = 0; channel < 10; ++channel) {
        const QString number = QString::number(channel + 1);
        // An open-circuit channel gets --fault with its 1-based number instead of a temperature;
        // with kTemperatures as it is, that is "--fault 5".
        if (kTemperatures[channel] == kError) {
            arguments << "--fault" << number;
            continue;
        }
        // The simulator adds the offset to the pinned temperature.
        const auto reading = static_cast<std::int16_t>(kTemperatures[channel]);
        const auto offset = static_cast<std::int16_t>(offsetOf(channel));
        // Pins the temperature before its offset, so the simulator's addition restores the image:
        // CH2 is -30 - (-5) = -25, "2=-2.5"; CH10 is 100 - 127 = -27, "10=-2.7".
        arguments << "--temp"
                  << number + '=' + tenthsText(static_cast<std::int16_t>(reading - offset));
    }
    return arguments;
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> simulatorWrites()
{
    // These are the settings and offsets simulatorArguments leaves out; their values equal those
    // pymodbusRegisters gives the server, so both peers hold the same registers.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> writes = {{0x1F, kBaudCode},
                                                                   {0x22, kStopBits},
                                                                   {0x23, kParity},
                                                                   {0xDC, kInputType}};
    // Offsets go to 0x2F8 + channel: CH10 (index 9) writes 127 to 0x301, as the offsetCh10 read
    // entry expects.
    for (const auto &[channel, tenths] : kOffsets)
        writes.emplace_back(static_cast<std::uint16_t>(0x2F8 + channel), tenths);
    return writes;
}

} // namespace tqm::test
