// SPDX-License-Identifier: GPL-3.0-or-later
// The command lines of ports and of the commands on one module's settings: read,
// write, restart, apply and dump.
#include "arguments/commandline.h"

#include "protocol/registers.h"

namespace tqm::ctl {

namespace {

// Each page text becomes the footer of its command word through addCommand, so it stands after the
// entries on that command's help page.
constexpr const char *kPortsPage
    = R"(Lists the COM numbers and the device behind each, as the console numbers them:
the port map ($XDG_CONFIG_HOME/TQM7205/ports.ini, section [Ports], COMn=DEVICE)
first, then the system's serial devices in natural name order.)";

constexpr const char *kReadPage = "With --json, temperatures in error are null.";

constexpr const char *kWritePage
    = R"(Every value is checked before anything is sent. The module keeps each setting at
once; baud, stop and parity take effect on the line at the next restart. Each
write is read back and compared unless --no-verify is given; a new station is
read back at the new address. Offsets go to --station like every other request.)";

constexpr const char *kRestartPage
    = R"(Restarts the module. It answers first, then stays deaf for its boot time and
comes back with its stored settings (a new baud, stop or parity among them).)";

constexpr const char *kApplyPage
    = R"(Writes a whole configuration. The file is checked completely first, every fault
reported with its line, and nothing is sent unless all of it is valid. Then the
module's configuration is read, only the settings that differ are written (the
station address last, and only when the file sets one), and the whole
configuration is read back and compared unless --no-verify is given. Ctrl-C lets
the write in progress finish, writes nothing more and says what was not written
(exit 130). A baud of 43000 or 56000 needs --force, and so does a station where
another module answers: it is asked before anything is written (exit 12). The
file has the form that dump writes:

  [module]
  station = 1     (dump writes it as a comment: take the '#' off to move it)
  baud = 9600
  stop = 1
  parity = none
  type = pt100

  [enable]
  CH1 = on        (or all = on, then single channels to differ)

  [offset]
  CH1 = -0.5

Every key may be left out. Lines starting with # or ; are comments.)";

constexpr const char *kDumpPage
    = R"(Prints the module's configuration in the form that apply reads, so that
'dump > a.ini' followed by 'apply a.ini' gives the same module again, or another
module the same configuration. The station line is a comment, so that applying
the file to other modules leaves their addresses alone; take the '#' off to set
it. With --json, the same as one JSON object.)";

// One sub-word of read: its name, the target it records, its one-line description, and whether it
// takes a channel operand.
struct ReadTargetEntry
{
    const char *name;
    ReadTarget target;
    const char *text;
    bool channel = false;
};

// This order is the order of read's sub-words on its page and in the alternatives shown when none
// is given; only enable and offset take a channel.
const ReadTargetEntry kReadTargets[] = {
    {"temps", ReadTarget::Temps, "the ten channels in degrees; a channel in error shows \"error\""},
    {"station", ReadTarget::Station, "the station address"},
    {"baud", ReadTarget::Baud, "the module's line rate in bit/s"},
    {"stop", ReadTarget::Stop, "its stop bits: 1, 1.5 or 2"},
    {"parity", ReadTarget::Parity, "none, odd or even"},
    {"type", ReadTarget::Type, "pt100 or pt1000"},
    {"id", ReadTarget::Id, "the hardware identity number"},
    {"device-temp", ReadTarget::DeviceTemp, "the module's own temperature"},
    {"enable", ReadTarget::Enable, "on or off, CH 1 to 10", true},
    {"offset", ReadTarget::Offset, "the channel's offset in degrees", true},
    {"all", ReadTarget::All, "all of the above, every channel"},
};

// One sub-word of write: its setting, the placeholder shown for its value operand, and its
// description.
struct SettingEntry
{
    Setting setting;
    const char *value; // its placeholder
    std::string text;
};

