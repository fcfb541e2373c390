// SPDX-License-Identifier: GPL-3.0-or-later
// log: the ten channels of one station, or of each station of a bus in turn, at an
// interval; into CSV, MQTT and a Prometheus textfile when asked, else on stdout, until
// --count rounds or Ctrl-C. Each row is written whole and flushed at once, so that an
// interrupted log leaves a complete file. A log that ends any other way (the device
// gone, output lost) says why and exits with that failure's code. Nothing fails
// quietly: a station that stops answering, a schedule that cannot be kept and a
// broker that goes away are said on stderr as they happen.
#include "commands/commands.h"
#include "commands/logschedule.h"
#include "line/libmodbusline.h"
#include "mqtt/mqttpublisher.h"
#include "output/logrows.h"
#include "output/promtextfile.h"
#include "output/timetext.h"

#include <QJsonDocument>

#include <algorithm>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace tqm::ctl {

namespace {

Micros answerTime(const CommonOptions &options)
{
    return wireTime(options.line, modbus::readAnswerSize(reg::ChannelCount));
}

// A round when no station answers: each costs its timeout on every try, and on a
// serial line the silence after it, in which its late answer would come: the
// timeout again and an answer's time.
Micros longestRound(const CommonOptions &options, std::size_t stations)
{
    const Micros perTry = options.port->isGateway() ? options.timeout
                                                    : 2 * options.timeout + answerTime(options);
    return perTry * static_cast<long long>(stations) * (1 + options.retries.value_or(1));
}

struct Station
{
    explicit Station(ModuleClient client)
        : module(client)
    {}

    ModuleClient module;
    // Of the module that answers: read with its first good reading, after any failure
    // and again every kRecheck, so that a module swapped between two readings is
    // found out; forgotten on any failure.
    std::optional<std::uint16_t> identity;
    std::optional<SteadyTime> identityReadAt;
    // Read with the identity for --prom and Home Assistant's discovery.
    std::optional<ChannelEnables> enabled;
    // Another station answers with the same identity: kept apart in Home Assistant.
    bool keptApart = false;
    int failedInARow = 0;
    bool noisy = false; // it has failed on a noisy line since it last answered
    std::uint64_t rows = 0;
};

class Logger
{
public:
    Logger(Context &context,
           Connection &connection,
           CsvFile &csv,
           MqttPublisher *mqtt,
           PromTextfile *prom)
        : m_context(context)
        , m_args(context.invocation.log)
        , m_layout(m_args.stations.empty() ? RowLayout::OneStation : RowLayout::Bus)
        , m_connection(connection)
        , m_csv(csv)
        , m_mqtt(mqtt)
        , m_prom(prom)
    {
        const std::vector<int> one{context.options().station};
        for (const int station : m_args.stations.empty() ? one : m_args.stations)
            m_stations.emplace_back(
                ModuleClient(connection.master(), static_cast<std::uint8_t>(station)));
    }

    int run() { return finishMqtt(log()); }

    // How often the identity of a module that keeps answering is read again.
    static constexpr std::chrono::seconds kRecheck{60};

private:
    // A gateway that was lost is tried again at once, then after 1 s, 2 s, 4 s, … up
    // to 30 s, until a reading goes through.
    static constexpr Micros kFirstReconnect{1'000'000};
    static constexpr Micros kLongestReconnect{30'000'000};
    // How soon a gateway that closes the connection between rows is noticed.
    static constexpr Micros kLossCheck{1'000'000};

