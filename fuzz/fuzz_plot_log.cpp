// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as a log for tqm7205-plot: reading them never crashes, and what the
// thinning keeps of the rows is drawn from them: inside their span, in time order,
// at most a low and a high a column, and never a reading of a channel in error.
#include "logreader.h"
#include "trend/thinning.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <unistd.h>

namespace {

const std::string &scratchFile()
{
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_plot_log.XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0)
            std::abort();
        ::close(fd);
        return std::string(name);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 16384)
        return 0;
    using namespace tqm::plot;
    using namespace tqm::trend;
    std::ofstream(scratchFile(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), std::streamsize(size));

    LogReader reader;
    if (reader.open(scratchFile()) != LogReader::Opened::Ok)
        return 0;
    TimeSpan span{std::numeric_limits<std::int64_t>::max(),
                  std::numeric_limits<std::int64_t>::min()};
    std::map<std::int64_t, std::array<bool, 10>> readAt; // channels read at each time
    tqm::logcsv::Row row;
    while (reader.next(row)) {
        span.firstMs = std::min(span.firstMs, row.timeMs);
        span.lastMs = std::max(span.lastMs, row.timeMs);
        auto &read = readAt[row.timeMs];
        for (int channel = 0; channel < 10; ++channel)
            read[channel] = read[channel] || row.celsius[channel].has_value();
    }
    if (readAt.empty() || !reader.rewind())
        return 0;
    constexpr int kColumns = 7;
    ColumnThinner thinner(span, kColumns, {1, 4, 10});
    while (reader.next(row))
        thinner.add(row);
    for (const ChannelTrace &trace : thinner.traces()) {
        std::size_t points = 0;
        std::int64_t previous = std::numeric_limits<std::int64_t>::min();
        for (const Segment &segment : trace.segments) {
            if (segment.empty())
                __builtin_trap();
            for (const TracePoint &point : segment) {
                const auto read = readAt.find(point.timeMs);
                if (read == readAt.end() || !read->second[trace.channel - 1]
                    || point.timeMs < previous)
                    __builtin_trap();
                previous = point.timeMs;
                ++points;
            }
        }
        if (points > 2 * kColumns)
            __builtin_trap();
    }
    return 0;
}