std::string baudText()
{
    // Splits the module's rates into those the console reaches and the unusual ones, each kept in
    // ModuleBaudRates order. Usual rates are joined by blanks, unusual ones by " and ". If the
    // rates were 9600, 43000 and 56000, the text would read "9600; 43000 and 56000 only with
    // --force: ...".
    std::string usual;
    std::string unusual;
    for (const int rate : reg::ModuleBaudRates) {
        std::string &list = isUnusualRate(rate) ? unusual : usual;
        // The first rate of each list gets no separator.
        list += (list.empty() ? "" : isUnusualRate(rate) ? " and " : " ") + std::to_string(rate);
    }
    return usual + "; " + unusual
           + " only with --force: neither the console nor most PC serial ports reach them";
}

std::vector<SettingEntry> settingEntries()
{
    // Built at each call, like baudText. This order is the order of write's sub-words on its page.
    return {
        {Setting::Station,
         "N",
         "1 to 247; the module answers at the old address and then listens at N. Station N "
         "is asked first: where another module answers, nothing is written (exit 12) unless "
         "--force"},
        {Setting::Baud, "RATE", baudText()},
        {Setting::StopBits, "1|1.5|2", "the stop bits of the module's line"},
        {Setting::Parity, "none|odd|even", "the parity of the module's line"},
        {Setting::InputType, "pt100|pt1000", "the sensors' type, for every channel"},
        {Setting::Enable, "on|off", "one channel (1 to 10) or all ten in one request"},
        {Setting::Offset, "DEGREES", "one decimal at most, e.g. -0.5"},
    };
}

// "3", "ch3": a channel; with `all`, "all" too, as channel 0.
CLI::Validator channelCheck(bool all)
{
    // An empty string tells CLI11 the text passed. "all" is matched in any case, and the refusal
    // says what is taken, e.g. "channel takes 1 to 10 or all, not 'x'".
    return CLI::Validator(
        [all](const std::string &text) {
            if (channelOperand(text) || (all && CLI::detail::to_lower(text) == "all"))
                return std::string();
            return std::string("channel takes 1 to 10") + (all ? " or all" : "") + ", not '" + text
                   + "'";
        },
        "");
}

void addChannelOperand(CLI::App &command, bool all, int &channel, bool *allChannels = nullptr)
{
    // Adds the required CH operand. CLI11 runs the check before the callback, so a text that gives
    // no channel number is "all": it stores channel 0 and sets *allChannels where one is given. In
    // the code shown, only write's enable gives one. Both targets are written during parsing, so
    // they must outlive it.
    command
        .add_option_function<std::string>(
            "channel",
            [&channel, allChannels](const std::string &text) {
                const auto number = channelOperand(text);
                channel = number.value_or(0);
                if (allChannels)
                    *allChannels = !number;
            },
            "")
        ->type_name(all ? "CH|all" : "CH")
        ->required()
        ->check(channelCheck(all));
}

void addVerifyAndForce(CLI::App &command, CommonOptions &options)
{
    // The leading "!" makes a negated flag: giving --no-verify sets verify to false.
    command.add_flag("!--no-verify", options.verify, "write without reading back and comparing");
    command.add_flag("--force",
                     options.force,
                     "write a rate the console cannot reach (43000, 56000), or a station where "
                     "another module answers");
}

} // namespace

void addPortsCommand(CommandLine &line)
{
    // ports gets no line options, so it keeps the line use addCommand starts with, and
    // checkOptions refuses --port and the other line options on it.
    CLI::App &ports = line.addCommand(CommandName::Ports,
                                      "the COM numbers and the devices behind them",
                                      kPortsPage);
    // The root's --json takes it wherever it stands; this one gives ports' page its words.
    ports.add_flag("--json", line.invocation().options.json, "the list as JSON");
}