    int log();
    // Reads every station once; the exit code when the log ends early.
    std::optional<int> readRound();
    Row read(Station &station);
    // Which module answered, and its channels for --prom and Home Assistant: read when
    // not known or due again; what cannot be read now is tried with its next row.
    void learnModule(Station &station);
    // The rows that name the module: on the broker, in --prom and in JSON on stdout.
    bool wantsIdentity() const
    {
        return m_mqtt || m_prom || (m_rowsOnStdout && m_context.reporter.json());
    }
    bool wantsEnables() const { return m_prom || (m_mqtt && m_args.haDiscovery); }
    bool hasOtherOutputs() const { return m_args.csvPath || m_prom || m_mqtt; }
    void forget(Station &station);
    // Whether another station answers with the identity `station` just gave.
    bool sharesIdentity(Station &station);
    std::optional<int> account(const Row &row);
    void noteHealth(Station &station, const Row &row);
    void noteUnread(std::size_t from);
    void noteOverrun(SteadyTime due, long long skipped);
    void loseGateway(const Fault &fault);
    // Between rows: a gateway that closed the connection is lost now.
    void noticeLostGateway();
    // Tries the gateway again when the schedule says so; true once it is connected.
    bool reconnectWhenDue();
    // A reading went through: a gateway lost before is back.
    void noteGatewayBack();
    // False once Ctrl-C came.
    bool waitUntil(SteadyTime when);
    bool write(const Row &row);
    void printMqttNotes();
    int end();
    // Why the log ends before Ctrl-C or --count: on stderr, and in JSON the error
    // object closes the rows.
    int endEarly(ExitCode code, const std::string &why);
    int finishMqtt(int code);
    // A remark on stderr, with the time it was made: a log runs for days.
    void note(const std::string &text)
    {
        m_context.reporter.note(isoTimestamp(m_context.services.clock.wallNow())
                                + " tqm7205ctl: " + text);
    }
    bool stopRequested() const { return m_context.services.stopRequested(); }
    void updateHealth();

