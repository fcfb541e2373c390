// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/promtextfile.h"

#include "module/settings.h"

#include "protocol/registers.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <prometheus/text_serializer.h>

namespace tqm::ctl {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using Labels = std::vector<ClientMetric::Label>;

// Named as Prometheus's practice wants: the program's prefix, base units (degrees
// Celsius, seconds) as suffixes, a time as _timestamp_seconds, yes and no as 1 and 0.
// No sample carries a time of its own: node_exporter refuses a textfile that does.
struct Families
{
    // Each family starts with no samples; taken() later drops the ones that stay empty.
    static MetricFamily family(const char *name,
                               const char *help,
                               prometheus::MetricType type = prometheus::MetricType::Gauge)
    {
        return {name, help, type, {}};
    }

    MetricFamily temperature = family("tqm7205_temperature_celsius",
                                      "Temperature of a channel at its station's last reading, in "
                                      "degrees Celsius; none while the channel is in error or the "
                                      "reading failed.");
    MetricFamily channelError
        = family("tqm7205_channel_error",
                 "1 when the channel was in error (sensor open or out of range) at "
                 "its station's last reading, else 0; none for a channel switched off "
                 "or when the reading failed.");
    MetricFamily success = family("tqm7205_reading_success",
                                  "1 when the last reading of the station succeeded, else 0.");
    MetricFamily readAt
        = family("tqm7205_reading_timestamp_seconds",
                 "When the last reading of the station began, successful or not, in "
                 "seconds since the Unix epoch.");
    MetricFamily lastSuccess = family("tqm7205_last_success_timestamp_seconds",
                                      "When the last successful reading of the station began, in "
                                      "seconds since the Unix epoch.");
    // The logger's own health.
    MetricFamily info = family("tqm7205_logger_info", "Always 1: the logger's version, as a label.");
    MetricFamily running = family("tqm7205_logger_running",
                                  "1 while the logger reads its line, 0 once it has ended.");
    // The only counter among the families; add() puts its value into the counter field instead of
    // the gauge field.
    MetricFamily skipped
        = family("tqm7205_rounds_skipped_total",
                 "Rounds left out to keep to the schedule: the interval is shorter "
                 "than a round takes.",
                 prometheus::MetricType::Counter);
    MetricFamily brokerConnected = family("tqm7205_mqtt_connected",
                                          "1 while the MQTT broker is connected, else 0.");
    MetricFamily queuedRows = family("tqm7205_mqtt_queued_rows",
                                     "Rows waiting for the MQTT broker's acknowledgement.");

    // The families that have a sample; the format has no use for an empty one.
    std::vector<MetricFamily> taken() &&
    {
        // The && qualifier makes the call consume the object: every kept family is moved out, so
        // text() calls it on the Families object with std::move and never uses that object again.
        std::vector<MetricFamily> families;
        for (MetricFamily *family : {&temperature,
                                     &channelError,
                                     &success,
                                     &readAt,
                                     &lastSuccess,
                                     &info,
                                     &running,
                                     &skipped,
                                     &brokerConnected,
                                     &queuedRows}) {
            // An empty family is left out, e.g. temperature when the last reading of every station
            // failed.
            if (!family->metric.empty())
                families.push_back(std::move(*family));
        }
        return families;
    }
};

// The serializer reads the field that matches the family's type: counter for a Counter family,
// gauge for every other type.
void add(MetricFamily &family, Labels labels, double value)
{
    ClientMetric metric;
    metric.label = std::move(labels);
    if (family.type == prometheus::MetricType::Counter)
        metric.counter.value = value;
    else
        metric.gauge.value = value;
    family.metric.push_back(std::move(metric));
}

double unixSeconds(WallTime time)
{
    // Milliseconds first, then divided, so the seconds keep three decimals: 1714565002517 ms gives
    // 1714565002.517.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    return static_cast<double>(ms.count()) / 1000.0;
}

} // namespace

PromTextfile::PromTextfile(std::string path,
                           const std::string &port,
                           const std::vector<int> &stations)
    : m_path(std::move(path))
    // A label value must be UTF-8; a device path need not be.
    , m_port(QString::fromUtf8(port).toStdString())
{
    // operator[] inserts a default Latest for each station, so each one shows success 0 and no
    // times until its first row; a station listed twice gets one entry.
    for (const int station : stations)
        m_stations[station];
}

