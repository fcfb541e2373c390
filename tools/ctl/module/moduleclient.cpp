// SPDX-License-Identifier: GPL-3.0-or-later
#include "module/moduleclient.h"

#include <algorithm>

namespace tqm::ctl {

namespace {

// Station, baud code, device temperature, identity, stop bits, parity: 001E … 0023.
constexpr std::uint16_t kSettingsBlockFirst = reg::StationAddress;
// The + 1 counts both ends, so one request covers the station register and the parity register
// alike, and every register between them.
constexpr std::uint16_t kSettingsBlockCount = reg::ParityCode - reg::StationAddress + 1;

// The index is the address less the block's first address, so the station register is index 0. The
// vector is indexed without a check, so the address must lie within the settings block.
std::uint16_t inSettingsBlock(const std::vector<std::uint16_t> &block, std::uint16_t address)
{
    return block[address - kSettingsBlockFirst];
}

// The fault keeps its kind, and its message gains a prefix, so the user learns that the write went
// through and only the read back failed: "enable CH3 was written, but reading back failed: …".
Fault afterWriting(const std::string &what, Fault fault)
{
    fault.message = what + " written, but reading back failed: " + fault.message;
    return fault;
}

// Both values are given in the setting's own words, through formatValue. For example, "station
// reads back 5 after writing 7".
Fault mismatch(SettingKey key, std::uint16_t found, std::uint16_t expected)
{
    return Fault{FaultKind::Mismatch,
                 describe(key) + " reads back " + formatValue(key.setting, found)
                     + " after writing " + formatValue(key.setting, expected)};
}

} // namespace

// The master is held by reference and must outlive the client. The station changes after a station
// write.
ModuleClient::ModuleClient(ModbusMaster &master, std::uint8_t station)
    : m_master(master)
    , m_station(station)
{}

Result<Temperatures> ModuleClient::temperatures()
{
    // A fault from the block read, or from its fallback of one read per register, is passed on
    // unchanged.
    const auto values = readBlock(reg::FirstTemperature, reg::ChannelCount);
    if (!values.ok())
        return values.fault();
    Temperatures temperatures{};
    // The block's order is the array's order: index 0 holds the register at FirstTemperature.
    std::copy_n(values.value().begin(), reg::ChannelCount, temperatures.begin());
    return temperatures;
}

Result<ChannelEnables> ModuleClient::channelEnables()
{
    const auto values = readBlock(reg::FirstChannelEnable, reg::ChannelCount);
    if (!values.ok())
        return values.fault();
    ChannelEnables enabled{};
    // Only a value equal to ChannelOn counts as on. ChannelOff, and any code the module should not
    // hold, both read as off.
    std::transform(values.value().begin(),
                   values.value().begin() + reg::ChannelCount,
                   enabled.begin(),
                   [](std::uint16_t value) { return value == reg::ChannelOn; });
    return enabled;
}

// This calls the master directly. Going through readBlock would loop, because readBlock's fallback
// calls this method.
Result<std::uint16_t> ModuleClient::readRegister(std::uint16_t address)
{
    const auto values = m_master.readRegisters(m_station, address, 1);
    if (!values.ok())
        return values.fault();
    return values.value().front();
}

Result<Configuration> ModuleClient::configuration()
{
    // The whole state is read, identity and device temperature included, but only the settings are
    // kept. No temperatures are read.
    ModuleState state;
    const auto read = readSettings(state);
    if (!read.ok())
        return read.fault();
    return state.configuration;
}

Result<ModuleState> ModuleClient::state(bool withTemperatures)
{
    ModuleState state;
    const auto read = readSettings(state);
    if (!read.ok())
        return read.fault();
    if (!withTemperatures)
        return state;
    // Temperatures come in a request of their own, after the settings. A fault here returns no
    // state at all, not a state without temperatures.
    const auto temperatures = this->temperatures();
    if (!temperatures.ok())
        return temperatures.fault();
    state.temperatures = temperatures.value();
    return state;
}

Result<Done> ModuleClient::readSettings(ModuleState &state)
{
    // The reads come first and are made in this order: settings block, input type, enables,
    // offsets. The first fault stops the rest, and because nothing is assigned before every read
    // has succeeded, `state` is left untouched.
    const auto block = readBlock(kSettingsBlockFirst, kSettingsBlockCount);
    if (!block.ok())
        return block.fault();
    // The input type lies outside the settings block and is read alone.
    const auto type = readRegister(reg::InputType);
    if (!type.ok())
        return type.fault();
    const auto enables = readBlock(reg::FirstChannelEnable, reg::ChannelCount);
    if (!enables.ok())
        return enables.fault();
    const auto offsets = readBlock(reg::FirstChannelOffset, reg::ChannelCount);
    if (!offsets.ok())
        return offsets.fault();

    Configuration &config = state.configuration;
    const auto &settings = block.value();
    config[{Setting::Station}] = inSettingsBlock(settings, reg::StationAddress);
    config[{Setting::Baud}] = inSettingsBlock(settings, reg::BaudCode);
    config[{Setting::StopBits}] = inSettingsBlock(settings, reg::StopBitsCode);
    config[{Setting::Parity}] = inSettingsBlock(settings, reg::ParityCode);
    config[{Setting::InputType}] = type.value();
    // Channels in a SettingKey count from 1, while the vectors count from 0: CH1 is the register
    // at FirstChannelEnable or FirstChannelOffset.
    for (int channel = 1; channel <= reg::ChannelCount; ++channel) {
        config[{Setting::Enable, channel}] = enables.value()[channel - 1];
        config[{Setting::Offset, channel}] = offsets.value()[channel - 1];
    }
    // Identity and device temperature come from the same block but go into the state rather than
    // the configuration, since no setting writes them.
    state.identity = inSettingsBlock(settings, reg::IdentityNumber);
    state.deviceTemperature = inSettingsBlock(settings, reg::DeviceTemperature);
    return Done{};
}

Result<std::vector<std::uint16_t>> ModuleClient::readBlock(std::uint16_t first, std::uint16_t count)
{
    auto block = m_master.readRegisters(m_station, first, count);
    // Only an exception answer, a module refusing a read this long, leads to the fallback. Any
    // other fault returns at once rather than being repeated once per register.
    if (block.ok() || block.fault().kind != FaultKind::Exception)
        return block;
    std::vector<std::uint16_t> values;
    // The fallback makes `count` requests of one register each, from `first` up. The first fault
    // ends them all and is returned.
    for (std::uint16_t i = 0; i < count; ++i) {
        const auto value = readRegister(static_cast<std::uint16_t>(first + i));
        if (!value.ok())
            return value.fault();
        values.push_back(value.value());
    }
    return values;
}

Result<Done> ModuleClient::write(SettingKey key, std::uint16_t value, bool verify)
{
    const auto written = m_master.writeRegister(m_station, registerOf(key), value);
    if (!written.ok())
        return written.fault();
    // The answer still came from the old address; the module listens at the new one.
    if (key.setting == Setting::Station)
        m_station = static_cast<std::uint8_t>(value);
    // The read back goes to m_station, which after a station write is already the new address.
    return verify ? this->verify(key, value) : Done{};
}

Result<Done> ModuleClient::writeAllEnables(std::uint16_t value, bool verify)
{
    // Every channel gets the same value, in one request starting at FirstChannelEnable.
    const std::vector<std::uint16_t> values(reg::ChannelCount, value);
    const auto written = m_master.writeRegisters(m_station, reg::FirstChannelEnable, values);
    // A failed write, or a write without verify, returns the write's own result.
    if (!written.ok() || !verify)
        return written;
    const auto back = readBlock(reg::FirstChannelEnable, reg::ChannelCount);
    if (!back.ok())
        return afterWriting("the channel enables were", back.fault());
    // Channels are checked in order, and the first that differs is reported, for example "enable
    // CH3 reads back off after writing on".
    for (int channel = 1; channel <= reg::ChannelCount; ++channel) {
        if (back.value()[channel - 1] != value)
            return mismatch({Setting::Enable, channel}, back.value()[channel - 1], value);
    }
    return Done{};
}

Result<Done> ModuleClient::verify(SettingKey key, std::uint16_t expected)
{
    const auto back = readRegister(registerOf(key));
    if (!back.ok())
        return afterWriting(describe(key) + " was", back.fault());
    if (back.value() != expected)
        return mismatch(key, back.value(), expected);
    return Done{};
}

Result<Done> ModuleClient::restart()
{
    // Writing RestartGuard to the Restart register is the restart itself. Nothing is read
    // afterwards, since the module stops answering for its boot time.
    return m_master.writeRegister(m_station, reg::Restart, reg::RestartGuard);
}

} // namespace tqm::ctl