    Context &m_context;
    const LogArgs &m_args;
    RowLayout m_layout;
    Connection &m_connection;
    CsvFile &m_csv;
    MqttPublisher *m_mqtt;
    PromTextfile *m_prom;
    std::vector<Station> m_stations;
    long long m_rows = 0;
    long long m_roundsSkipped = 0;
    std::set<std::uint16_t> m_sharedIdentitiesSaid;
    // Rows go to stdout when no other output is chosen, or as JSON when asked for:
    // under a service, the journal would take every row of a CSV again.
    bool m_rowsOnStdout = false;
    bool m_anyRead = false;
    std::optional<Fault> m_lastFault;
    std::optional<Fault> m_interruption; // Ctrl-C during a reading
    // While a gateway's connection is lost: what the rows say, when to try again.
    std::optional<Fault> m_lineLost;
    SteadyTime m_reconnectAt;
    Micros m_reconnectWait{0};
    // From a gateway's loss to the first reading through it: a gateway that takes the
    // connection and closes it again is not back.
    bool m_gatewayDown = false;
    long long m_rowsWhileLost = 0;
};

int Logger::log()
{
    Reporter &reporter = m_context.reporter;
    m_rowsOnStdout = !hasOtherOutputs() || reporter.json();
    if (m_rowsOnStdout && !reporter.json() && !reporter.print(textHeader(m_layout)))
        return toInt(ExitCode::FileError);
    Clock &clock = m_context.services.clock;
    SteadyTime due = clock.now();
    for (long long rounds = 0; (!m_args.count || rounds < *m_args.count) && waitUntil(due);
         ++rounds) {
        if (const std::optional<int> ended = readRound())
            return *ended;
        const NextRound next = nextRound(due, m_args.interval, clock.now());
        if (next.skipped > 0) {
            noteOverrun(due, next.skipped);
            m_roundsSkipped += next.skipped;
        }
        updateHealth();
        if (m_prom && !m_prom->write())
            return endEarly(ExitCode::FileError, m_prom->error());
        if (stopRequested())
            break;
        due = next.at;
    }
    return end();
}

std::optional<int> Logger::readRound()
{
    for (std::size_t i = 0; i < m_stations.size(); ++i) {
        // Ctrl-C lets the row in progress finish and starts no other.
        if (stopRequested()) {
            if (i > 0)
                noteUnread(i);
            return std::nullopt;
        }
        const Row row = read(m_stations[i]);
        if (!row.reading.ok() && row.reading.fault().kind == FaultKind::Interrupted) {
            m_interruption = row.reading.fault(); // before the reading was done: no row
            noteUnread(i);
            return std::nullopt;
        }
        if (!write(row))
            return toInt(ExitCode::FileError);
        if (const std::optional<int> ended = account(row))
            return ended;
    }
    return std::nullopt;
}

Row Logger::read(Station &station)
{
    const WallTime time = m_context.services.clock.wallNow();
    const bool lost = m_lineLost && !reconnectWhenDue();
    Row row{time,
            station.module.station(),
            std::nullopt,
            lost ? Result<Temperatures>(*m_lineLost) : station.module.temperatures(),
            0};
    if (row.reading.ok())
        learnModule(station);
    else if (row.reading.fault().kind != FaultKind::Interrupted)
        forget(station); // what answers next may be another module
    noteHealth(station, row);
    row.identity = station.identity;
    row.enabled = station.enabled;
    if (!row.reading.ok() && row.reading.fault().kind == FaultKind::Interrupted)
        return row; // no row: Ctrl-C came before the reading was done
    row.sequence = ++station.rows;
    return row;
}

void Logger::learnModule(Station &station)
{
    if (!wantsIdentity())
        return;
    const SteadyTime now = m_context.services.clock.now();
    std::optional<ChannelEnables> announced = station.enabled;
    if (!station.identity || now - *station.identityReadAt >= kRecheck) {
        const auto identity = station.module.readRegister(reg::IdentityNumber);
        if (!identity.ok()) {
            forget(station);
            return;
        }
        if (station.identity && *station.identity != identity.value()) {
            note("station " + std::to_string(station.module.station())
                 + " answers with another module now: identity " + std::to_string(identity.value())
                 + ", was " + std::to_string(*station.identity));
            announced.reset();
        }
        station.identity = identity.value();
        station.identityReadAt = now;
        station.enabled.reset(); // a channel switched on or off meanwhile shows now
        const bool apart = sharesIdentity(station);
        if (apart != station.keptApart)
            announced.reset();
        station.keptApart = apart;
    }
    if (!wantsEnables() || station.enabled)
        return;
    const auto enabled = station.module.channelEnables();
    if (!enabled.ok()) {
        station.enabled = announced;
        return;
    }
    station.enabled = enabled.value();
    if (m_mqtt && m_args.haDiscovery && station.enabled != announced)
        m_mqtt->describe(
            {station.module.station(), *station.identity, *station.enabled, station.keptApart});
}

// A station that still holds the identity is asked again: it is the same module
// moved here when it no longer answers with it, else a second module with the same
// identity, which is said once.
bool Logger::sharesIdentity(Station &station)
{
    for (Station &other : m_stations) {
        if (&other == &station || other.identity != station.identity)
            continue;
        const auto again = other.module.readRegister(reg::IdentityNumber);
        if (!again.ok() || again.value() != *station.identity) {
            forget(other);
            continue;
        }
        const std::uint16_t identity = *station.identity;
        if (m_sharedIdentitiesSaid.insert(identity).second) {
            const ModuleFound apart{station.module.station(), identity, {}, true};
            note("stations " + std::to_string(other.module.station()) + " and "
                 + std::to_string(station.module.station()) + " answer with the same identity "
                 + std::to_string(identity)
                 + (m_args.haDiscovery
                        ? ", on which Home Assistant keys a module's sensors: station "
                              + std::to_string(station.module.station()) + "'s are kept apart as "
                              + deviceKey(apart)
                        : std::string()));
        }
        return true;
    }
    return false;
}

void Logger::forget(Station &station)
{
    station.identity.reset();
    station.identityReadAt.reset();
    station.enabled.reset(); // announced again once it answers
    station.keptApart = false;
}

// A failed row ends the log only when the serial device is gone; a gateway is
// reconnected to.
std::optional<int> Logger::account(const Row &row)
{
    if (row.reading.ok()) {
        m_anyRead = true;
        noteGatewayBack();
        return std::nullopt;
    }
    m_lastFault = row.reading.fault();
    const bool lineFailed = m_lastFault->kind == FaultKind::LineFailed;
    if (lineFailed && !m_lineLost && m_connection.isGateway())
        loseGateway(*m_lastFault);
    if (m_gatewayDown) {
        ++m_rowsWhileLost;
        return std::nullopt;
    }
    if (!lineFailed)
        return std::nullopt;
    m_csv.close();
    return endEarly(exitCodeOf(m_lastFault->kind),
                    "log ended after " + std::to_string(m_rows) + " rows: " + m_lastFault->message);
}

void Logger::loseGateway(const Fault &fault)
{
    const std::string where = m_connection.where();
    const SteadyTime now = m_context.services.clock.now();
    m_lineLost = Fault{FaultKind::LineFailed, "no connection to " + where};
    if (m_gatewayDown) {
        // It took the connection and closed it again: the back-off goes on.
        m_reconnectWait = std::clamp(2 * m_reconnectWait, kFirstReconnect, kLongestReconnect);
        m_reconnectAt = now + m_reconnectWait;
    } else {
        note("lost the connection to " + where + ": " + fault.message
             + "; reconnecting, and the rows say \"line failed\" until it is back");
        m_gatewayDown = true;
        m_rowsWhileLost = 0;
        m_reconnectWait = Micros(0);
        m_reconnectAt = now; // at once: it may only have closed
    }
    reconnectWhenDue();
}

void Logger::noticeLostGateway()
{
    if (!m_connection.isGateway())
        return;
    if (const std::optional<Fault> lost = m_connection.failure())
        loseGateway(*lost);
}

bool Logger::reconnectWhenDue()
{
    Clock &clock = m_context.services.clock;
    if (clock.now() < m_reconnectAt)
        return false;
    OpenError error;
    if (m_connection.open(*m_context.options().port, error)) {
        m_lineLost.reset();
        // Behind a gateway that came back, any module may have been replaced.
        for (Station &station : m_stations)
            forget(station);
        return true;
    }
    m_lineLost->message = error.reason;
    m_reconnectWait = std::clamp(2 * m_reconnectWait, kFirstReconnect, kLongestReconnect);
    m_reconnectAt = clock.now() + m_reconnectWait;
    return false;
}

void Logger::noteGatewayBack()
{
    if (!m_gatewayDown)
        return;
    note("the connection to " + m_connection.where() + " is back "
         + (m_rowsWhileLost == 0 ? std::string("before any row failed")
                                 : "after " + std::to_string(m_rowsWhileLost)
                                       + (m_rowsWhileLost == 1 ? " failed row" : " failed rows")));
    m_gatewayDown = false;
    m_reconnectWait = Micros(0);
}

// A station that stops answering is said once, and again when it is back.
void Logger::noteHealth(Station &station, const Row &row)
{
    const std::string name = "station " + std::to_string(station.module.station());
    if (row.reading.ok()) {
        if (station.failedInARow > 0)
            note(name + " answers again after " + std::to_string(station.failedInARow)
                 + (station.failedInARow == 1 ? " failed reading" : " failed readings"));
        station.failedInARow = 0;
        station.noisy = false;
        return;
    }
    const FaultKind kind = row.reading.fault().kind;
    if (kind == FaultKind::Interrupted || kind == FaultKind::LineFailed)
        return; // the log ends, or the gateway's loss is said
    // Noise that starts while the station fails is said too, once: it is the line's.
    const bool noiseBegins = kind == FaultKind::Noise && !station.noisy;
    station.noisy = station.noisy || kind == FaultKind::Noise;
    if (station.failedInARow++ == 0 || noiseBegins)
        note(name + ": " + row.reading.fault().message + "; its rows say \"" + statusOf(row)
             + "\" until it answers again");
}

// The stations a round cut short by Ctrl-C has no row of.
void Logger::noteUnread(std::size_t from)
{
    std::string stations;
    for (std::size_t i = from; i < m_stations.size(); ++i)
        stations += (stations.empty() ? "" : ", ") + std::to_string(m_stations[i].module.station());
    note(std::string("stopped in the middle of a round: no row of ")
         + (m_stations.size() - from == 1 ? "station " : "stations ") + stations);
}

// The interval does not hold every station's reading.
void Logger::noteOverrun(SteadyTime due, long long skipped)
{
    const CommonOptions &options = m_context.options();
    const bool bus = m_stations.size() > 1;
    const std::string round = bus ? "round" : "reading";
    // From the mark the round was due at: one that began late took longer for the log.
    const Micros took = std::chrono::duration_cast<Micros>(m_context.services.clock.now() - due);
    const std::string perTryText = options.port->isGateway()
                                       ? "timeout"
                                       : "(2 × timeout + an answer's "
                                             + durationText(answerTime(options)) + ")";
    note("a " + round + " took " + durationText(took) + ", longer than the interval of "
         + durationText(m_args.interval) + "; " + std::to_string(skipped) + ' ' + round
         + (skipped == 1 ? "" : "s") + " skipped to keep to the schedule. The interval should cover "
         + (bus ? "stations × " : "") + perTryText
         + " × (1 + retries) = " + durationText(longestRound(options, m_stations.size())));
}

// A lost gateway is tried again on its own schedule, not only when a row is due, and
// one that closes the connection between rows is found out within a second.
bool Logger::waitUntil(SteadyTime when)
{
    Clock &clock = m_context.services.clock;
    while (!stopRequested() && clock.now() < when) {
        SteadyTime wake = when;
        if (m_lineLost)
            wake = std::min(wake, m_reconnectAt);
        else if (m_connection.isGateway())
            wake = std::min<SteadyTime>(wake, clock.now() + kLossCheck);
        // The broker's news is said while the log waits, not only after the next row.
        if (m_mqtt)
            wake = std::min<SteadyTime>(wake, clock.now() + MqttPublisher::kPollInterval);
        if (clock.now() < wake)
            clock.sleepUntil(wake);
        if (m_mqtt)
            printMqttNotes();
        if (stopRequested())
            break;
        if (m_lineLost)
            reconnectWhenDue();
        else
            noticeLostGateway();
    }
    return !stopRequested();
}

bool Logger::write(const Row &row)
{
    ++m_rows;
    if (!m_csv.writeRow(row)) {
        endEarly(ExitCode::FileError, m_csv.error());
        return false;
    }
    if (m_csv.movedAway())
        note(*m_args.csvPath
             + " was moved or removed: the rows go on in the file at that path, from this one on");
    if (m_prom)
        m_prom->take(row);
    if (m_mqtt) {
        m_mqtt->publish(row.station,
                        QJsonDocument(jsonRow(row)).toJson(QJsonDocument::Compact).toStdString(),
                        row.reading.ok());
        printMqttNotes();
    }
    if (!m_rowsOnStdout)
        return true;
    Reporter &reporter = m_context.reporter;
    if (reporter.json() ? reporter.result({}, jsonRow(row)) : reporter.print(textRow(row, m_layout)))
        return true;
    // A reader that went away (log | head) ends the log in order. A stdout closed from
    // the start leaves the other outputs to go on; the exit code says at the end that
    // the rows for stdout were lost.
    if (!m_context.services.outputClosed || !hasOtherOutputs())
        return false;
    m_rowsOnStdout = false;
    return true;
}

void Logger::updateHealth()
{
    if (!m_prom)
        return;
    LoggerHealth health{m_roundsSkipped};
    if (m_mqtt) {
        health.brokerConnected = m_mqtt->connected();
        health.queuedRows = m_mqtt->queued();
    }
    m_prom->setHealth(health);
}

void Logger::printMqttNotes()
{
    for (const std::string &text : m_mqtt->takeNotes())
        note(text);
}

// Ctrl-C, SIGTERM or --count ended the log: well when a row was read, else with its
// last failure, or as stopped.
int Logger::end()
{
    if (!m_csv.close())
        return endEarly(ExitCode::FileError, m_csv.error());
    if (m_anyRead)
        return toInt(ExitCode::Success);
    if (m_lastFault)
        return m_context.reporter.fail(*m_lastFault);
    return m_context.reporter.fail(
        m_interruption.value_or(Fault{FaultKind::Interrupted, "log stopped before any reading"}));
}

int Logger::endEarly(ExitCode code, const std::string &why)
{
    if (m_context.reporter.json())
        note(why);
    return m_context.reporter.fail(code, why);
}

// "2 status messages and 10 discovery configurations"
std::string retainedRefusals(std::size_t statuses, std::size_t configs)
{
    const auto counted = [](std::size_t count, const char *one, const char *many) {
        return std::to_string(count) + ' ' + (count == 1 ? one : many);
    };
    std::string text;
    if (statuses > 0)
        text = counted(statuses, "status message", "status messages");
    if (statuses > 0 && configs > 0)
        text += " and ";
    if (configs > 0)
        text += counted(configs, "discovery configuration", "discovery configurations");
    return text;
}

// Publishes what is queued and the stations' "offline"; rows that never reached the
// broker make a log that ended well fail.
int Logger::finishMqtt(int code)
{
    if (!m_mqtt)
        return code;
    const MqttPublisher::Ending ending = m_mqtt->finish();
    for (const std::string &text : ending.notes)
        note(text);
    if (ending.unpublished == 0 && ending.statusesRefused == 0 && ending.configsRefused == 0)
        return code;
    const std::string where = m_args.mqtt->where();
    std::string why;
    if (ending.unpublished > 0)
        why = std::to_string(ending.unpublished)
              + (ending.unpublished == 1 ? " row was" : " rows were")
              + " not published to the MQTT broker at " + where
              + (ending.refused > 0 ? " (" + std::to_string(ending.refused) + " refused by it)" : "")
              + (m_args.csvPath ? "; " + *m_args.csvPath + " has them" : "");
    else
        why = "the MQTT broker at " + where + " refused "
              + retainedRefusals(ending.statusesRefused, ending.configsRefused);
    if (code != toInt(ExitCode::Success)) {
        note(why);
        return code;
    }
    return endEarly(ExitCode::BrokerError, why);
}

// The log's readings are current no more: every station is left in the textfile as
// not read, with the time of its last success, so that the alerts on both fire. A
// file that keeps the readings makes a log that ended well fail.
int endProm(Context &context, PromTextfile &prom, int code)
{
    prom.endLog();
    if (prom.write())
        return code;
    if (code != toInt(ExitCode::Success)) {
        context.reporter.note("tqm7205ctl: " + prom.error());
        return code;
    }
    return context.reporter.fail(ExitCode::FileError, prom.error());
}

std::string clientId()
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    return "tqm7205ctl-" + std::string(host) + '-' + std::to_string(::getpid());
}

