// SPDX-License-Identifier: GPL-3.0-or-later
// write, restart and apply: the commands that change a module.
#include "commands/commands.h"
#include "module/configfile.h"

#include <QFile>
#include <QJsonArray>

namespace tqm::ctl {

namespace {

// Baud, stop bits and parity are the module's line settings; writing any of them adds the
// kAtRestart note to the result.
bool takesEffectAtRestart(Setting setting)
{
    return setting == Setting::Baud || setting == Setting::StopBits || setting == Setting::Parity;
}

constexpr const char *kAtRestart = "the module's line takes it at the next restart "
                                   "(tqm7205ctl restart)";

// An all-channels write shows as the setting's name followed by "all"; otherwise describe(key)
// names the setting and, where it has one, its channel.
std::string writtenTarget(const WriteArgs &args)
{
    return args.allChannels ? std::string(nameOf(args.key.setting)) + " all" : describe(args.key);
}

// One setting to rewrite: its key, the value read from the module and the value to write.
struct Change
{
    SettingKey key;
    std::uint16_t from;
    std::uint16_t to;
};

// The settings of `wanted` that differ from `current`; the station address last, so
// that every other write still reaches the module where it is.
std::vector<Change> changesBetween(const Configuration &current, const Configuration &wanted)
{
    std::vector<Change> changes;
    std::optional<Change> station;
    for (const auto &[key, value] : wanted) {
        const std::uint16_t from = current.at(key);
        // Settings already at the wanted value give no Change, which is why applyChanges can count
        // the unchanged ones as wanted.size() minus changes.size().
        if (from == value)
            continue;
        // The station change is held aside and appended only after the loop.
        if (key.setting == Setting::Station)
            station = Change{key, from, value};
        else
            changes.push_back({key, from, value});
    }
    if (station)
        changes.push_back(*station);
    return changes;
}

// One line of apply's text output per written change, in the form "<setting>: <old> -> <new>".
std::string changeLine(const Change &change)
{
    return describe(change.key) + ": " + formatValue(change.key.setting, change.from) + " -> "
           + formatValue(change.key.setting, change.to);
}

// The channel is added only for per-channel settings, so module-wide settings carry just setting,
// from and to.
QJsonObject changeJson(const Change &change)
{
    QJsonObject json{{"setting", jsonKey(change.key.setting)},
                     {"from", jsonValue(change.key.setting, change.from)},
                     {"to", jsonValue(change.key.setting, change.to)}};
    if (isChannelSetting(change.key.setting))
        json["channel"] = change.key.channel;
    return json;
}

// Every setting the file names must read back as the file has it.
std::optional<Fault> compareWith(const Configuration &wanted, const Configuration &found)
{
    std::string differences;
    for (const auto &[key, value] : wanted) {
        const std::uint16_t back = found.at(key);
        if (back == value)
            continue;
        // Mismatches are joined with "; ", the first without a separator; with two, the message
        // reads "A reads back x instead of y; B reads back u instead of v".
        differences += (differences.empty() ? "" : "; ") + describe(key) + " reads back "
                       + formatValue(key.setting, back) + " instead of "
                       + formatValue(key.setting, value);
    }
    if (differences.empty())
        return std::nullopt;
    return Fault{FaultKind::Mismatch,
                 "the module differs from the file after apply: " + differences};
}

// What writeChanges gathers as it goes: the text and JSON of the changes written so far, and
// whether any of them was a line setting.
struct Applied
{
    std::string text;
    QJsonArray changed;
    bool lineChanged = false;
};

// Writes the changes one by one; stops at the first that fails (or at Ctrl-C) and
// then says which were not written.
std::optional<Fault> writeChanges(ModuleClient &module,
                                  const std::vector<Change> &changes,
                                  Applied &applied)
{
    for (auto change = changes.begin(); change != changes.end(); ++change) {
        // Each write goes without its own read-back (false); apply checks the whole configuration
        // once at the end instead.
        const auto written = module.write(change->key, change->to, false);
        if (!written.ok()) {
            Fault fault = written.fault();
            // Example: five changes, the third fails; change - begin is 2, so the message says "2
            // of 5 changes written, not written:" and lists the failed change and the two after
            // it, with a comma after all but the last.
            fault.message += "; " + std::to_string(change - changes.begin()) + " of "
                             + std::to_string(changes.size()) + " changes written, not written:";
            for (auto rest = change; rest != changes.end(); ++rest)
                fault.message += ' ' + describe(rest->key) + (rest + 1 == changes.end() ? "" : ",");
            return fault;
        }
        applied.text += changeLine(*change) + '\n';
        applied.changed.append(changeJson(*change));
        // Once a line setting has been written, lineChanged stays true for the rest of the loop.
        applied.lineChanged = applied.lineChanged || takesEffectAtRestart(change->key.setting);
    }
    return std::nullopt;
}

// Reads the whole configuration in one go, then compares only the keys the file names.
std::optional<Fault> readBackAndCompare(ModuleClient &module, const Configuration &wanted)
{
    const auto found = module.configuration();
    if (!found.ok())
        return found.fault();
    return compareWith(wanted, found.value());
}

// Asks `station` before a module is moved there: where anything answers, two modules
// would share one address, and the read-back would be answered by the other. The
// exit code when the move must not be made.
std::optional<int> refuseOccupied(Context &context, ModbusMaster &master, std::uint16_t station)
{
    // With --force nothing is asked, and the move is made whatever answers at the new station.
    if (context.options().force)
        return std::nullopt;
    // One register is read at the new station; only whether and how it answers matters, not its
    // value.
    const auto answer = master.readRegisters(static_cast<std::uint8_t>(station),
                                             reg::StationAddress,
                                             1);
    if (!answer.ok()) {
        const Fault &fault = answer.fault();
        // Timeout or NoTarget means nothing answered, so the move may go ahead.
        if (fault.kind == FaultKind::Timeout || fault.kind == FaultKind::NoTarget)
            return std::nullopt;
        // The line's own faults say nothing of the station.
        if (fault.kind == FaultKind::LineFailed || fault.kind == FaultKind::Interrupted
            || fault.kind == FaultKind::Noise)
            return context.reporter.fail(fault);
    }
    // A good answer, or any other fault (a bad answer or CRC, for example), means some unit is
    // there, so the move is refused with StationInUse.
    return context.reporter.fail(ExitCode::StationInUse,
                                 "station " + std::to_string(station)
                                     + " answers already: the module would share its address "
                                       "with another; nothing was written (--force moves it all "
                                       "the same)");
}

// Steps in order: read the module's configuration, work out the changes, probe the new station if
// there is a station change, write, read back if --verify, then report. A failure at any step
// returns at once.
int applyChanges(Context &context,
                 ModuleClient &module,
                 ModbusMaster &master,
                 const Configuration &wanted)
{
    const auto current = module.configuration();
    if (!current.ok())
        return context.reporter.fail(current.fault());
    const std::vector<Change> changes = changesBetween(current.value(), wanted);
    // changesBetween puts a station change last, so checking back() is enough to find it.
    if (!changes.empty() && changes.back().key.setting == Setting::Station) {
        if (const auto refused = refuseOccupied(context, master, changes.back().to))
            return *refused;
    }
    Applied applied;
    if (const auto fault = writeChanges(module, changes, applied)) {
        // In text mode the changes written before the failure are shown first, so the user sees
        // what the module now holds; JSON output has only the fault.
        if (!context.reporter.json())
            context.reporter.print(applied.text); // what did change before the failure
        return context.reporter.fail(*fault);
    }
    const bool verify = context.options().verify;
    if (const auto fault = verify ? readBackAndCompare(module, wanted) : std::nullopt)
        return context.reporter.fail(*fault);

    // Example: a file names 12 settings and 3 differ, giving "3 changed, 9 already so".
    const auto unchanged = static_cast<long long>(wanted.size() - changes.size());
    applied.text += std::to_string(changes.size()) + " changed, " + std::to_string(unchanged)
                    + " already so" + (verify ? "; read back and checked\n" : "; not read back\n");
    context.reporter.result(applied.text,
                            {{"changed", applied.changed},
                             {"unchanged", unchanged},
                             {"verified", verify}});
    // One note, however many line settings were changed.
    if (applied.lineChanged)
        context.reporter.note(std::string("note: ") + kAtRestart);
    return toInt(ExitCode::Success);
}

} // namespace

// QFile, unlike a stream, tells a read that failed half way from the end of the file.
std::optional<std::string> readWholeFile(const std::string &path, std::string &error)
{
    QFile file(QFile::decodeName(path.c_str()));
    QByteArray text;
    // When open fails, readAll is skipped and file.error() carries the open error into the branch
    // below.
    if (file.open(QIODevice::ReadOnly))
        text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        error = "cannot read " + path + ": " + file.errorString().toStdString();
        return std::nullopt;
    }
    // An empty but readable file gives an empty string, not nothing; textFormFault and
    // parseConfigFile then judge it.
    return text.toStdString();
}