void PromTextfile::take(const Row &row)
{
    // A station that was not passed to the constructor is added on its first row.
    Latest &latest = m_stations[row.station];
    latest.readAt = row.time;
    latest.identity = row.identity;
    latest.enabled = row.enabled;
    // Cleared before the outcome is checked: a failed reading turns success to 0 and moves readAt
    // on, while lastSuccess keeps the time of the earlier success.
    latest.temperatures.reset();
    if (!row.reading.ok())
        return;
    latest.temperatures = row.reading.value();
    latest.lastSuccess = row.time;
}

void PromTextfile::endLog()
{
    m_running = false;
    // With no temperatures, every station reports success 0 and loses its temperature and
    // channel-error samples; readAt and lastSuccess are kept.
    for (auto &[station, latest] : m_stations)
        latest.temperatures.reset();
}

std::string PromTextfile::text() const
{
    Families families;
    const Labels ofLogger{{"port", m_port}};
    // The logger's own series are written only when there is at least one station.
    if (!m_stations.empty()) {
        Labels withVersion = ofLogger;
        withVersion.push_back({"version", TQM_CTL_VERSION});
        add(families.info, withVersion, 1);
        add(families.running, ofLogger, m_running ? 1 : 0);
        add(families.skipped, ofLogger, static_cast<double>(m_health.roundsSkipped));
        // The broker series appear only when the health holds a value for them; otherwise there is
        // no sample at all, rather than a 0.
        if (m_health.brokerConnected)
            add(families.brokerConnected, ofLogger, *m_health.brokerConnected ? 1 : 0);
        if (m_health.queuedRows)
            add(families.queuedRows, ofLogger, static_cast<double>(*m_health.queuedRows));
    }
    for (const auto &[station, latest] : m_stations) {
        const Labels ofStation{{"port", m_port}, {"station", std::to_string(station)}};
        // Success follows whether temperatures are held; take() and endLog() keep that in step
        // with the last reading.
        add(families.success, ofStation, latest.temperatures ? 1 : 0);
        if (latest.readAt)
            add(families.readAt, ofStation, unixSeconds(*latest.readAt));
        if (latest.lastSuccess)
            add(families.lastSuccess, ofStation, unixSeconds(*latest.lastSuccess));
        // A station whose last reading failed, or whose log has ended, gets no module, channel or
        // temperature samples.
        if (!latest.temperatures)
            continue;
        Labels ofModule = ofStation;
        // The module label appears only once the identity has been read, so the same channel's
        // series changes labels at that point.
        if (latest.identity)
            ofModule.push_back({"module", std::to_string(*latest.identity)});
        for (int channel = 1; channel <= reg::ChannelCount; ++channel) {
            // A channel switched off is no sensor, and no sensor fault.
            if (latest.enabled && !(*latest.enabled)[channel - 1])
                continue;
            Labels ofChannel = ofModule;
            ofChannel.push_back({"channel", std::to_string(channel)});
            // No degrees means the channel is in error: an error sample of 1 and no temperature
            // sample; a good channel gets an error sample of 0 and its temperature.
            const std::optional<double> degrees = temperatureDegrees(
                (*latest.temperatures)[channel - 1]);
            add(families.channelError, ofChannel, degrees ? 0 : 1);
            if (degrees)
                add(families.temperature, ofChannel, *degrees);
        }
    }
    return prometheus::TextSerializer().Serialize(std::move(families).taken());
}

bool PromTextfile::write()
{
    // QSaveFile writes into a temporary file and commit() renames it over the path, so m_path
    // changes only when every byte has been written.
    QSaveFile file(QFile::decodeName(m_path.c_str()));
    const QByteArray bytes = QByteArray::fromStdString(text());
    // Unbuffered, as a certificate: a refused write fails here, before commit() could
    // rename a cut file over the last good one.
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(bytes) == bytes.size()
        && file.commit())
        return true;
    // Also reached when open() or write() failed; the QSaveFile is then discarded without
    // commit(), and the last good file stays in place.
    m_error = "cannot write " + m_path + ": " + file.errorString().toStdString();
    return false;
}

} // namespace tqm::ctl