// The broker's settings, with the password from the environment or its file.
std::optional<MqttPublisher::Setup> mqttSetup(Context &context, int &failure)
{
    const LogArgs &args = context.invocation.log;
    const MqttPassword password = loadMqttPassword(args.mqttPasswordFile);
    if (!password.error.empty()) {
        failure = context.reporter.fail(ExitCode::FileError, password.error);
        return std::nullopt;
    }
    if (!password.warning.empty())
        context.reporter.note("tqm7205ctl: warning: " + password.warning);
    // A password that would go nowhere is a mistake to say, not to pass over.
    const bool fromFile = args.mqttPasswordFile.has_value();
    if (password.password && args.mqtt->user.empty() && (fromFile || !password.password->empty())) {
        failure = context.reporter.fail(
            ExitCode::Usage,
            (fromFile ? std::string("--mqtt-password-file")
                      : "the environment variable " + std::string(kMqttPasswordVariable))
                + " gives a password, but a password needs a user: mqtt://USER@HOST/PREFIX");
        return std::nullopt;
    }
    if (args.mqttCa) {
        if (const std::string error = unreadableCertificate(*args.mqttCa); !error.empty()) {
            failure = context.reporter.fail(ExitCode::FileError, error);
            return std::nullopt;
        }
    }
    const std::vector<int> one{context.options().station};
    const std::vector<int> &stations = args.stations.empty() ? one : args.stations;
    std::optional<DiscoverySettings> discovery;
    if (args.haDiscovery)
        discovery = DiscoverySettings{*args.haDiscovery,
                                      expireAfter(args.interval,
                                                  longestRound(context.options(), stations.size()))};
    return MqttPublisher::Setup{*args.mqtt,
                                args.mqtt->user.empty() ? std::nullopt : password.password,
                                args.mqttCa,
                                clientId(),
                                stations,
                                args.mqttKeepAlive,
                                args.mqttQueue.value_or(MqttPublisher::kQueueLimit),
                                discovery};
}

