// SPDX-License-Identifier: GPL-3.0-or-later
// Costs of the console's hot paths: the CRC, the receive poll, the decoding of an
// answer, and appending frame echoes to the real monitor widget.
#include "codec/codec.h"
#include "protocol/baudguard.h"
#include "protocol/exchange.h"
#include "serial/ccomm.h"
#include "support/fakeseriallibrary.h"
#include "support/memoryconsole.h"
#include "support/virtualclock.h"
#include "ui/widgetsurfaces.h"

#include <QApplication>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

namespace {

using namespace tqm;

void BM_CheckCRC(benchmark::State &state)
{
    ByteArray frame(static_cast<std::size_t>(state.range(0)) - 2, 0x5A);
    frame = AppendCRC(frame);
    for (auto _ : state)
        benchmark::DoNotOptimize(CheckCRC(frame, static_cast<int>(frame.size())));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CheckCRC)->Arg(8)->Arg(256);

// The port object open on a scripted line, polled by a virtual timer.
struct Line
{
    Line()
    {
        library.openablePorts = {1};
        comm.InitObject(poll);
        comm.OpenComm(1, 9600, 0, 0);
    }
    test::VirtualClock clock;
    test::VirtualTimer poll{clock};
    test::FakeSerialLibrary library;
    cComm comm{library, clock};
};

void BM_ReceivePollIdle(benchmark::State &state)
{
    Line line;
    for (auto _ : state)
        line.clock.advance(cComm::kPollIntervalMs); // one poll, nothing on the line
}
BENCHMARK(BM_ReceivePollIdle);

void BM_ReceivePollWithBytes(benchmark::State &state)
{
    Line line;
    const ByteArray answer = AppendCRC({0x01, 0x03, 0x02, 0x00, 0xFD});
    auto take = line.comm.OnComm.subscribe([&] { benchmark::DoNotOptimize(line.comm.GetData()); });
    for (auto _ : state) {
        line.library.queueReceived(answer);
        line.clock.advance(cComm::kPollIntervalMs); // one poll that stores 7 bytes
    }
}
BENCHMARK(BM_ReceivePollWithBytes);

// From the announcement of a 25-byte answer to the ten decoded fields and the echo.
void BM_ParseResponse25(benchmark::State &state)
{
    Line line;
    test::VirtualTimer timer1(line.clock, CommandExchange::kResponseWaitMs);
    test::MemoryConsoleFields fields;
    test::MemoryMonitor monitor;
    test::RecordingMessageBox messages;
    ConsoleState console;
    console.AllowMonitor = false; // the monitor has a benchmark of its own
    console.PendingRequest = Pending::AllChannels;
    CommandExchange exchange(fields, monitor, messages, line.comm, timer1, console);
    const ByteArray answer = AppendCRC({0x01, 0x03, 0x14, 0xF8, 0x00, 0x00, 0xFD, 0xFF,
                                        0xC9, 0x00, 0x00, 0x01, 0x2C, 0x00, 0x01, 0x00,
                                        0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05});
    for (auto _ : state) {
        state.PauseTiming();
        line.library.queueReceived(answer);
        line.clock.advance(200); // read and announced
        state.ResumeTiming();
        line.clock.advance(CommandExchange::kResponseWaitMs); // the tick that decodes
    }
}
BENCHMARK(BM_ParseResponse25);

// One frame echo appended to a monitor that already holds range(0) lines.
void BM_AppendMonitor(benchmark::State &state)
{
    QPlainTextEdit edit;
    edit.resize(558, 107);
    edit.show();
    PlainTextMonitor monitor(edit);
    const QString echo = QStringLiteral(
        "接收: \r\n01 03 14 F8 00 00 FD FF C9 00 00 01 2C 00 01 00 02 "
        "00 03 00 04 00 05 4C 4C\r\n");
    QString filler;
    for (int line = 0; line < state.range(0) / 2; ++line)
        filler += echo;
    monitor.setText(filler);
    QApplication::processEvents();
    for (auto _ : state) {
        monitor.append(echo);
        QApplication::processEvents(); // let the widget lay out and paint as it would
    }
}
BENCHMARK(BM_AppendMonitor)->Arg(100)->Arg(100000)->Iterations(2000)->Unit(benchmark::kMicrosecond);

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
