// The TQM7205's register map: the one list that the console's catalogue, the
// simulator and the command-line tool share. Plain C++, no Qt.
#pragma once

#include <array>
#include <cstdint>

namespace tqm::modbus {

constexpr std::uint8_t ReadHoldingRegisters = 0x03;
constexpr std::uint8_t WriteSingleRegister = 0x06;
constexpr std::uint8_t WriteMultipleRegisters = 0x10;
constexpr std::uint8_t ExceptionFlag = 0x80;
constexpr std::uint8_t IllegalFunction = 0x01;
constexpr std::uint8_t IllegalDataAddress = 0x02;
constexpr std::uint8_t IllegalDataValue = 0x03;

} // namespace tqm::modbus

namespace tqm::reg {

constexpr int ChannelCount = 10;

// The scanner's probe reads five registers from 0000.
constexpr std::uint16_t ProbeFirst = 0x0000;
constexpr std::uint16_t ProbeCount = 5;

constexpr std::uint16_t StationAddress = 0x001E;
constexpr std::uint16_t BaudCode = 0x001F;
constexpr std::uint16_t DeviceTemperature = 0x0020;
constexpr std::uint16_t IdentityNumber = 0x0021;
constexpr std::uint16_t StopBitsCode = 0x0022;
constexpr std::uint16_t ParityCode = 0x0023;
constexpr std::uint16_t Restart = 0x0025;
constexpr std::uint16_t FirstTemperature = 0x0028; // CH1 … CH10: 0028 … 0031
constexpr std::uint16_t InputType = 0x00DC;
constexpr std::uint16_t FirstChannelEnable = 0x0258; // CH1 … CH10: 0258 … 0261
constexpr std::uint16_t FirstChannelOffset = 0x02F8; // CH1 … CH10: 02F8 … 0301

// Written to Restart, this value makes the module restart.
constexpr std::uint16_t RestartGuard = 0x5AA5;

// Temperatures and offsets are signed tenths of a degree; this one marks a channel
// in error (open circuit, disabled).
constexpr std::int16_t TemperatureError = -2048; // F800

constexpr std::uint16_t temperature(int channelIndex)
{
    return static_cast<std::uint16_t>(FirstTemperature + channelIndex);
}
constexpr std::uint16_t channelEnable(int channelIndex)
{
    return static_cast<std::uint16_t>(FirstChannelEnable + channelIndex);
}
constexpr std::uint16_t channelOffset(int channelIndex)
{
    return static_cast<std::uint16_t>(FirstChannelOffset + channelIndex);
}

// The module's baud codes (register 001F) and their rates.
constexpr std::array<std::int32_t, 12> ModuleBaudRates
    = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, 57600, 115200};
// Stop-bit codes (register 0022): 1, 1.5 and 2 stop bits.
constexpr std::array<const char *, 3> StopBitNames = {"1.0", "1.5", "2.0"};
// Parity codes (register 0023).
constexpr std::array<const char *, 3> ParityNames = {"NONE", "ODD", "EVEN"};
// Input types (register 00DC).
constexpr std::array<const char *, 2> InputTypeNames = {"PT100", "PT1000"};

} // namespace tqm::reg
