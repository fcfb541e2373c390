// log: the ten channels at an interval, on stdout and optionally into a CSV file,
// until --count rows or Ctrl-C. Each row is written whole and flushed at once, so
// that an interrupted log leaves a complete file. A log that ends any other way (the
// device gone, output lost) says why and exits with that failure's code.
#include "commands.h"
#include "timetext.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <filesystem>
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
    case FaultKind::Interrupted:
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

QJsonObject jsonRow(const Row &row)
{
    QJsonObject json{{"time", QString::fromStdString(isoTimestamp(row.time))},
                     {"status", QString::fromStdString(statusOf(row))}};
    if (row.reading.ok()) {
        QJsonArray temps;
        for (const std::uint16_t value : row.reading.value())
            temps.append(jsonTemperature(value));
        json["temps"] = temps;
    } else {
        json["temps"] = QJsonValue();
        json["message"] = QString::fromStdString(row.reading.fault().message);
    }
    return json;
}

// The CSV file: a new or empty one gets the header; an existing one with the same
// header is continued; one with another header is refused, so that no other log is
// mixed into it. Every row is flushed and checked.
class CsvFile
{
public:
    // Empty when the file is ready for rows; else why not.
    std::string open(const std::string &path);
    bool writeRow(const std::string &row);
    bool close();
    const std::string &error() const { return m_error; }

private:
    std::string fail(const std::string &why);

    std::string m_path;
    std::ofstream m_file;
    std::string m_error;
};

std::string CsvFile::open(const std::string &path)
{
    m_path = path;
    namespace fs = std::filesystem;
    std::error_code ignored;
    if (fs::is_directory(path, ignored))
        return fail("it is a directory");
    std::string start; // what goes before the first row
    if (fs::is_regular_file(path, ignored) && fs::file_size(path, ignored) > 0) {
        std::ifstream existing(path, std::ios::binary);
        std::string header;
        std::getline(existing, header);
        if (!existing)
            return fail(std::strerror(errno));
        if (header + '\n' != csvHeader())
            return fail("its first line is not the header of a tqm7205ctl log, so rows "
                        "would not fit its columns; give a new file");
        existing.seekg(-1, std::ios::end);
        if (existing.get() != '\n')
            start = "\n"; // a row cut short (a full disk): the next starts on its own line
    } else {
        start = csvHeader();
    }
    m_file.open(path, std::ios::out | std::ios::app | std::ios::binary);
    if (!m_file)
        return fail(std::strerror(errno));
    return writeRow(start) ? std::string() : m_error;
}

bool CsvFile::writeRow(const std::string &row)
{
    if (!m_file.is_open())
        return true;
    errno = 0;
    m_file << row << std::flush;
    if (m_file.good())
        return true;
    fail(errno != 0 ? std::strerror(errno) : "write failed");
    return false;
}

bool CsvFile::close()
{
    if (!m_file.is_open())
        return true;
    errno = 0;
    m_file.close();
    if (!m_file.fail())
        return true;
    fail(errno != 0 ? std::strerror(errno) : "close failed");
    return false;
}

std::string CsvFile::fail(const std::string &why)
{
    m_error = "cannot write " + m_path + ": " + why;
    return m_error;
}

class Logger
{
public:
    Logger(Context &context, ModuleClient &module, CsvFile &csv)
        : m_context(context)
        , m_module(module)
        , m_args(context.invocation.log)
        , m_csv(csv)
    {}

    int run();

private:
    // False once Ctrl-C came.
    bool waitUntil(SteadyTime when);
    bool write(const Row &row);
    int end(std::optional<Fault> lastFault, bool anyRead);
    // Why the log ends before Ctrl-C or --count: on stderr, and in JSON the error
    // object closes the rows.
    int endEarly(ExitCode code, const std::string &why);

    Context &m_context;
    ModuleClient &m_module;
    const LogArgs &m_args;
    CsvFile &m_csv;
};

int Logger::run()
{
    Reporter &reporter = m_context.reporter;
    if (!reporter.json() && !reporter.print(textHeader()))
        return toInt(ExitCode::FileError);
    Clock &clock = m_context.services.clock;
    SteadyTime next = clock.now();
    long long rows = 0;
    bool anyRead = false;
    std::optional<Fault> lastFault;
    while ((!m_args.count || rows < *m_args.count) && waitUntil(next)) {
        const Row row{clock.wallNow(), m_module.temperatures()};
        if (!row.reading.ok() && row.reading.fault().kind == FaultKind::Interrupted)
            break; // Ctrl-C before the reading was done: no row
        if (!write(row))
            return toInt(ExitCode::FileError);
        ++rows;
        anyRead = anyRead || row.reading.ok();
        if (!row.reading.ok()) {
            lastFault = row.reading.fault();
            if (lastFault->kind == FaultKind::LineFailed) { // the device is gone
                m_csv.close();
                return endEarly(exitCodeOf(lastFault->kind),
                                "log ended after " + std::to_string(rows)
                                    + " rows: " + lastFault->message);
            }
        }
        // Rows keep to their schedule; after a slow row the next one starts at once.
        next = std::max(next + m_args.interval, clock.now());
    }
    return end(lastFault, anyRead);
}

// Ctrl-C, SIGTERM or --count ended the log.
int Logger::end(std::optional<Fault> lastFault, bool anyRead)
{
    if (!m_csv.close())
        return endEarly(ExitCode::FileError, m_csv.error());
    if (anyRead || !lastFault)
        return toInt(ExitCode::Success);
    return m_context.reporter.fail(*lastFault);
}

int Logger::endEarly(ExitCode code, const std::string &why)
{
    if (m_context.reporter.json())
        m_context.reporter.note("tqm7205ctl: " + why);
    return m_context.reporter.fail(code, why);
}

bool Logger::waitUntil(SteadyTime when)
{
    Clock &clock = m_context.services.clock;
    while (!m_context.services.stopRequested() && clock.now() < when)
        clock.sleepUntil(when);
    return !m_context.services.stopRequested();
}

bool Logger::write(const Row &row)
{
    if (!m_csv.writeRow(csvRow(row))) {
        endEarly(ExitCode::FileError, m_csv.error());
        return false;
    }
    Reporter &reporter = m_context.reporter;
    return reporter.json() ? reporter.result({}, jsonRow(row)) : reporter.print(textRow(row));
}

} // namespace

int runLog(Context &context)
{
    CsvFile csv;
    if (const auto &path = context.invocation.log.csvPath) {
        if (const std::string error = csv.open(*path); !error.empty())
            return context.reporter.fail(ExitCode::FileError, error);
    }
    return withModule(context, [&](ModuleClient &module, Connection &) {
        return Logger(context, module, csv).run();
    });
}

} // namespace tqm::ctl
