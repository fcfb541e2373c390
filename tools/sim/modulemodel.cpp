// SPDX-License-Identifier: GPL-3.0-or-later
#include "modulemodel.h"

#include "protocol/valuerules.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tqm::sim {

namespace {

// Each channel sits near its own room temperature and drifts slowly around it, so
// that repeated reads look alive but stay within 18 to 30 degrees.
constexpr int kChannelBaseTenths = 190;
// Channel n starts at 190 + 11 × n tenths, so channel 0 sits at 19.0 °C and channel 9 at 28.9 °C
// before drift.
constexpr int kChannelStepTenths = 11;
// ±0.8 degrees around each channel's base. The period is ten minutes, lengthened by 10 % per
// channel.
constexpr double kChannelDriftTenths = 8.0;
constexpr double kChannelDriftPeriodMs = 10 * 60 * 1000.0;
// Modules on one line drift out of step, so that each shows temperatures of its own.
constexpr double kStationPhase = 0.9;
// The module's own temperature: 25.0 °C, drifting ±1.5 degrees over fifteen minutes.
constexpr int kDeviceBaseTenths = 250;
constexpr double kDeviceDriftTenths = 15.0;
constexpr double kDeviceDriftPeriodMs = 15 * 60 * 1000.0;

// What a register address means to the model. Reads, checks and stores all switch on it.
enum class Kind {
    None,
    Probe,
    Station,
    Baud,
    DeviceTemperature,
    Identity,
    StopBits,
    Parity,
    Restart,
    Temperature,
    InputType,
    Enable,
    Offset,
};

// A half-open range [first, first + count). The sum is an int, so it cannot wrap past 0xFFFF.
bool within(std::uint16_t address, std::uint16_t first, int count)
{
    return address >= first && address < first + count;
}

// Single registers are matched first, then the ranges in turn: probe, temperature, enable, offset.
// The first match wins, and anything else is None.
Kind kindOf(std::uint16_t address)
{
    switch (address) {
    case reg::StationAddress:
        return Kind::Station;
    case reg::BaudCode:
        return Kind::Baud;
    case reg::DeviceTemperature:
        return Kind::DeviceTemperature;
    case reg::IdentityNumber:
        return Kind::Identity;
    case reg::StopBitsCode:
        return Kind::StopBits;
    case reg::ParityCode:
        return Kind::Parity;
    case reg::Restart:
        return Kind::Restart;
    case reg::InputType:
        return Kind::InputType;
    default:
        break;
    }
    if (within(address, reg::ProbeFirst, reg::ProbeCount))
        return Kind::Probe;
    if (within(address, reg::FirstTemperature, reg::ChannelCount))
        return Kind::Temperature;
    if (within(address, reg::FirstChannelEnable, reg::ChannelCount))
        return Kind::Enable;
    if (within(address, reg::FirstChannelOffset, reg::ChannelCount))
        return Kind::Offset;
    return Kind::None;
}

// A big-endian word from two bytes, for example 0x00 and 0x28 give 0x0028.
std::uint16_t wordAt(const ByteArray &frame, std::size_t highPosition)
{
    return static_cast<std::uint16_t>((frame[highPosition] << 8) | frame[highPosition + 1]);
}

// The high byte goes first, matching wordAt.
void appendWord(ByteArray &bytes, std::uint16_t value)
{
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// An exception answer is the station, the function with the exception flag set, the code and a
// CRC.
Outcome exception(const ByteArray &frame, std::uint8_t code)
{
    Outcome outcome;
    outcome.answer = AppendCRC(
        {frame[0], static_cast<std::uint8_t>(frame[1] | modbus::ExceptionFlag), code});
    return outcome;
}

// Clamps into int16, so an offset pushing past 32767 stays at 32767 instead of wrapping.
std::int16_t saturated(int tenths)
{
    return static_cast<std::int16_t>(std::clamp<int>(tenths,
                                                     std::numeric_limits<std::int16_t>::min(),
                                                     std::numeric_limits<std::int16_t>::max()));
}

// amplitude × sin(2π × now / period + phase), rounded. A quarter period with phase 0 gives the
// full amplitude.
int drift(double amplitudeTenths, double periodMs, double phase, std::uint64_t nowMs)
{
    const double angle = 2 * std::numbers::pi * static_cast<double>(nowMs) / periodMs + phase;
    return static_cast<int>(std::lround(amplitudeTenths * std::sin(angle)));
}

// Channel indexes here are 0-based, while rules::channelName takes 1-based numbers.
std::string channelName(int index)
{
    return rules::channelName(index + 1);
}

} // namespace

// A code outside its table shows as "?" rather than indexing past it.
std::string describe(const LineSettings &line)
{
    const auto name = [](const auto &table, std::uint16_t code) {
        return code < table.size() ? std::string(table[code]) : "?";
    };
    const std::string rate = line.baudCode < reg::ModuleBaudRates.size()
                                 ? std::to_string(reg::ModuleBaudRates[line.baudCode])
                                 : "?";
    return rate + " bit/s, " + name(reg::StopBitNames, line.stopBitsCode) + " stop bits, parity "
           + name(reg::ParityNames, line.parityCode);
}

// Stored settings start from the setup's station and offsets. The active line starts as the stored
// line, so the module begins on its stored settings.
ModuleModel::ModuleModel(const ModuleSetup &setup)
    : m_setup(setup)
{
    m_stored.station = setup.station;
    m_stored.offsetTenths = setup.offsetTenths;
    m_activeLine = m_stored.line;
}

// The order matters: CRC, then station (its own or reg::AnyStation), then boot time, then
// function. A module that is booting stays silent even to a valid frame.
Outcome ModuleModel::handle(const ByteArray &frame, std::uint64_t nowMs)
{
    if (frame.size() < modbus::MinFrameSize || !CheckCRC(frame, static_cast<int>(frame.size())))
        return {std::nullopt, {"ignored: CRC does not hold"}, false};
    const std::uint8_t station = frame[0];
    if (station != m_stored.station && station != reg::AnyStation)
        return {std::nullopt, {"ignored: for station " + std::to_string(station)}, false};
    if (booting(nowMs))
        return {std::nullopt, {"ignored: still booting"}, false};

    switch (frame[1]) {
    case modbus::ReadHoldingRegisters:
        return readRegisters(frame, nowMs);
    case modbus::WriteSingleRegister:
        return writeSingle(frame, nowMs);
    case modbus::WriteMultipleRegisters:
        return writeMultiple(frame, nowMs);
    default:
        return exception(frame, modbus::IllegalFunction);
    }
}

// A fixed-size request whose count runs from 1 to MaxReadCount. If any address in the range has no
// register, the whole read fails with IllegalDataAddress.
Outcome ModuleModel::readRegisters(const ByteArray &frame, std::uint64_t nowMs)
{
    if (frame.size() != modbus::FixedFrameSize)
        return exception(frame, modbus::IllegalDataValue);
    const std::uint16_t first = wordAt(frame, 2);
    const std::uint16_t count = wordAt(frame, 4);
    if (count == 0 || count > modbus::MaxReadCount)
        return exception(frame, modbus::IllegalDataValue);

    ByteArray answer = {frame[0], frame[1], static_cast<std::uint8_t>(2 * count)};
    for (int i = 0; i < count; ++i) {
        // Computed as an int, so first 0xFFFF with count 2 reaches 0x10000 and is refused instead
        // of wrapping to 0.
        const int address = first + i;
        const auto value = address <= 0xFFFF
                               ? readRegister(static_cast<std::uint16_t>(address), nowMs)
                               : std::nullopt;
        if (!value)
            return exception(frame, modbus::IllegalDataAddress);
        appendWord(answer, *value);
    }
    Outcome outcome;
    outcome.answer = AppendCRC(answer);
    return outcome;
}

// Checked, stored, then echoed. Only a write of the guard value to the Restart register makes the
// restart call below act.
Outcome ModuleModel::writeSingle(const ByteArray &frame, std::uint64_t nowMs)
{
    if (frame.size() != modbus::FixedFrameSize)
        return exception(frame, modbus::IllegalDataValue);
    const std::uint16_t address = wordAt(frame, 2);
    const std::uint16_t value = wordAt(frame, 4);
    switch (checkWrite(address, value)) {
    case WriteCheck::BadAddress:
        return exception(frame, modbus::IllegalDataAddress);
    case WriteCheck::BadValue:
        return exception(frame, modbus::IllegalDataValue);
    case WriteCheck::Ok:
        break;
    }
    Outcome outcome;
    if (auto note = store(address, value))
        outcome.notes.push_back(std::move(*note));
    outcome.answer = frame; // the answer to 06 repeats the request
    restart(nowMs, outcome);
    return outcome;
}

// The frame must hold exactly its header, a byte count of 2 × count and the CRC. For example, 3
// registers need byteCount 6.
Outcome ModuleModel::writeMultiple(const ByteArray &frame, std::uint64_t nowMs)
{
    if (frame.size() < modbus::MultipleWriteHeaderSize + modbus::CrcSize)
        return exception(frame, modbus::IllegalDataValue);
    const std::uint16_t first = wordAt(frame, 2);
    const std::uint16_t count = wordAt(frame, 4);
    const std::size_t byteCount = frame[modbus::ByteCountPosition];
    if (count == 0 || count > modbus::MaxWriteCount || byteCount != 2u * count
        || frame.size() != modbus::MultipleWriteHeaderSize + byteCount + modbus::CrcSize)
        return exception(frame, modbus::IllegalDataValue);

    // Every register is checked before any changes: a refused request changes nothing.
    for (int i = 0; i < count; ++i) {
        const int address = first + i;
        const std::uint16_t value = wordAt(frame, modbus::MultipleWriteHeaderSize + 2 * i);
        const WriteCheck check = address <= 0xFFFF
                                     ? checkWrite(static_cast<std::uint16_t>(address), value)
                                     : WriteCheck::BadAddress;
        if (check == WriteCheck::BadAddress)
            return exception(frame, modbus::IllegalDataAddress);
        if (check == WriteCheck::BadValue)
            return exception(frame, modbus::IllegalDataValue);
    }
    Outcome outcome;
    // Stored in register order after all have passed, so the notes follow the request's order.
    for (int i = 0; i < count; ++i) {
        const auto address = static_cast<std::uint16_t>(first + i);
        if (auto note = store(address, wordAt(frame, modbus::MultipleWriteHeaderSize + 2 * i)))
            outcome.notes.push_back(std::move(*note));
    }
    // The answer repeats the request up to its count.
    outcome.answer = AppendCRC(
        ByteArray(frame.begin(),
                  frame.begin()
                      + static_cast<std::ptrdiff_t>(modbus::FixedFrameSize - modbus::CrcSize)));
    // Runs after every store, so a restart in the same request brings in line codes written
    // alongside it.
    restart(nowMs, outcome);
    return outcome;
}

// Signed values go out as their 16-bit two's complement, for example −5 tenths reads as 0xFFFB.
std::optional<std::uint16_t> ModuleModel::readRegister(std::uint16_t address, std::uint64_t nowMs)
{
    switch (kindOf(address)) {
    case Kind::None:
        return std::nullopt;
    case Kind::Probe:
        return kProbeValues[address - reg::ProbeFirst];
    case Kind::Station:
        return m_stored.station;
    case Kind::Baud:
        return m_stored.line.baudCode;
    case Kind::DeviceTemperature:
        return static_cast<std::uint16_t>(deviceTemperatureTenths(nowMs));
    case Kind::Identity:
        return m_setup.identity;
    case Kind::StopBits:
        return m_stored.line.stopBitsCode;
    case Kind::Parity:
        return m_stored.line.parityCode;
    case Kind::Restart:
        return 0; // a command register: it holds nothing
    case Kind::Temperature:
        // Goes through readTemperature, so each read of a noisy channel advances its alternation.
        return static_cast<std::uint16_t>(readTemperature(address - reg::FirstTemperature, nowMs));
    case Kind::InputType:
        return m_stored.inputType;
    case Kind::Enable:
        return m_stored.enabled[address - reg::FirstChannelEnable] ? 1 : 0;
    case Kind::Offset:
        return static_cast<std::uint16_t>(m_stored.offsetTenths[address - reg::FirstChannelOffset]);
    }
    return std::nullopt;
}

// Read-only and unknown kinds refuse the address. Every writable kind checks its value range
// against the table it indexes.
ModuleModel::WriteCheck ModuleModel::checkWrite(std::uint16_t address, std::uint16_t value) const
{
    const auto allowIf = [](bool ok) { return ok ? WriteCheck::Ok : WriteCheck::BadValue; };
    switch (kindOf(address)) {
    case Kind::None:
    case Kind::Probe:
    case Kind::DeviceTemperature:
    case Kind::Identity:
    case Kind::Temperature:
        return WriteCheck::BadAddress;
    case Kind::Station:
        return allowIf(value >= reg::MinStation && value <= reg::MaxStation);
    case Kind::Baud:
        return allowIf(value < reg::ModuleBaudRates.size());
    case Kind::StopBits:
        return allowIf(value < reg::StopBitNames.size());
    case Kind::Parity:
        return allowIf(value < reg::ParityNames.size());
    case Kind::Restart:
        // Any value other than reg::RestartGuard is refused, so a stray write cannot restart the
        // module.
        return allowIf(value == reg::RestartGuard);
    case Kind::InputType:
        return allowIf(value < reg::InputTypeNames.size());
    case Kind::Enable:
        return allowIf(value <= 1);
    case Kind::Offset:
        return WriteCheck::Ok; // any signed 16-bit offset
    }
    return WriteCheck::BadAddress;
}

// Called only for writes checkWrite passed, which keeps reg::InputTypeNames[value] within its
// table.
std::optional<std::string> ModuleModel::store(std::uint16_t address, std::uint16_t value)
{
    switch (kindOf(address)) {
    case Kind::Station:
        m_stored.station = static_cast<std::uint8_t>(value);
        // Takes effect at once: the next frame's station check in handle uses the new address.
        return "station address now " + std::to_string(value) + ", from the next request on";
    case Kind::Baud:
        m_stored.line.baudCode = value;
        // Line codes change only the stored settings. restart copies them into the active line.
        return "baud code " + std::to_string(value) + " stored, in force after a restart";
    case Kind::StopBits:
        m_stored.line.stopBitsCode = value;
        return "stop-bit code " + std::to_string(value) + " stored, in force after a restart";
    case Kind::Parity:
        m_stored.line.parityCode = value;
        return "parity code " + std::to_string(value) + " stored, in force after a restart";
    case Kind::Restart:
        // Only flagged here. restart acts on it after the answer is built, so the answer still
        // goes out first.
        m_restartRequested = true;
        return std::nullopt;
    case Kind::InputType:
        m_stored.inputType = value;
        return "input type now " + std::string(reg::InputTypeNames[value]);
    case Kind::Enable: {
        const int channel = address - reg::FirstChannelEnable;
        bool &enabled = m_stored.enabled[static_cast<std::size_t>(channel)];
        if (enabled == (value != 0))
            return std::nullopt; // all ten are written at once; only changes are news
        enabled = value != 0;
        return channelName(channel) + (enabled ? " enabled" : " disabled");
    }
    case Kind::Offset: {
        const int channel = address - reg::FirstChannelOffset;
        // Read back as signed, so 0xFFFB stores −5 tenths.
        const auto tenths = static_cast<std::int16_t>(value);
        m_stored.offsetTenths[static_cast<std::size_t>(channel)] = tenths;
        return channelName(channel) + " offset now " + rules::tenthsText(tenths);
    }
    default: // checkWrite lets nothing else through
        return std::nullopt;
    }
}

// Does nothing unless a Restart write set the flag. Otherwise it switches to the stored line and
// starts the boot time, during which handle ignores frames.
void ModuleModel::restart(std::uint64_t nowMs, Outcome &outcome)
{
    if (!m_restartRequested)
        return;
    m_restartRequested = false;
    m_activeLine = m_stored.line;
    m_bootEndsMs = nowMs + m_setup.bootTimeMs;
    outcome.restarted = true;
    outcome.notes.push_back("restart: deaf for " + std::to_string(m_setup.bootTimeMs) + " ms, line "
                            + describe(m_activeLine));
}

// An out-of-range, disabled or open-circuit channel gives reg::TemperatureError. A pinned value
// replaces base plus drift, and the stored offset is added last and saturated. For example,
// channel 2 with zero drift and offset 5 gives 190 + 22 + 5 = 217.
std::int16_t ModuleModel::temperatureTenths(int channel, std::uint64_t nowMs) const
{
    if (channel < 0 || channel >= reg::ChannelCount)
        return reg::TemperatureError;
    const auto index = static_cast<std::size_t>(channel);
    if (!m_stored.enabled[index] || m_setup.openCircuit[index])
        return reg::TemperatureError;
    const int measured = m_setup.pinnedTenths[index].value_or(static_cast<std::int16_t>(
        kChannelBaseTenths + kChannelStepTenths * channel
        + drift(kChannelDriftTenths,
                kChannelDriftPeriodMs * (1.0 + 0.1 * channel),
                channel + kStationPhase * (m_setup.station - ModuleSetup::kDefaultStation),
                nowMs)));
    return saturated(measured + m_stored.offsetTenths[index]);
}

// Noise alternates plus and minus per channel, for example 250 with noise 3 reads 253, 247, 253.
// Error values and zero noise pass unchanged and leave the counter alone.
std::int16_t ModuleModel::readTemperature(int channel, std::uint64_t nowMs)
{
    const std::int16_t value = temperatureTenths(channel, nowMs);
    const auto index = static_cast<std::size_t>(channel);
    const int noise = m_setup.noiseTenths[index];
    if (value == reg::TemperatureError || noise == 0)
        return value;
    const bool up = m_reads[index]++ % 2 == 0;
    return saturated(value + (up ? noise : -noise));
}

// An out-of-range channel is ignored. nullopt unpins the channel back to its drifting value.
void ModuleModel::pin(int channel, std::optional<std::int16_t> tenths)
{
    if (channel >= 0 && channel < reg::ChannelCount)
        m_setup.pinnedTenths[static_cast<std::size_t>(channel)] = tenths;
}

// No offset, noise or station phase applies here, so every module shows the same value at the same
// time.
std::int16_t ModuleModel::deviceTemperatureTenths(std::uint64_t nowMs) const
{
    return static_cast<std::int16_t>(kDeviceBaseTenths
                                     + drift(kDeviceDriftTenths, kDeviceDriftPeriodMs, 0.0, nowMs));
}

} // namespace tqm::sim
