// SPDX-License-Identifier: GPL-3.0-or-later
// scan: the console's probe on every port, rate and station asked for.
#include "commands/commands.h"

#include <QJsonArray>

#include <algorithm>

namespace tqm::ctl {

namespace {

struct Hit
{
    std::string port;
    std::string device;
    std::optional<int> baud;       // the rate it answered at; nothing behind a gateway
    int station;                   // the module's own address
    int askedAt;                   // the station the probe went to
    std::optional<int> moduleBaud; // the rate the module is set to
};

struct Skip
{
    std::string port;
    std::string reason;
};

QJsonValue jsonOf(std::optional<int> value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

class Scan
{
public:
    explicit Scan(Context &context)
        : m_context(context)
        , m_args(context.invocation.scan)
    {
        for (const PortName &port : m_args.ports)
            m_total += probesOn(port);
    }

    int run();

private:
    std::size_t probesOn(const PortName &port) const
    {
        return (port.isGateway() ? 1 : m_args.bauds.size()) * m_args.stations.size();
    }
    int stoppedShort();
    QJsonObject resultJson() const;
    // What scanning a port at one rate came to.
    enum class Outcome { Found, NothingFound, PortUnusable };

    void scanPort(const PortName &port);
    Outcome scanRate(Connection &connection, const PortName &port, std::optional<int> baud);
    // Nothing when the port opened.
    std::optional<OpenError> open(Connection &connection,
                                  const PortName &port,
                                  std::optional<int> baud);
    // True when a module answered.
    bool probe(Connection &connection, const PortName &port, std::optional<int> baud, int station);
    void showProgress(const PortName &port, std::optional<int> baud, int station);
    void clearProgress();
    void report(const Hit &hit);
    void noteNoise(const PortName &port, std::optional<int> baud);
    // "; the line was noisy on COM1 at 9600 bit/s", or nothing.
    std::string noiseRemark() const;
    bool stopped() const { return m_context.services.stopRequested(); }

    Context &m_context;
    const ScanArgs &m_args;
    std::size_t m_total = 0;
    std::size_t m_done = 0;
    std::size_t m_probed = 0; // sent, not skipped
    int m_opened = 0;
    bool m_progressShown = false;
    std::vector<Hit> m_hits;
    std::vector<Skip> m_skipped;
    std::vector<std::string> m_noisy; // where: "COM1 at 9600 bit/s"
};

int Scan::run()
{
    for (const PortName &port : m_args.ports) {
        if (stopped())
            break;
        scanPort(port);
    }
    clearProgress();
    Reporter &reporter = m_context.reporter;
    if (m_opened == 0 && !stopped()) // in JSON too, the error is the one document
        return reporter.fail(ExitCode::PortError,
                             "no port could be opened, so no module could answer; "
                             "'tqm7205ctl ports' lists the ports there are");
    if (reporter.json())
        reporter.result({}, resultJson());
    if (stopped())
        return stoppedShort();
    if (!m_hits.empty()) {
        if (!m_noisy.empty())
            reporter.note("tqm7205ctl: a module may have been missed" + noiseRemark());
        return toInt(ExitCode::Success);
    }
    if (reporter.json())
        return toInt(ExitCode::NoAnswer); // the result says it: nothing found
    return reporter.fail(ExitCode::NoAnswer, "no module answered" + noiseRemark());
}

std::string Scan::noiseRemark() const
{
    if (m_noisy.empty())
        return {};
    std::string remark = "; the line was noisy (bytes kept coming when none should) on ";
    for (std::size_t i = 0; i < m_noisy.size(); ++i)
        remark += (i == 0 ? "" : ", ") + m_noisy[i];
    return remark;
}

void Scan::noteNoise(const PortName &port, std::optional<int> baud)
{
    const std::string where = port.text + (baud ? " at " + std::to_string(*baud) + " bit/s" : "");
    if (std::find(m_noisy.begin(), m_noisy.end(), where) == m_noisy.end())
        m_noisy.push_back(where);
}

// Ctrl-C cut the scan short: what it found is no answer to what was asked.
int Scan::stoppedShort()
{
    const std::string why = "scan stopped after " + std::to_string(m_probed) + " of its "
                            + std::to_string(m_total) + " probes; "
                            + (m_hits.empty() ? "no module answered so far"
                                              : "the modules found so far are listed");
    if (!m_context.reporter.json())
        return m_context.reporter.fail(ExitCode::Interrupted, why);
    m_context.reporter.note("tqm7205ctl: " + why); // the result says "complete": false
    return toInt(ExitCode::Interrupted);
}

QJsonObject Scan::resultJson() const
{
    QJsonArray found;
    for (const Hit &hit : m_hits) {
        found.append(QJsonObject{{"port", QString::fromStdString(hit.port)},
                                 {"device", QString::fromStdString(hit.device)},
                                 {"baud", jsonOf(hit.baud)},
                                 {"station", hit.station},
                                 {"probed-station", hit.askedAt},
                                 {"module-baud", jsonOf(hit.moduleBaud)}});
    }
    QJsonArray skipped;
    for (const Skip &skip : m_skipped) {
        skipped.append(QJsonObject{{"port", QString::fromStdString(skip.port)},
                                   {"reason", QString::fromStdString(skip.reason)}});
    }
    QJsonArray noisy;
    for (const std::string &where : m_noisy)
        noisy.append(QString::fromStdString(where));
    return {{"found", found}, {"skipped", skipped}, {"noisy", noisy}, {"complete", !stopped()}};
}

void Scan::scanPort(const PortName &port)
{
    Connection connection(m_context.services, m_context.options(), 0);
    if (m_context.options().verbose)
        connection.traceTo(m_context.reporter.err());
    if (!connection.endpointOf(port)) {
        m_done += probesOn(port); // nothing behind this number
        return;
    }
    if (port.isGateway()) {
        scanRate(connection, port, std::nullopt);
        return;
    }
    Outcome outcome = Outcome::NothingFound;
    for (const int baud : m_args.bauds) {
        // Modules on one line share its rate, and a port that does not open for a
        // reason other than the rate opens at none.
        if (outcome != Outcome::NothingFound || stopped()) {
            m_done += m_args.stations.size();
            continue;
        }
        outcome = scanRate(connection, port, baud);
    }
}

std::optional<OpenError> Scan::open(Connection &connection,
                                    const PortName &port,
                                    std::optional<int> baud)
{
    OpenError error;
    if (connection.open(port, error, baud)) {
        ++m_opened;
        return std::nullopt;
    }
    m_done += m_args.stations.size();
    m_skipped.push_back({port.text, error.reason});
    clearProgress();
    m_context.reporter.note("tqm7205ctl: skipped: " + error.reason);
    return error;
}

Scan::Outcome Scan::scanRate(Connection &connection, const PortName &port, std::optional<int> baud)
{
    if (const std::optional<OpenError> error = open(connection, port, baud))
        return error->rateRefused ? Outcome::NothingFound : Outcome::PortUnusable;
    bool found = false;
    for (const int station : m_args.stations) {
        ++m_done;
        if (stopped())
            continue;
        showProgress(port, baud, station);
        ++m_probed;
        found = probe(connection, port, baud, station) || found;
    }
    return found ? Outcome::Found : Outcome::NothingFound;
}

bool Scan::probe(Connection &connection, const PortName &port, std::optional<int> baud, int station)
{
    ModbusMaster &master = connection.master();
    const auto station8 = static_cast<std::uint8_t>(station);
    if (const auto answer = master.readRegisters(station8, reg::ProbeFirst, reg::ProbeCount);
        !answer.ok()) {
        if (answer.fault().kind == FaultKind::Noise)
            noteNoise(port, baud);
        return false;
    }
    // The module's own address (station 0 finds a lone module at any) and the rate
    // it is set to, which a line that takes any rate (a pseudo-terminal) hides.
    Hit hit{port.text, connection.where(), baud, station, station, std::nullopt};
    const auto own = master.readRegisters(station8, reg::StationAddress, 2);
    if (own.ok()) {
        hit.station = own.value()[0];
        const std::uint16_t code = own.value()[1];
        if (code < reg::ModuleBaudRates.size())
            hit.moduleBaud = reg::ModuleBaudRates[code];
    }
    // Station 0 and the module's own address find the same module.
    const bool seen = std::any_of(m_hits.begin(), m_hits.end(), [&](const Hit &other) {
        return other.port == hit.port && other.baud == hit.baud && other.station == hit.station;
    });
    if (!seen) {
        report(hit);
        m_hits.push_back(hit);
    }
    return true;
}

void Scan::report(const Hit &hit)
{
    if (m_context.reporter.json())
        return;
    clearProgress();
    // A port given by its device needs no second column for it.
    std::string line = padded(hit.port, 8)
                       + (hit.device == hit.port ? std::string() : padded(hit.device, 20))
                       + (hit.baud ? padded(std::to_string(*hit.baud), 8) : std::string())
                       + "station " + std::to_string(hit.station);
    if (hit.askedAt != hit.station)
        line += " (answered at station " + std::to_string(hit.askedAt) + ')';
    if (hit.moduleBaud)
        line += ", set to " + std::to_string(*hit.moduleBaud) + " bit/s";
    m_context.reporter.print(line + '\n');
}

void Scan::showProgress(const PortName &port, std::optional<int> baud, int station)
{
    if (!m_context.services.errIsTerminal)
        return;
    m_context.reporter.err() << "\r\033[Kscanning " << port.text;
    if (baud)
        m_context.reporter.err() << ' ' << *baud << " bit/s";
    m_context.reporter.err() << " station " << station << "  (" << m_done << '/' << m_total << ", "
                             << m_hits.size() << " found)" << std::flush;
    m_progressShown = true;
}

void Scan::clearProgress()
{
    if (!m_progressShown)
        return;
    m_context.reporter.err() << "\r\033[K" << std::flush;
    m_progressShown = false;
}

} // namespace

int runScan(Context &context)
{
    return Scan(context).run();
}

} // namespace tqm::ctl
