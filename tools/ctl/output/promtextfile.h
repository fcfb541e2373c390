// SPDX-License-Identifier: GPL-3.0-or-later
// log --prom: the latest reading of every station as a file for node_exporter's
// textfile collector, rewritten after each round. The text is Prometheus's exposition
// format, written by prometheus-cpp; the file is replaced whole (a temporary file in
// its directory, then renamed), so that a scrape never reads half of it.
#pragma once

#include "output/logrows.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tqm::ctl {

// What the file says of the logger itself, beside the readings.
struct LoggerHealth
{
    long long roundsSkipped = 0; // marks passed without a round: the interval is too short
    // With --mqtt: whether the broker is connected, and the rows waiting for it.
    std::optional<bool> brokerConnected{};
    std::optional<std::size_t> queuedRows{};
};

class PromTextfile
{
public:
    // `port` is in every series: the loggers of several lines may write into one
    // directory, and node_exporter refuses two series with the same labels. Every
    // station of `stations` is in the file from the start, not read yet.
    PromTextfile(std::string path, const std::string &port, const std::vector<int> &stations);

    // Keeps the row as its station's latest reading.
    void take(const Row &row);
    void setHealth(const LoggerHealth &health) { m_health = health; }
    // Every station not read (success 0) from now on, with the times of its last
    // readings kept: at the end of the log, so that a line nobody reads any more
    // trips the alerts on success and on the last success instead of vanishing.
    void endLog();
    // Replaces the file with the latest reading of every station; false, with
    // error(), when it cannot. (Replaced, never removed: the file may be reached
    // through a link from node_exporter's directory, which must not dangle.)
    bool write();
    const std::string &error() const { return m_error; }
    const std::string &path() const { return m_path; }

    // The exposition text of the latest readings.
    std::string text() const;

private:
    struct Latest
    {
        std::optional<WallTime> readAt;           // the last reading, failed or not
        std::optional<WallTime> lastSuccess;      // the last that succeeded
        std::optional<Temperatures> temperatures; // when the last one succeeded
        std::optional<std::uint16_t> identity;
        std::optional<ChannelEnables> enabled;
    };

    std::string m_path;
    std::string m_port;
    std::map<int, Latest> m_stations; // by station
    LoggerHealth m_health;
    bool m_running = true;
    std::string m_error;
};

} // namespace tqm::ctl