int runWrite(Context &context)
{
    const WriteArgs &args = context.invocation.write;
    const bool verify = context.options().verify;
    return withModule(context, [&](ModuleClient &module, Connection &connection) {
        if (args.key.setting == Setting::Station) {
            // The module's own address, which --station 0 does not tell.
            const auto current = module.readRegister(reg::StationAddress);
            if (!current.ok())
                return context.reporter.fail(current.fault());
            // When the new address is the module's own, no probe is made: the module itself would
            // answer and the write would be refused.
            const auto refused = current.value() == args.value
                                     ? std::nullopt
                                     : refuseOccupied(context, connection.master(), args.value);
            if (refused)
                return *refused;
        }
        // All channels go through writeAllEnables; a single key goes through write. Both read back
        // only with --verify.
        const auto written = args.allChannels ? module.writeAllEnables(args.value, verify)
                                              : module.write(args.key, args.value, verify);
        if (!written.ok())
            return context.reporter.fail(written.fault());
        const std::string value = formatValue(args.key.setting, args.value);
        std::string text = writtenTarget(args) + " = " + value
                           + (verify ? ", read back" : ", not read back") + '\n';
        QJsonObject json{{"written", jsonKey(args.key.setting)},
                         {"value", jsonValue(args.key.setting, args.value)},
                         {"verified", verify}};
        if (isChannelSetting(args.key.setting))
            json["channel"] = args.allChannels ? QJsonValue("all") : QJsonValue(args.key.channel);
        context.reporter.result(text, json);
        if (takesEffectAtRestart(args.key.setting))
            context.reporter.note(std::string("note: ") + kAtRestart);
        return toInt(ExitCode::Success);
    });
}

