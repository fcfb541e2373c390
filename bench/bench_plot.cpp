// SPDX-License-Identifier: GPL-3.0-or-later
// tqm7205-plot on long logs: the time to draw a log of 100,000, 1,000,000 and
// 10,000,000 rows (a row a second: 28 hours, 11.6 days and 116 days), and the memory
// it takes; and following a log of 1,000,000 rows with a 10-minute window. Each log is
// written once, with a slow wave on every channel, CH4 in error one row in 1,000 and
// a failed reading one row in 50,000; the flaky log has every channel in error one
// row in 1,900 instead, thousands of runs to draw. The peak's rise over what the
// process held before shows that the rows are not kept: it stays the same for ten
// times the rows.
#include "followedlog.h"
#include "plotcommand.h"

#include <QApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

double peakMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

enum class Faults { Few, EveryChannel };

bool inError(Faults faults, int channel, int row)
{
    if (faults == Faults::EveryChannel)
        return (row + channel * 97) % 1900 == 0;
    return channel == 4 && row % 1000 == 0;
}

std::string writeLog(const QTemporaryDir &dir, int rows, Faults faults)
{
    const std::string path
        = dir.filePath(QStringLiteral("log-%1-%2.csv").arg(rows).arg(int(faults))).toStdString();
    std::ofstream file(path, std::ios::binary);
    file << "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,CH9,CH10,status\n";
    const QDateTime start(QDate(2024, 5, 1), QTime(0, 0), QTimeZone(2 * 3600));
    char cells[160];
    for (int row = 0; row < rows; ++row) {
        const std::string time = start.addSecs(row).toString(Qt::ISODateWithMs).toStdString();
        if (row % 50'000 == 49'999) {
            file << time << ",,,,,,,,,,,no answer\n";
            continue;
        }
        int length = 0;
        for (int channel = 1; channel <= 10; ++channel) {
            const double wave = 0.8 * std::sin(row / (600.0 * (1 + 0.1 * channel)) + channel);
            if (inError(faults, channel, row))
                length += std::snprintf(cells + length, sizeof cells - length, ",");
            else
                length += std::snprintf(cells + length,
                                        sizeof cells - length,
                                        ",%.1f",
                                        18.0 + 1.1 * channel + wave);
        }
        file << time << cells << ",ok\n"; // the status column is not drawn
    }
    return path;
}

void plotLog(benchmark::State &state, const char *picture, Faults faults = Faults::Few)
{
    QTemporaryDir dir;
    const std::string log = writeLog(dir, int(state.range(0)), faults);
    const std::string output = dir.filePath(QString::fromLatin1(picture)).toStdString();
    const double before = peakMiB();
    std::ostringstream out, err;
    for (auto _ : state) {
        const int status = tqm::plot::runPlot({log, "-o", output}, out, err, QTimeZone(2 * 3600));
        if (status != 0) {
            state.SkipWithError(err.str().c_str());
            break;
        }
    }
    state.counters["rows/s"] = benchmark::Counter(double(state.range(0)),
                                                  benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_MiB"] = peakMiB();
    state.counters["rise_MiB"] = peakMiB() - before;
}

void BM_PlotPng(benchmark::State &state)
{
    plotLog(state, "plot.png");
}

void BM_PlotSvg(benchmark::State &state)
{
    plotLog(state, "plot.svg");
}

void BM_PlotPngFlaky(benchmark::State &state)
{
    plotLog(state, "plot.png", Faults::EveryChannel);
}

// Resident memory now, not the peak: whether following holds more as the file grows.
double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// --follow with a 10-minute window on a log of N rows: the time to open it (its last
// rows found from its end), and then the log grown by another N rows, read a tenth at
// a time as a logger's writes would be. The resident memory after the growth beside
// that after the opening shows whether it grows with the file.
void BM_FollowLog(benchmark::State &state)
{
    QTemporaryDir dir;
    const int rows = int(state.range(0));
    const std::string log = writeLog(dir, rows, Faults::Few);
    const std::string more = writeLog(dir, rows, Faults::Few);
    tqm::plot::PlotRequest request;
    request.logPath = log;
    request.follow = true;
    request.channels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    double opened = 0;
    double grown = 0;
    std::size_t held = 0;
    for (auto _ : state) {
        tqm::plot::FollowedLog followed(request, QTimeZone(2 * 3600));
        if (const auto failure = followed.open()) {
            state.SkipWithError(failure->message.c_str());
            break;
        }
        state.PauseTiming();
        opened = residentMiB();
        // The same rows again, ten seconds on: a log twice as long, read as it grows.
        std::ifstream source(more, std::ios::binary);
        std::string line;
        std::getline(source, line); // its header
        std::ofstream grow(log, std::ios::binary | std::ios::app);
        const QDateTime restart = QDateTime(QDate(2024, 5, 1), QTime(0, 0), QTimeZone(2 * 3600))
                                      .addSecs(rows + 10);
        for (int row = 0; row < rows; ++row) {
            std::getline(source, line);
            grow << restart.addSecs(row).toString(Qt::ISODateWithMs).toStdString()
                 << line.substr(line.find(',')) << '\n';
            if (row % (rows / 10) == rows / 10 - 1) {
                grow.flush();
                followed.readMore();
            }
        }
        grown = residentMiB();
        held = followed.heldRows();
        state.ResumeTiming();
    }
    state.counters["held_rows"] = double(held);
    state.counters["rss_opened_MiB"] = opened;
    state.counters["rss_grown_MiB"] = grown;
    state.counters["peak_MiB"] = peakMiB();
}

BENCHMARK(BM_PlotPng)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PlotPng)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FollowLog)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlotSvg)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PlotPngFlaky)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv); // the chart is a graphics widget
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
