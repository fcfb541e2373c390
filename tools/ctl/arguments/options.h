// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: every word checked and turned into typed values before the tool
// opens a port, so that nothing reaches a module unless all of it was valid.
#pragma once

#include "arguments/calibrateargs.h"
#include "line/clock.h"
#include "line/modbusline.h"
#include "module/settings.h"
#include "mqtt/mqttlink.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tqm::ctl {

enum class CommandName {
    Help,
    Version,
    Ports,
    Read,
    Write,
    Restart,
    Apply,
    Dump,
    Scan,
    Log,
    Calibrate
};

std::string_view nameOf(CommandName command);
std::optional<CommandName> commandNamed(std::string_view name);

enum class ReadTarget {
    Temps,
    Station,
    Baud,
    Stop,
    Parity,
    Type,
    Id,
    DeviceTemp,
    Enable,
    Offset,
    All
};

// A port as the user named it: "COM3" (any case), a device path or
// tcp://HOST[:PORT].
struct PortName
{
    std::string text;
    std::optional<int> com; // a COM number, its device from the port map
    Endpoint endpoint;      // a device path or a gateway as given

    bool isGateway() const { return !com && endpoint.isTcp(); }
};

struct CommonOptions
{
    std::optional<PortName> port;
    LineSettings line;
    bool rs485 = false;
    RtsControl rts = RtsControl::None;
    std::uint8_t station = 1;
    Micros timeout{500'000};
    std::optional<int> retries; // unset: the command's default
    bool json = false;
    bool verbose = false;
    bool verify = true;
    bool force = false; // write rates the console cannot reach
};

struct ReadArgs
{
    ReadTarget target = ReadTarget::All;
    int channel = 0; // enable and offset
};

struct WriteArgs
{
    SettingKey key{Setting::Station};
    bool allChannels = false; // enable all
    std::uint16_t value = 0;  // the register value
};

struct ScanArgs
{
    std::vector<PortName> ports;
    std::vector<int> bauds;
    std::vector<int> stations;
};

struct LogArgs
{
    Micros interval{1'000'000};
    std::optional<long long> count; // rounds: a reading of every station
    std::optional<std::string> csvPath;
    std::optional<std::string> promPath; // node_exporter's textfile
    std::vector<int> stations;           // --stations, read in turn; empty: --station alone
    std::optional<MqttTarget> mqtt;
    std::optional<std::string> mqttCa;
    std::optional<std::string> mqttPasswordFile;
    std::chrono::seconds mqttKeepAlive = kDefaultKeepAlive;
    std::optional<std::size_t> mqttQueue;   // the publisher's bound unless given
    std::optional<std::string> haDiscovery; // Home Assistant's discovery prefix, when asked for
};

struct Invocation
{
    CommandName command = CommandName::Help;
    std::optional<CommandName> helpTopic; // help on one command
    CommonOptions options;
    ReadArgs read;
    WriteArgs write;
    ScanArgs scan;
    LogArgs log;
    CalibrateArgs calibrate;
    std::string configPath; // apply
};

struct ParsedArguments
{
    std::optional<Invocation> invocation;
    std::string error;                  // when there is no invocation
    std::optional<CommandName> command; // the command the error is about, if known
};

ParsedArguments parseArguments(const std::vector<std::string> &arguments);

// A module rate that the console's baud table has no code for, and most PC serial
// ports cannot reach: 43000 and 56000 bit/s.
bool isUnusualRate(int baud);
// Why such a rate is not written without --force.
std::string unusualRateRefusal(int baud);

// Building blocks, for the tests as much as for the parser.
std::optional<PortName> parsePortName(std::string_view text);
// A channel: "3", "CH3" or "ch3".
std::optional<int> channelOperand(std::string_view text);

// HOST:PORT, an IPv6 address in brackets: "[::1]:502", as tcp:// and mqtt:// take it.
std::string hostPortText(const std::string &host, int port);

// The defaults of scan: the ports the console's scanner tries, the module's rates
// from 1200 bit/s that a PC's serial port reaches, and station 0.
std::vector<int> defaultScanPorts();
std::vector<int> defaultScanBauds();
std::vector<int> defaultScanStations();
// "1200,2400,4800"
std::string rateList(const std::vector<int> &rates);

} // namespace tqm::ctl
