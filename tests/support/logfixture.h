// SPDX-License-Identifier: GPL-3.0-or-later
// Logs written the way 'tqm7205ctl log --csv' writes them, for the tests of the trend
// and of tqm7205-plot.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tqm::fixture {

inline const std::string kOneStationHeader
    = "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,CH9,CH10,status\n";
inline const std::string kBusHeader
    = "time,station,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,CH9,CH10,status\n";

// 2024-05-01T14:00:00.000+02:00
constexpr std::int64_t kStartMs = 1714564800000;

using Readings = std::array<std::optional<double>, 10>;

inline Readings allAt(double celsius)
{
    Readings readings;
    readings.fill(celsius);
    return readings;
}

// "2024-05-01T14:00:07.000+02:00" for kStartMs + 7 s, up to a day on.
inline std::string timeText(std::int64_t timeMs)
{
    const std::int64_t local = (timeMs - kStartMs) + 14 * 3600 * 1000LL;
    const int day = int(local / 86'400'000);
    const std::int64_t ofDay = local % 86'400'000;
    char text[64];
    std::snprintf(text,
                  sizeof text,
                  "2024-05-%02dT%02d:%02d:%02d.%03d+02:00",
                  1 + day,
                  int(ofDay / 3'600'000),
                  int(ofDay / 60'000 % 60),
                  int(ofDay / 1000 % 60),
                  int(ofDay % 1000));
    return text;
}

// A row as the tool writes it: an empty cell for a channel in error.
inline std::string rowText(std::int64_t timeMs,
                           const Readings &readings,
                           std::optional<int> station = std::nullopt)
{
    std::string line = timeText(timeMs);
    if (station)
        line += ',' + std::to_string(*station);
    std::string status = "ok";
    for (std::size_t channel = 0; channel < readings.size(); ++channel) {
        line += ',';
        if (readings[channel]) {
            char value[16];
            std::snprintf(value, sizeof value, "%.1f", *readings[channel]);
            line += value;
        } else {
            status = "error";
        }
    }
    return line + ',' + status + '\n';
}

inline void writeText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace tqm::fixture