void addReadCommand(CommandLine &line)
{
    Invocation &invocation = line.invocation();
    // read's option group takes the line options; its targets go under the command word as
    // sub-words.
    line.addLineOptions(line.addCommand(CommandName::Read,
                                        "a setting of the module, its temperatures, or all of them",
                                        kReadPage));
    CLI::App &read = line.command(CommandName::Read);
    // Exactly one target must be given; a missing one comes back from inToolWords as "what to
    // read? read temps|...".
    read.require_subcommand(1, 1);
    for (const ReadTargetEntry &entry : kReadTargets) {
        CLI::App *target = read.add_subcommand(entry.name, entry.text);
        target->group("WHAT");
        // The callback runs once this target has been parsed and records which one was asked for;
        // a channel is stored by the operand's own callback.
        target->callback([&invocation, what = entry.target] { invocation.read.target = what; });
        if (entry.channel)
            addChannelOperand(*target, false, invocation.read.channel);
    }
}

void addWriteCommand(CommandLine &line)
{
    Invocation &invocation = line.invocation();
    WriteArgs &write = invocation.write;
    // The finisher runs last in parse, and only when nothing was refused before it. It refuses an
    // unusual baud unless --force is given. For baud, write.value holds an index into
    // ModuleBaudRates, which is how the rate is found again.
    CLI::App &options
        = line.addCommand(CommandName::Write,
                          "a setting: station, baud, stop, parity, type, enable, offset; read back",
                          kWritePage,
                          [&invocation] {
                              const WriteArgs &args = invocation.write;
                              if (args.key.setting != Setting::Baud || invocation.options.force)
                                  return std::string();
                              const int rate = reg::ModuleBaudRates[args.value];
                              return isUnusualRate(rate) ? unusualRateRefusal(rate) : std::string();
                          });
    line.addLineOptions(options);
    addVerifyAndForce(options, invocation.options);
    CLI::App &command = line.command(CommandName::Write);
    command.require_subcommand(1, 1);
    // Each setting becomes a sub-word in the SETTING group. Channel settings take CH before the
    // value, and only enable also takes "all".
    for (const SettingEntry &entry : settingEntries()) {
        const Setting setting = entry.setting;
        CLI::App *sub = command.add_subcommand(std::string(nameOf(setting)), entry.text);
        sub->group("SETTING");
        sub->callback([&write, setting] { write.key.setting = setting; });
        if (isChannelSetting(setting))
            addChannelOperand(*sub,
                              setting == Setting::Enable,
                              write.key.channel,
                              &write.allChannels);
        // parseValue runs twice. The check refuses bad text with parseValue's own error message.
        // The callback, which CLI11 runs after the check, stores the parsed value.
        sub->add_option_function<std::string>(
               "value",
               [&write, setting](const std::string &text) {
                   std::string error;
                   write.value = parseValue(setting, text, error).value_or(0);
               },
               "")
            ->type_name(entry.value)
            ->required()
            ->check(CLI::Validator(
                [setting](const std::string &text) {
                    std::string error;
                    return parseValue(setting, text, error) ? std::string() : error;
                },
                ""));
    }
}

void addApplyCommands(CommandLine &line)
{
    Invocation &invocation = line.invocation();
    // restart and dump take the line options and nothing else; apply also takes its file and the
    // --no-verify and --force flags.
    line.addLineOptions(line.addCommand(CommandName::Restart, "restart the module", kRestartPage));
    CLI::App &apply = line.addCommand(CommandName::Apply,
                                      "write a whole configuration, then read it back",
                                      kApplyPage);
    // The file is a required positional on the command word, where operands are read.
    line.command(CommandName::Apply)
        .add_option("file", invocation.configPath, "")
        ->type_name("FILE.ini")
        ->required();
    line.addLineOptions(apply);
    addVerifyAndForce(apply, invocation.options);
    line.addLineOptions(line.addCommand(CommandName::Dump,
                                        "print the configuration in the form apply reads",
                                        kDumpPage));
}

} // namespace tqm::ctl
