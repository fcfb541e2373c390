// log: the ten channels at an interval, on stdout and optionally into a CSV file,
// until --count rows or Ctrl-C. Each row is written whole and flushed at once, so
// that an interrupted log leaves a complete file.
#include "commands.h"
#include "timetext.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tqm::ctl {

namespace {

constexpr std::size_t kTimeWidth = 31;
constexpr std::size_t kValueWidth = 7;

struct Row
{
    WallTime time;
    Result<Temperatures> reading;
};

std::string failureStatus(const Fault &fault)
{
    switch (fault.kind) {
    case FaultKind::Timeout:
        return "no answer";
    case FaultKind::BadCrc:
        return "bad CRC";
    case FaultKind::Exception:
        return "exception " + std::to_string(fault.exceptionCode);
    case FaultKind::BadAnswer:
        return "invalid answer";
    case FaultKind::LineFailed:
        return "line failed";
    case FaultKind::Mismatch:
        break;
    }
    return "failed";
}

// "ok", "error CH3 CH7", or why the reading failed.
std::string statusOf(const Row &row)
{
    if (!row.reading.ok())
        return failureStatus(row.reading.fault());
    std::string channels;
    for (int channel = 1; channel <= reg::ChannelCount; ++channel) {
        if (isTemperatureError(row.reading.value()[channel - 1]))
            channels += ' ' + channelName(channel);
    }
    return channels.empty() ? "ok" : "error" + channels;
}

std::string csvHeader()
{
    std::string header = "time";
    for (int channel = 1; channel <= reg::ChannelCount; ++channel)
        header += ',' + channelName(channel);
    return header + ",status\n";
}

std::string csvRow(const Row &row)
{
    std::string line = isoTimestamp(row.time);
    for (int channel = 1; channel <= reg::ChannelCount; ++channel) {
        line += ',';
        if (!row.reading.ok())
            continue;
        const std::uint16_t value = row.reading.value()[channel - 1];
        if (!isTemperatureError(value))
            line += formatTemperature(value);
    }
    return line + ',' + statusOf(row) + '\n';
}

std::string textHeader()
{
    std::string header = padded("time", kTimeWidth);
    for (int channel = 1; channel <= reg::ChannelCount; ++channel)
        header += padded(channelName(channel), kValueWidth);
    return header + "status\n";
}

std::string textRow(const Row &row)
{
    std::string line = padded(isoTimestamp(row.time), kTimeWidth);
    for (int channel = 1; channel <= reg::ChannelCount; ++channel) {
        const std::string value = row.reading.ok()
                                      ? formatTemperature(row.reading.value()[channel - 1])
                                      : "-";
        line += padded(value, kValueWidth);
    }
    return line + statusOf(row) + '\n';
}

Json jsonRow(const Row &row)
{
    Json json = Json::object().set("time", Json::string(isoTimestamp(row.time)));
    if (row.reading.ok()) {
        Json temps = Json::array();
        for (const std::uint16_t value : row.reading.value())
            temps.push(jsonTemperature(value));
        json.set("temps", std::move(temps));
    } else {
        json.set("temps", Json::null()).set("message", Json::string(row.reading.fault().message));
    }
    return json.set("status", Json::string(statusOf(row)));
}

class Logger
{
public:
    Logger(Context &context, ModuleClient &module)
        : m_context(context)
        , m_module(module)
        , m_args(context.invocation.log)
    {}

    int run();

private:
    bool openCsv();
    // False once Ctrl-C came.
    bool waitUntil(SteadyTime when);
    void write(const Row &row);

    Context &m_context;
    ModuleClient &m_module;
    const LogArgs &m_args;
    std::ofstream m_csv;
};

int Logger::run()
{
    if (!openCsv())
        return m_context.reporter.fail(ExitCode::FileError,
                                       "cannot write " + *m_args.csvPath + ": "
                                           + std::strerror(errno));
    if (!m_context.reporter.json())
        m_context.reporter.out() << textHeader() << std::flush;
    Clock &clock = m_context.services.clock;
    SteadyTime next = clock.now();
    long long rows = 0;
    bool anyRead = false;
    std::optional<Fault> lastFault;
    while ((!m_args.count || rows < *m_args.count) && waitUntil(next)) {
        const Row row{clock.wallNow(), m_module.temperatures()};
        write(row);
        ++rows;
        anyRead = anyRead || row.reading.ok();
        if (!row.reading.ok()) {
            lastFault = row.reading.fault();
            if (lastFault->kind == FaultKind::LineFailed)
                break; // the device is gone; every further row would say so
        }
        // Rows keep to their schedule; after a slow row the next one starts at once.
        next = std::max(next + m_args.interval, clock.now());
    }
    m_csv.close();
    if (anyRead || !lastFault)
        return toInt(ExitCode::Success);
    return m_context.reporter.fail(*lastFault);
}

bool Logger::openCsv()
{
    if (!m_args.csvPath)
        return true;
    m_csv.open(*m_args.csvPath, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!m_csv)
        return false;
    m_csv << csvHeader() << std::flush;
    return true;
}

bool Logger::waitUntil(SteadyTime when)
{
    Clock &clock = m_context.services.clock;
    while (!m_context.services.stopRequested() && clock.now() < when)
        clock.sleepUntil(when);
    return !m_context.services.stopRequested();
}

void Logger::write(const Row &row)
{
    if (m_csv.is_open())
        m_csv << csvRow(row) << std::flush;
    std::ostream &out = m_context.reporter.out();
    if (m_context.reporter.json())
        out << jsonRow(row).dump() << '\n';
    else
        out << textRow(row);
    out.flush();
}

} // namespace

int runLog(Context &context)
{
    return withModule(context, [&](ModuleClient &module, Connection &) {
        return Logger(context, module).run();
    });
}

} // namespace tqm::ctl
