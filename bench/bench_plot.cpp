// SPDX-License-Identifier: GPL-3.0-or-later
// tqm7205-plot on long logs: the time to draw a log of 100,000 and of 1,000,000 rows
// (a row a second: 28 hours and 11.6 days), and the memory it takes. Each log is
// written once, with a slow wave on every channel, CH4 in error one row in 1,000 and
// a failed reading one row in 50,000; the flaky log has every channel in error one
// row in 1,900 instead, thousands of runs to draw. The peak's rise over what the
// process held before shows that the rows are not kept: it stays the same for ten
// times the rows.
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

BENCHMARK(BM_PlotPng)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(2);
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
