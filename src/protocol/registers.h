// SPDX-License-Identifier: GPL-3.0-or-later
// The TQM7205's register map: the one list that the console's catalogue, the
// simulator and the command-line tool share. Plain C++, no Qt.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tqm::modbus {

constexpr std::uint8_t ReadHoldingRegisters = 0x03;
constexpr std::uint8_t WriteSingleRegister = 0x06;
constexpr std::uint8_t WriteMultipleRegisters = 0x10;
constexpr std::uint8_t ExceptionFlag = 0x80;
constexpr std::uint8_t IllegalFunction = 0x01;
constexpr std::uint8_t IllegalDataAddress = 0x02;
constexpr std::uint8_t IllegalDataValue = 0x03;
constexpr std::uint8_t ServerDeviceFailure = 0x04;
constexpr std::uint8_t Acknowledge = 0x05;
constexpr std::uint8_t ServerDeviceBusy = 0x06;
constexpr std::uint8_t MemoryParityError = 0x08;
constexpr std::uint8_t GatewayPathUnavailable = 0x0A;
constexpr std::uint8_t GatewayTargetFailed = 0x0B;

// How many registers one request may carry: 125 to read (03), 123 to write (10 hex).
constexpr std::uint16_t MaxReadCount = 125;
constexpr std::uint16_t MaxWriteCount = 123;

// RTU frames: station and function first, the CRC (two bytes, low first) last.
constexpr std::size_t CrcSize = 2;
constexpr std::size_t MinFrameSize = 2 + CrcSize; // station, function, CRC
// An exception answer: station, function with ExceptionFlag, exception code, CRC.
constexpr std::size_t ExceptionFrameSize = 3 + CrcSize;
// A request of 03 or 06, and the answer to 06 and to 10 hex: station, function, two
// words (address and count or value), CRC.
constexpr std::size_t FixedFrameSize = 6 + CrcSize;
// A request of 10 hex: station, function, address, count, byte count, the data, CRC.
constexpr std::size_t ByteCountPosition = 6;
constexpr std::size_t MultipleWriteHeaderSize = ByteCountPosition + 1;
// The answer to 03: station, function, byte count, the data, CRC.
constexpr std::size_t readAnswerSize(std::size_t registerCount)
{
    return 3 + 2 * registerCount + CrcSize;
}

// The standard meaning of an exception code, for messages.
constexpr const char *exceptionName(std::uint8_t code)
{
    switch (code) {
    case IllegalFunction:
        return "illegal function";
    case IllegalDataAddress:
        return "illegal data address";
    case IllegalDataValue:
        return "illegal data value";
    case ServerDeviceFailure:
        return "server device failure";
    case Acknowledge:
        return "acknowledge";
    case ServerDeviceBusy:
        return "server device busy";
    case MemoryParityError:
        return "memory parity error";
    case GatewayPathUnavailable:
        return "gateway path unavailable";
    case GatewayTargetFailed:
        return "gateway target device failed to respond";
    default:
        return "unknown exception";
    }
}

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
// The baud code of a rate, -1 for a rate the module does not take.
constexpr int baudCodeOf(std::int32_t rate)
{
    for (std::size_t code = 0; code < ModuleBaudRates.size(); ++code) {
        if (ModuleBaudRates[code] == rate)
            return static_cast<int>(code);
    }
    return -1;
}
// Stop-bit codes (register 0022): 1, 1.5 and 2 stop bits.
constexpr std::array<const char *, 3> StopBitNames = {"1.0", "1.5", "2.0"};
// Parity codes (register 0023).
constexpr std::array<const char *, 3> ParityNames = {"NONE", "ODD", "EVEN"};
// Input types (register 00DC).
constexpr std::array<const char *, 2> InputTypeNames = {"PT100", "PT1000"};

// The values the module takes in its setting registers. A station address of 0 is
// never stored: every module also answers station 00.
constexpr std::uint8_t AnyStation = 0;
constexpr std::uint8_t MinStation = 1;
constexpr std::uint8_t MaxStation = 247;
// Channel enables (0258 … 0261): 0 off, 1 on.
constexpr std::uint16_t ChannelOff = 0;
constexpr std::uint16_t ChannelOn = 1;
// Channel offsets take any signed 16-bit value, in tenths of a degree.
constexpr std::int16_t MinOffsetTenths = -32768;
constexpr std::int16_t MaxOffsetTenths = 32767;

} // namespace tqm::reg
