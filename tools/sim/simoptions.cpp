#include "simoptions.h"

#include "protocol/registers.h"

#include <charconv>

namespace tqm::sim {

namespace {

std::optional<long> wholeNumber(const std::string &text, long low, long high)
{
    long value = 0;
    const char *end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || rest != end || value < low || value > high)
        return std::nullopt;
    return value;
}

// Degrees with at most one decimal ("21", "-3.5"), as tenths.
std::optional<std::int16_t> degreesAsTenths(const std::string &text)
{
    const std::size_t point = text.find('.');
    std::string digits = text;
    if (point != std::string::npos) {
        if (point + 2 != text.size() || point == 0)
            return std::nullopt;
        digits = text.substr(0, point) + text.substr(point + 1);
    } else {
        digits += '0';
    }
    if (digits.size() < 2 || digits[digits.size() - 2] == '-')
        return std::nullopt;
    const auto tenths = wholeNumber(digits, -32768, 32767);
    if (!tenths)
        return std::nullopt;
    return static_cast<std::int16_t>(*tenths);
}

std::optional<int> channelNumber(const std::string &text)
{
    const auto channel = wholeNumber(text, 1, reg::ChannelCount);
    return channel ? std::optional<int>(static_cast<int>(*channel)) : std::nullopt;
}

class Parser
{
public:
    explicit Parser(const std::vector<std::string> &arguments)
        : m_arguments(arguments)
    {}

    ParsedOptions run();

private:
    bool value(const std::string &name, std::string &out);
    ParsedOptions refuse(const std::string &why) const { return {std::nullopt, why}; }

    const std::vector<std::string> &m_arguments;
    std::size_t m_next = 0;
    std::string m_error;
};

bool Parser::value(const std::string &name, std::string &out)
{
    if (m_next >= m_arguments.size()) {
        m_error = name + " needs a value";
        return false;
    }
    out = m_arguments[m_next++];
    return true;
}

ParsedOptions Parser::run()
{
    SimOptions options;
    while (m_next < m_arguments.size()) {
        const std::string name = m_arguments[m_next++];
        if (name == "--help" || name == "-h") {
            options.help = true;
            return {options, {}};
        }
        if (name == "--log") {
            options.log = true;
            continue;
        }
        std::string text;
        if (!value(name, text))
            return refuse(m_error);
        if (name == "--link") {
            options.linkPath = text;
        } else if (name == "--tcp") {
            options.tcp = parseListenAddress(text);
            if (!options.tcp)
                return refuse("--tcp takes [HOST:]PORT, PORT 0 for a free one");
        } else if (name == "--ports-ini") {
            options.portsIni = text;
        } else if (name == "--com") {
            const auto port = text == "auto"
                                  ? decltype(wholeNumber(text, 1, 100))(SimOptions::kAutoComPort)
                                  : wholeNumber(text, 1, 100);
            if (!port)
                return refuse("--com takes a port number from 1 to 100, or auto");
            options.comPort = static_cast<int>(*port);
        } else if (name == "--station") {
            const auto station = wholeNumber(text, reg::MinStation, reg::MaxStation);
            if (!station)
                return refuse("--station takes an address from 1 to 247");
            options.setup.station = static_cast<std::uint8_t>(*station);
        } else if (name == "--id") {
            const auto identity = wholeNumber(text, 0, 65535);
            if (!identity)
                return refuse("--id takes a number from 0 to 65535");
            options.setup.identity = static_cast<std::uint16_t>(*identity);
        } else if (name == "--temp") {
            const std::size_t equals = text.find('=');
            const auto channel = channelNumber(text.substr(0, equals));
            const auto tenths = equals == std::string::npos
                                    ? std::nullopt
                                    : degreesAsTenths(text.substr(equals + 1));
            if (!channel || !tenths)
                return refuse("--temp takes CH=DEGREES, CH 1 to 10, DEGREES with at most one "
                              "decimal, for example 3=21.5");
            options.setup.pinnedTenths[static_cast<std::size_t>(*channel - 1)] = *tenths;
        } else if (name == "--fault") {
            const auto channel = channelNumber(text);
            if (!channel)
                return refuse("--fault takes a channel from 1 to 10");
            options.setup.openCircuit[static_cast<std::size_t>(*channel - 1)] = true;
        } else if (name == "--answer-delay") {
            const auto delay = wholeNumber(text, 0, 10000);
            if (!delay)
                return refuse("--answer-delay takes milliseconds from 0 to 10000");
            options.answerDelayMs = static_cast<int>(*delay);
        } else if (name == "--boot-time") {
            const auto boot = wholeNumber(text, 0, 60000);
            if (!boot)
                return refuse("--boot-time takes milliseconds from 0 to 60000");
            options.setup.bootTimeMs = static_cast<std::uint32_t>(*boot);
        } else {
            return refuse("unknown option " + name);
        }
    }
    if (options.linkPath.empty() && !options.tcp)
        return refuse("--link PATH or --tcp [HOST:]PORT is required");
    return {options, {}};
}

} // namespace

ParsedOptions parseOptions(const std::vector<std::string> &arguments)
{
    return Parser(arguments).run();
}

std::string usage(const std::string &program)
{
    return "Usage: " + program + R"( --link PATH | --tcp [HOST:]PORT [options]

Behaves as a TQM7205 temperature module on a new pseudo-terminal, reachable
through the symbolic link PATH, and/or over Modbus TCP as a gateway would show
it. Prints "ready PATH" once the link exists and "ready tcp HOST:PORT" once it
listens; ends on SIGINT or SIGTERM and then removes the link and its port-map
entry.

Options:
  --link PATH          symbolic link to create for the module's line
  --tcp [HOST:]PORT    serve Modbus TCP on HOST (default 127.0.0.1) at PORT, 0 for
                       a free port; the unit id is the station
  --com N              also map COM N (1..100) to PATH in the console's port map;
                       --com auto takes the lowest number no port has, and prints
                       "mapped COMn" before the ready line
  --ports-ini FILE     the port map to use (default: the user's
                       $XDG_CONFIG_HOME/TQM7205/ports.ini)
  --station N          station address at power-on, 1..247 (default 1)
  --id N               hardware identity number, 0..65535 (default 12097)
  --temp CH=DEGREES    pin channel CH (1..10) at DEGREES, one decimal at most,
                       before its offset; repeatable
  --fault CH           channel CH reads as open circuit (F800); repeatable
  --answer-delay MS    pause before each answer (default 5)
  --boot-time MS       how long a restart keeps the module deaf (default 300)
  --log                log every request, answer and event on stderr
  --help               show this text
)";
}

} // namespace tqm::sim
