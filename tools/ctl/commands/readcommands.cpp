// SPDX-License-Identifier: GPL-3.0-or-later
// ports, read and dump: the commands that change nothing.
#include "commands/commands.h"
#include "module/configfile.h"
#include "output/timetext.h"

#include "protocol/valuerules.h"

#include <QJsonArray>

namespace tqm::ctl {

namespace {

// Runs the ports, read and dump commands, which only read from the module. runRead and runDump go
// through withModule, which opens the port, binds a ModuleClient to the chosen station and passes
// it to a body; if the open fails, the command ends before the body runs. Each read path fetches
// one thing (the temperatures, one register, or the whole state) and hands a text form and a JSON
// form to the reporter in a single result call. A path returns Success once it has reported, or
// the reporter's fail code when a read comes back with a fault.
constexpr std::size_t kNameWidth = 13;
// kColumnWidth sets the table columns; kNameWidth sets the name column of allAsText's setting
// list, where "device-temp" (11 characters) is padded to 13.
constexpr std::size_t kColumnWidth = 8;

Setting settingOf(ReadTarget target)
{
    switch (target) {
    case ReadTarget::Station:
        return Setting::Station;
    case ReadTarget::Baud:
        return Setting::Baud;
    case ReadTarget::Stop:
        return Setting::StopBits;
    case ReadTarget::Parity:
        return Setting::Parity;
    case ReadTarget::Type:
        return Setting::InputType;
    case ReadTarget::Enable:
        return Setting::Enable;
    // Every target not listed falls to Offset. runRead sends Temps, Id, DeviceTemp and All down
    // other paths before readSetting calls this.
    default:
        return Setting::Offset;
    }
}

int readTemperatures(Context &context, ModuleClient &module)
{
    const auto temperatures = module.temperatures();
    if (!temperatures.ok())
        return context.reporter.fail(temperatures.fault());
    std::string text;
    QJsonArray values;
    // Channels are numbered from 1 in names and JSON, while the temperature array is indexed from
    // 0.
    for (int channel = 1; channel <= reg::ChannelCount; ++channel) {
        const std::uint16_t value = temperatures.value()[channel - 1];
        text += padded(rules::channelName(channel), kColumnWidth) + formatTemperature(value) + '\n';
        values.append(jsonTemperature(value));
    }
    context.reporter.result(text, {{"temps", values}});
    return toInt(ExitCode::Success);
}

// id and device-temp: registers that are no setting.
int readPlainRegister(Context &context, ModuleClient &module, ReadTarget target)
{
    const bool isIdentity = target == ReadTarget::Id;
    // Any target other than Id reads the device temperature register, so callers pass only Id or
    // DeviceTemp.
    const auto value = module.readRegister(isIdentity ? reg::IdentityNumber
                                                      : reg::DeviceTemperature);
    if (!value.ok())
        return context.reporter.fail(value.fault());
    if (isIdentity)
        context.reporter.result(std::to_string(value.value()) + '\n', {{"id", value.value()}});
    else
        context.reporter.result(formatTemperature(value.value()) + '\n',
                                {{"device-temp", jsonTemperature(value.value())}});
    return toInt(ExitCode::Success);
}

int readSetting(Context &context, ModuleClient &module)
{
    const ReadArgs &args = context.invocation.read;
    // The key pairs the setting with the requested channel, and registerOf turns that pair into
    // the register to read.
    const SettingKey key{settingOf(args.target), args.channel};
    const auto value = module.readRegister(registerOf(key));
    if (!value.ok())
        return context.reporter.fail(value.fault());
    QJsonObject json;
    // The channel appears in the JSON only for per-channel settings, so a baud read yields a
    // single key.
    if (isChannelSetting(key.setting))
        json["channel"] = key.channel;
    json[jsonKey(key.setting)] = jsonValue(key.setting, value.value());
    context.reporter.result(formatValue(key.setting, value.value()) + '\n', json);
    return toInt(ExitCode::Success);
}

std::string channelTable(const ModuleState &state)
{
    // "channel", "temp" and "enable" are padded to 8 characters each. The last column, offset, is
    // not padded and each row ends in a newline.
    std::string text = padded("channel", kColumnWidth) + padded("temp", kColumnWidth)
                       + padded("enable", kColumnWidth) + "offset\n";
    for (int channel = 1; channel <= reg::ChannelCount; ++channel) {
        const auto &config = state.configuration;
        text += padded(rules::channelName(channel), kColumnWidth)
                + padded(formatTemperature(state.temperatures[channel - 1]), kColumnWidth)
                + padded(formatValue(Setting::Enable, config.at({Setting::Enable, channel})),
                         kColumnWidth)
                + formatValue(Setting::Offset, config.at({Setting::Offset, channel})) + '\n';
    }
    return text;
}

std::string allAsText(const ModuleState &state)
{
    std::string text;
    for (const Setting setting :
         {Setting::Station, Setting::Baud, Setting::StopBits, Setting::Parity, Setting::InputType}) {
        text += padded(std::string(nameOf(setting)), kNameWidth)
                + formatValue(setting, state.configuration.at({setting})) + '\n';
    }
    text += padded("id", kNameWidth) + std::to_string(state.identity) + '\n';
    // The double newline leaves a blank line between the settings list and the channel table.
    text += padded("device-temp", kNameWidth) + formatTemperature(state.deviceTemperature) + "\n\n";
    return text + channelTable(state);
}

QJsonObject allAsJson(const ModuleState &state)
{
    const auto &config = state.configuration;
    QJsonObject json;
    for (const Setting setting :
         {Setting::Station, Setting::Baud, Setting::StopBits, Setting::Parity, Setting::InputType})
        json[jsonKey(setting)] = jsonValue(setting, config.at({setting}));
    json["id"] = state.identity;
    json["device-temp"] = jsonTemperature(state.deviceTemperature);
    QJsonArray channels;
    for (int channel = 1; channel <= reg::ChannelCount; ++channel) {
        // Each channel object carries the same four values as one row of channelTable.
        channels.append(
            QJsonObject{{"channel", channel},
                        {"temp", jsonTemperature(state.temperatures[channel - 1])},
                        {"enable",
                         jsonValue(Setting::Enable, config.at({Setting::Enable, channel}))},
                        {"offset",
                         jsonValue(Setting::Offset, config.at({Setting::Offset, channel}))}});
    }
    json["channels"] = channels;
    return json;
}

int readAll(Context &context, ModuleClient &module)
{
    const auto state = module.state();
    if (!state.ok())
        return context.reporter.fail(state.fault());
    context.reporter.result(allAsText(state.value()), allAsJson(state.value()));
    return toInt(ExitCode::Success);
}

QJsonObject configurationJson(const Configuration &config)
{
    QJsonObject json;
    QJsonArray enables;
    QJsonArray offsets;
    // Enable and offset values are appended in the order the Configuration iterates, so the array
    // positions follow that order. If there are no such entries, the arrays stay empty but are
    // still written.
    for (const auto &[key, value] : config) {
        if (key.setting == Setting::Enable)
            enables.append(jsonValue(key.setting, value));
        else if (key.setting == Setting::Offset)
            offsets.append(jsonValue(key.setting, value));
        else
            json[jsonKey(key.setting)] = jsonValue(key.setting, value);
    }
    json["enable"] = enables;
    json["offset"] = offsets;
    return json;
}

} // namespace

std::string padded(const std::string &text, std::size_t width)
{
    // At least one space always follows the text. For example, "channel" (7) at width 8 gets one
    // space, while a 9-character text at width 8 also gets just one space: the columns stay apart
    // but lose alignment.
    return text.size() >= width ? text + ' ' : text + std::string(width - text.size(), ' ');
}

int withModule(Context &context,
               const std::function<int(ModuleClient &module, Connection &connection)> &body)
{
    Connection connection(context.services, context.options(), 1);
    // The trace goes to the reporter's error stream, so standard output keeps only the result.
    if (context.options().verbose)
        connection.traceTo(context.reporter.err());
    OpenError error;
    // If the open fails while a stop is requested, the command exits Interrupted with the reason
    // prefixed; any other failure exits PortError.
    if (!connection.open(*context.options().port, error)) {
        // Ctrl-C cuts a connection to a gateway short.
        return context.services.stopRequested()
                   ? context.reporter.fail(ExitCode::Interrupted,
                                           "stopped while opening: " + error.reason)
                   : context.reporter.fail(ExitCode::PortError, error.reason);
    }
    // The module client talks through the connection's master at the station from the options, and
    // it lives only for the body's call.
    ModuleClient module(connection.master(), context.options().station);
    return body(module, connection);
}

int runPorts(Context &context)
{
    std::string text;
    QJsonArray ports;
    for (const auto &[port, device] : context.services.ports.assignments()) {
        // The port number becomes the displayed name, so port 3 shows as "COM3" in both the text
        // and JSON "port", while "number" keeps the raw 3.
        const std::string name = "COM" + std::to_string(port);
        text += padded(name, kColumnWidth) + device + '\n';
        ports.append(QJsonObject{{"port", QString::fromStdString(name)},
                                 {"number", port},
                                 {"device", QString::fromStdString(device)}});
    }
    // Empty text means the map had no assignments. A note names the map file, but the result is
    // still sent with an empty array and the exit is Success.
    if (text.empty())
        context.reporter.note("no serial ports; the port map " + context.services.ports.mapPath()
                              + " can name one");
    context.reporter.result(text, {{"ports", ports}});
    return toInt(ExitCode::Success);
}

int runRead(Context &context)
{
    // The connection argument is unused here; only dump needs it, for where().
    return withModule(context, [&](ModuleClient &module, Connection &) {
        switch (context.invocation.read.target) {
        case ReadTarget::Temps:
            return readTemperatures(context, module);
        case ReadTarget::Id:
        case ReadTarget::DeviceTemp:
            return readPlainRegister(context, module, context.invocation.read.target);
        case ReadTarget::All:
            return readAll(context, module);
        default:
            return readSetting(context, module);
        }
    });
}

int runDump(Context &context)
{
    return withModule(context, [&](ModuleClient &module, Connection &connection) {
        const auto state = module.state(false);
        if (!state.ok())
            return context.reporter.fail(state.fault());
        const Configuration &config = state.value().configuration;
        // The second comment line records the identity, the station asked, the connection's
        // location and the wall-clock time of the read.
        const std::vector<std::string> comments = {
            "TQM7205 configuration, written by tqm7205ctl dump; tqm7205ctl apply reads it",
            "identity " + std::to_string(state.value().identity) + ", read at station "
                + std::to_string(context.options().station) + " on " + connection.where() + " at "
                + isoTimestamp(context.services.clock.wallNow()),
        };
        // The text form is a config file whose station line is written as a comment. The JSON form
        // groups enable and offset values into arrays through configurationJson.
        context.reporter.result(formatConfigFile(config, comments, StationLine::Commented),
                                configurationJson(config));
        return toInt(ExitCode::Success);
    });
}

} // namespace tqm::ctl
