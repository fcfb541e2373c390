// scan: the console's probe on every port, rate and station asked for.
#include "commands.h"

#include <algorithm>

namespace tqm::ctl {

namespace {

// One module found. In text mode it is printed as soon as it is found, and it is kept for the JSON
// result and for the exit code.
struct Hit
{
    std::string port;
    std::string device;
    int baud;
    int station; // the module's own address
    int askedAt; // the station the probe went to
};

// A port, or a rate on it, that could not be used, with the error text the connection gave.
struct Skip
{
    std::string port;
    std::string reason;
};

// Walks ports, then rates, then stations, probing each combination once. Every combination is
// added to m_done, including those passed over, so without a stop the progress count ends at
// m_total.
class Scan
{
public:
    explicit Scan(Context &context)
        : m_context(context)
        , m_args(context.invocation.scan)
        , m_total(m_args.ports.size() * m_args.bauds.size() * m_args.stations.size())
    {}

    int run();

private:
    Json resultJson() const;
    void scanPort(const PortName &port);
    // False when the scan must stop.
    bool scanRate(Connection &connection, const PortName &port, int baud, bool &found);
    void probe(Connection &connection, const PortName &port, int baud, int station, bool &found);
    void showProgress(const PortName &port, int baud, int station);
    void clearProgress();
    void report(const Hit &hit);
    bool stopped() const { return m_context.services.stopRequested(); }

