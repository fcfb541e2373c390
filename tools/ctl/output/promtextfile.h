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

namespace tqm::ctl {

class PromTextfile
{
public:
    // `port` is in every series: the loggers of several lines may write into one
    // directory, and node_exporter refuses two series with the same labels.
    PromTextfile(std::string path, const std::string &port);

    // Keeps the row as its station's latest reading.
    void take(const Row &row);
    // Replaces the file with the latest reading of every station taken; false, with
    // error(), when it cannot.
    bool write();
    // Replaces the file with one that has no reading: at the start, so that what an
    // earlier logger left there is gone, and at the end, so that no reading outlives
    // the log. (An empty file rather than none: the file may be reached through a
    // link from node_exporter's directory, which must not dangle.)
    bool clear();
    const std::string &error() const { return m_error; }
    const std::string &path() const { return m_path; }

    // The exposition text of the latest readings.
    std::string text() const;

private:
    struct Latest
    {
        WallTime readAt;                          // the last reading, failed or not
        std::optional<WallTime> lastSuccess;      // the last that succeeded
        std::optional<Temperatures> temperatures; // when the last one succeeded
        std::optional<std::uint16_t> identity;
    };

    std::string m_path;
    std::string m_port;
    std::map<int, Latest> m_stations; // by station
    std::string m_error;
};

} // namespace tqm::ctl