// A file that is the port itself, by another name or through a link, would take
// the rows onto the line: compared as files, not by their names.
std::string outputOnThePort(Context &context)
{
    const PortName &port = *context.options().port;
    if (port.isGateway())
        return {};
    const std::string device = port.com ? context.services.ports.deviceFor(*port.com)
                                        : port.endpoint.device;
    struct stat line = {};
    if (device.empty() || ::stat(device.c_str(), &line) != 0)
        return {};
    const LogArgs &args = context.invocation.log;
    for (const auto &[option, path] :
         {std::pair{"--csv", args.csvPath}, std::pair{"--prom", args.promPath}}) {
        struct stat output = {};
        if (!path || ::stat(path->c_str(), &output) != 0)
            continue;
        const bool same = (output.st_dev == line.st_dev && output.st_ino == line.st_ino)
                          || (S_ISCHR(output.st_mode) && S_ISCHR(line.st_mode)
                              && output.st_rdev == line.st_rdev);
        if (same)
            return std::string(option) + ' ' + *path + " is the port " + port.text
                   + " itself: the rows would go onto the line; give a file";
    }
    return {};
}

} // namespace

int runLog(Context &context)
{
    const LogArgs &args = context.invocation.log;
    if (const std::string refusal = outputOnThePort(context); !refusal.empty())
        return context.reporter.fail(ExitCode::Usage, refusal);
    CsvFile csv(args.stations.empty() ? RowLayout::OneStation : RowLayout::Bus);
    if (args.csvPath) {
        if (const std::string error = csv.open(*args.csvPath); !error.empty())
            return context.reporter.fail(ExitCode::FileError, error);
    }
    std::optional<PromTextfile> prom;
    if (args.promPath) {
        // What a logger before left is replaced at once: every station not read yet,
        // which stays so when the line cannot be opened.
        const std::vector<int> one{context.options().station};
        prom.emplace(*args.promPath,
                     context.options().port->text,
                     args.stations.empty() ? one : args.stations);
        if (!prom->write())
            return context.reporter.fail(ExitCode::FileError, prom->error());
        if (!args.promPath->ends_with(".prom"))
            context.reporter.note("tqm7205ctl: warning: node_exporter reads only the files of its "
                                  "textfile directory whose names end in .prom");
    }
    std::optional<MqttPublisher::Setup> mqtt;
    if (args.mqtt) {
        int failure = 0;
        mqtt = mqttSetup(context, failure);
        if (!mqtt)
            return failure;
    }
    const int code = withModule(context, [&](ModuleClient &, Connection &connection) {
        // The broker is reached once the port is open and before any reading.
        std::unique_ptr<MqttPublisher> publisher;
        if (mqtt) {
            ToolServices &services = context.services;
            publisher = std::make_unique<MqttPublisher>(*mqtt,
                                                        services.makeMqttLink,
                                                        services.clock);
            std::string error;
            if (!publisher->start(error, services.stopRequested))
                return context.reporter.fail(services.stopRequested() ? ExitCode::Interrupted
                                                                      : ExitCode::BrokerError,
                                             error);
            for (const std::string &text : publisher->takeNotes())
                context.reporter.note("tqm7205ctl: " + text); // a broker not reached yet
        }
        return Logger(context, connection, csv, publisher.get(), prom ? &*prom : nullptr).run();
    });
    return prom ? endProm(context, *prom, code) : code;
}

} // namespace tqm::ctl
