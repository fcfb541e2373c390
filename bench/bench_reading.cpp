// SPDX-License-Identifier: GPL-3.0-or-later
// Continuous reading over a working day: eight hours at 0.5 s on the virtual clock,
// through the whole main window (the exchange, the port object, the record on disk,
// the trend's rows and its window open), against a scripted module that answers at
// once. Reports the time a reading costs, the window's redraw with the day held, and
// the memory at the end.
#include "serial/ccomm.h"
#include "support/memoryview.h"
#include "support/scriptedmodule.h"
#include "trend/trendwindow.h"
#include "ui/frmmain.h"
#include "ui/readingtrend.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace tqm;

// Resident memory of this process, in KiB.
double residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble();
    }
    return 0;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_EightHoursAtHalfASecond(benchmark::State &state)
{
    constexpr int kIntervalMs = 500;
    constexpr int kReadings = 8 * 3600 * 1000 / kIntervalMs;
    constexpr int kRedraws = 120; // a minute, with the window drawn after each reading
    for (auto _ : state) {
        test::VirtualClock clock;
        test::FakeSerialLibrary library;
        library.openablePorts = {1};
        library.keepLog = false;
        test::ScriptedModule module(clock, library);
        module.delayMs = 0;
        module.keepRequests = false;
        test::CountingPump pump;
        test::MemorySettings settings;
        test::RecordingMessageBox messages;
        QTemporaryDir dir;
        frmMain window({library,
                        clock,
                        clock,
                        pump,
                        settings,
                        [&clock] { return std::make_unique<test::VirtualTimer>(clock); },
                        &messages});
        window.setRecordPathAsker([&](QWidget &) { return dir.filePath("readings.csv"); });
        window.show();
        ConsoleFields &fields = window.fields();
        fields.setListIndex(ListField::ComboPort, 0);
        fields.setListIndex(ListField::Combt, 5);
        fields.setText(TextField::Slaveaddr, QStringLiteral("1"));
        window.controller().OpenPortClicked();
        window.findChild<QPushButton *>(QStringLiteral("cmdRecord"))->click();
        window.controller().ReadingClicked(0); // 0.5 s
        window.findChild<QPushButton *>(QStringLiteral("cmdTrend"))->click();
        QApplication::processEvents();
        const double memoryBefore = residentKiB();

        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kReadings; ++i) {
            module.tenths[i % 10] = static_cast<std::int16_t>(200 + i % 100);
            clock.advance(kIntervalMs);
            if (i % 600 == 0)
                QApplication::processEvents(); // as the window's event loop would
        }
        const double readingSeconds = secondsSince(start);

        const auto redrawStart = std::chrono::steady_clock::now();
        for (int i = 0; i < kRedraws; ++i) {
            clock.advance(kIntervalMs);
            window.trendWindow()->settle();
        }
        const double redrawSeconds = secondsSince(redrawStart);

        const double rows = static_cast<double>(window.trendRows().heldRows());
        state.counters["readings"] = kReadings + kRedraws;
        state.counters["us_per_reading"] = 1e6 * readingSeconds / kReadings;
        state.counters["ms_per_reading_drawn"] = 1e3 * redrawSeconds / kRedraws;
        state.counters["trend_rows"] = rows;
        state.counters["rss_MiB_end"] = residentKiB() / 1024;
        state.counters["rss_MiB_growth"] = (residentKiB() - memoryBefore) / 1024;
        state.counters["record_MiB"] = QFileInfo(dir.filePath("readings.csv")).size()
                                       / (1024.0 * 1024.0);
        state.counters["failed_messages"] = static_cast<double>(messages.shown.size());
        window.close();
    }
}
BENCHMARK(BM_EightHoursAtHalfASecond)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