int runRestart(Context &context)
{
    return withModule(context, [&](ModuleClient &module, Connection &) {
        const auto restarted = module.restart();
        if (!restarted.ok())
            return context.reporter.fail(restarted.fault());
        // Reports module.station(), the station the restart was sent to.
        context.reporter.result("station " + std::to_string(module.station()) + " restarts\n",
                                {{"restarted", true}, {"station", module.station()}});
        return toInt(ExitCode::Success);
    });
}

// The file is read, checked as text, parsed and its rate checked before withModule is called, so a
// bad file opens no port and sends nothing.
int runApply(Context &context)
{
    const std::string &path = context.invocation.configPath;
    std::string error;
    const auto text = readWholeFile(path, error);
    if (!text)
        return context.reporter.fail(ExitCode::FileError, error);
    if (const std::string fault = textFormFault(*text); !fault.empty())
        return context.reporter.fail(ExitCode::Usage,
                                     path + " is not a valid configuration; nothing was sent: "
                                         + fault);
    const ConfigFileContent content = parseConfigFile(*text);
    if (!content.errors.empty()) {
        std::string message = path + " is not a valid configuration; nothing was sent:";
        for (const std::string &fault : content.errors)
            message += "\n  " + fault;
        return context.reporter.fail(ExitCode::Usage, message);
    }
    // The baud value of the file is an index into reg::ModuleBaudRates; an unusual rate is refused
    // unless --force is given.
    const auto baud = content.settings.find({Setting::Baud});
    if (baud != content.settings.end() && !context.options().force
        && isUnusualRate(reg::ModuleBaudRates[baud->second]))
        return context.reporter.fail(ExitCode::Usage,
                                     path + ": "
                                         + unusualRateRefusal(reg::ModuleBaudRates[baud->second]));
    return withModule(context, [&](ModuleClient &module, Connection &connection) {
        return applyChanges(context, module, connection.master(), content.settings);
    });
}

} // namespace tqm::ctl
