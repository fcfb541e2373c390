// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated TQM7205: its registers and how it answers one Modbus RTU request.
// Pure logic without devices or clocks of its own: the caller passes the time in
// milliseconds since the module was switched on, so every answer is reproducible.
#pragma once

#include "codec/codec.h"
#include "protocol/registers.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tqm::sim {

// What the module is given at power-on; the command line fills it.
struct ModuleSetup
{
    static constexpr std::uint8_t kDefaultStation = 1;
    static constexpr std::uint16_t kDefaultIdentity = 0x2F41;
    static constexpr std::uint32_t kDefaultBootTimeMs = 300;

    std::uint8_t station = kDefaultStation;
    std::uint16_t identity = kDefaultIdentity;
    // A pinned channel reads this value (tenths, before its offset) instead of drifting.
    std::array<std::optional<std::int16_t>, reg::ChannelCount> pinnedTenths{};
    // An open-circuit probe reads as TemperatureError whatever the settings say.
    std::array<bool, reg::ChannelCount> openCircuit{};
    // The offsets in the EEPROM at power-on, in tenths.
    std::array<std::int16_t, reg::ChannelCount> offsetTenths{};
    // A noisy channel reads this much above and below its value, in turn from one
    // read to the next, so that any two reads in a row differ by twice as much.
    std::array<std::int16_t, reg::ChannelCount> noiseTenths{};
    std::uint32_t bootTimeMs = kDefaultBootTimeMs;
};

// The codes of registers 001F, 0022 and 0023.
struct LineSettings
{
    std::uint16_t baudCode = 5; // 9600 bit/s
    std::uint16_t stopBitsCode = 0;
    std::uint16_t parityCode = 0;

    bool operator==(const LineSettings &other) const = default;
};

// "19200 bit/s, 1.0 stop bits, parity EVEN"
std::string describe(const LineSettings &line);

// The settings the module keeps in its EEPROM: they survive a restart.
struct StoredSettings
{
    std::uint8_t station = ModuleSetup::kDefaultStation;
    LineSettings line;
    std::uint16_t inputType = 0;
    std::array<bool, reg::ChannelCount>
        enabled{true, true, true, true, true, true, true, true, true, true};
    std::array<std::int16_t, reg::ChannelCount> offsetTenths{};
};

// The fixed identification the scanner's probe reads from 0000 … 0004.
constexpr std::array<std::uint16_t, reg::ProbeCount> kProbeValues = {0x7205,
                                                                     0x0102,
                                                                     reg::ChannelCount,
                                                                     0x0000,
                                                                     0x0000};

struct Outcome
{
    std::optional<ByteArray> answer; // nothing: the module keeps quiet
    std::vector<std::string> notes;  // what happened besides, for the log
    bool restarted = false;          // the module went into its boot time
};

class ModuleModel
{
public:
    explicit ModuleModel(const ModuleSetup &setup = {});

    // Takes one received frame (station … CRC). Answers frames for its own station and
    // for station 00 whose CRC holds, unless it is still booting.
    Outcome handle(const ByteArray &frame, std::uint64_t nowMs);

    const StoredSettings &stored() const { return m_stored; }
    // The line settings in force: the stored ones as they were at the last (re)start.
    const LineSettings &activeLine() const { return m_activeLine; }
    bool booting(std::uint64_t nowMs) const { return nowMs < m_bootEndsMs; }

    // The value the temperature register of a channel holds at `nowMs`, before its
    // noise.
    std::int16_t temperatureTenths(int channel, std::uint64_t nowMs) const;
    // Pins a channel at a new value (tenths, before its offset), or lets it drift
    // again: a decade box turned to another resistance.
    void pin(int channel, std::optional<std::int16_t> tenths);
    std::int16_t deviceTemperatureTenths(std::uint64_t nowMs) const;

private:
    enum class WriteCheck { Ok, BadAddress, BadValue };

    Outcome readRegisters(const ByteArray &frame, std::uint64_t nowMs);
    Outcome writeSingle(const ByteArray &frame, std::uint64_t nowMs);
    Outcome writeMultiple(const ByteArray &frame, std::uint64_t nowMs);

    std::optional<std::uint16_t> readRegister(std::uint16_t address, std::uint64_t nowMs);
    // A channel's temperature register as a read finds it, noise included.
    std::int16_t readTemperature(int channel, std::uint64_t nowMs);
    WriteCheck checkWrite(std::uint16_t address, std::uint16_t value) const;
    // Stores a value that passed checkWrite; returns what the log should say.
    std::optional<std::string> store(std::uint16_t address, std::uint16_t value);
    void restart(std::uint64_t nowMs, Outcome &outcome);

    ModuleSetup m_setup;
    StoredSettings m_stored;
    LineSettings m_activeLine;
    std::uint64_t m_bootEndsMs = 0;
    bool m_restartRequested = false;
    // Reads of each channel so far: its noise goes up on one, down on the next.
    std::array<std::uint64_t, reg::ChannelCount> m_reads{};
};

} // namespace tqm::sim