    Context &m_context;
    const ScanArgs &m_args;
    std::size_t m_total;
    std::size_t m_done = 0;
    bool m_progressShown = false;
    std::vector<Hit> m_hits;
    std::vector<Skip> m_skipped;
};

// JSON mode writes its result even when nothing was found. Text mode has already printed each hit
// and only adds the failure message.
int Scan::run()
{
    for (const PortName &port : m_args.ports) {
        if (stopped())
            break;
        scanPort(port);
    }
    clearProgress();
    if (m_context.reporter.json())
        m_context.reporter.result({}, resultJson());
    if (!m_hits.empty())
        return toInt(ExitCode::Success);
    if (m_context.reporter.json())
        return toInt(ExitCode::NoAnswer); // the result says it: nothing found
    return m_context.reporter.fail(ExitCode::NoAnswer,
                                   stopped() ? "scan stopped; no module answered so far"
                                             : "no module answered");
}

Json Scan::resultJson() const
{
    Json found = Json::array();
    for (const Hit &hit : m_hits) {
        found.push(Json::object()
                       .set("port", Json::string(hit.port))
                       .set("device", Json::string(hit.device))
                       .set("baud", Json::number(hit.baud))
                       .set("station", Json::number(hit.station))
                       .set("probed-station", Json::number(hit.askedAt)));
    }
    Json skipped = Json::array();
    for (const Skip &skip : m_skipped) {
        skipped.push(Json::object()
                         .set("port", Json::string(skip.port))
                         .set("reason", Json::string(skip.reason)));
    }
    return Json::object()
        .set("found", std::move(found))
        .set("skipped", std::move(skipped))
        .set("complete", Json::boolean(!stopped()));
}

// One Connection serves every rate and station on the port. A port with no device is passed over
// without a skip entry, while a failed open is recorded and noted on stderr.
void Scan::scanPort(const PortName &port)
{
    const std::size_t probesHere = m_args.bauds.size() * m_args.stations.size();
    Connection connection(m_context.services, m_context.options(), 0);
    if (!connection.deviceOf(port)) {
        m_done += probesHere; // nothing behind this number
        return;
    }
    std::string error;
    if (!connection.open(port, error)) {
        m_done += probesHere;
        m_skipped.push_back({port.text, error});
        // The progress line is cleared first so the note does not land on top of it.
        clearProgress();
        m_context.reporter.note("skipped: " + error);
        return;
    }
    if (m_context.options().verbose)
        connection.traceTo(m_context.reporter.err());
    bool found = false;
    for (const int baud : m_args.bauds) {
        if (found) {
            // Modules on one line share its rate.
            m_done += m_args.stations.size();
            continue;
        }
        // scanRate returns false only on a stop, and the remaining rates are then left uncounted.
        if (!scanRate(connection, port, baud, found))
            return;
    }
}

bool Scan::scanRate(Connection &connection, const PortName &port, int baud, bool &found)
{
    std::string error;
    if (!connection.setBaud(baud, error)) {
        m_done += m_args.stations.size();
        m_skipped.push_back({port.text, error});
        clearProgress();
        m_context.reporter.note("skipped: " + error);
        // A rate the device refuses is a skip, not a stop, so the next rate is still tried.
        return true;
    }
    for (const int station : m_args.stations) {
        if (stopped())
            return false;
        showProgress(port, baud, station);
        probe(connection, port, baud, station, found);
        ++m_done;
    }
    return true;
}

// Any failed probe read, whether timeout, exception or bad frame, counts as no module at that
// station and is passed over silently.
void Scan::probe(Connection &connection, const PortName &port, int baud, int station, bool &found)
{
    ModbusMaster &master = connection.master();
    const auto station8 = static_cast<std::uint8_t>(station);
    const auto answer = master.readRegisters(station8, reg::ProbeFirst, reg::ProbeCount);
    if (!answer.ok())
        return;
    // found is set before the duplicate check, so a module seen again still ends the search of
    // further rates on this port.
    found = true;
    int address = station;
    if (station == reg::AnyStation) {
        // Station 0 finds a lone module at any address; ask it for its own.
        const auto own = master.readRegisters(station8, reg::StationAddress, 1);
        // If this read fails, the hit keeps 0 as its address.
        if (own.ok())
            address = own.value().front();
    }
    Hit hit{port.text, connection.device(), baud, address, station};
    // Station 0 and the module's own address find the same module.
    const bool seen = std::any_of(m_hits.begin(), m_hits.end(), [&](const Hit &other) {
        // Hits are matched on the module's own address. A module found at station 0 and again at
        // its address, say 5, counts once, and whichever probe came first is kept.
        return other.port == hit.port && other.baud == hit.baud && other.station == hit.station;
    });
    if (seen)
        return;
    report(hit);
    m_hits.push_back(hit);
}

void Scan::report(const Hit &hit)
{
    // In JSON mode hits appear only in the final result.
    if (m_context.reporter.json())
        return;
    clearProgress();
    // A port given by its device needs no second column for it.
    std::string line = padded(hit.port, 8)
                       + (hit.device == hit.port ? std::string() : padded(hit.device, 20))
                       + padded(std::to_string(hit.baud), 8) + "station "
                       + std::to_string(hit.station);
    if (hit.askedAt != hit.station)
        line += " (answered at station " + std::to_string(hit.askedAt) + ')';
    // std::endl flushes, so each hit shows as soon as it is found.
    m_context.reporter.out() << line << std::endl;
}

void Scan::showProgress(const PortName &port, int baud, int station)
{
    if (!m_context.services.errIsTerminal)
        return;
    // "\r" returns to the start of the line and "\033[K" clears it, so each update overwrites the
    // last. m_done + 1 counts the probe about to run. This runs only when stderr is a terminal.
    m_context.reporter.err() << "\r\033[Kscanning " << port.text << ' ' << baud << " bit/s station "
                             << station << "  (" << m_done + 1 << '/' << m_total << ", "
                             << m_hits.size() << " found)" << std::flush;
    m_progressShown = true;
}

void Scan::clearProgress()
{
    if (!m_progressShown)
        return;
    // The same escape clears the line; m_progressShown keeps this from writing anything when no
    // progress was shown.
    m_context.reporter.err() << "\r\033[K" << std::flush;
    m_progressShown = false;
}

} // namespace

int runScan(Context &context)
{
    // A fresh Scan for each call, so counts and hits never carry over between runs.
    return Scan(context).run();
}

} // namespace tqm::ctl
