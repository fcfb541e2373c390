// SPDX-License-Identifier: GPL-3.0-or-later
// The console's protocol stack as the main window wires it, over a real serial line:
// the request catalogue, the command exchange, cComm and the Qt serial library, with
// in-memory fields and monitor. The console's timers run on a virtual clock; only the
// module on the far end works in real time.
#pragma once

#include "protocol/baudguard.h"
#include "protocol/catalogue.h"
#include "protocol/exchange.h"
#include "serial/ccomm.h"
#include "serial/portdirectory.h"
#include "serial/qtseriallibrary.h"
#include "support/memoryconsole.h"
#include "support/virtualclock.h"

#include <chrono>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

namespace tqm::test {

class ConsoleOverLine
{
public:
    // How long a click waits for the first byte of an answer. Generous, as a loaded
    // machine may be slow; a module that answers makes the wait end at once.
    static constexpr std::chrono::milliseconds kAnswerWait{5000};
    // How long a request that must stay unanswered is given.
    static constexpr std::chrono::milliseconds kSilenceWait{400};

    explicit ConsoleOverLine(const QString &portMapPath);
    ~ConsoleOverLine();

    // Opens COMn at 9600 bit/s, 8N1, as the port panel does.
    bool open(int port);
    void close() { comm.CloseComm(); }

    // Runs a catalogue entry like a click on its button, waits for the answer to
    // reach the line, then lets the console's poll and response timer run out. False
    // when nothing came back within `wait`.
    bool click(Command command, std::chrono::milliseconds wait = kAnswerWait);

    // What the monitor gained since the last click began.
    QString monitorSinceClick() const { return monitor.text().mid(m_monitorMark); }
    // Real time from the click to the first bytes of the answer on the console's side.
    std::chrono::microseconds lastAnswerDelay() const { return m_lastAnswerDelay; }

    VirtualClock clock;
    VirtualTimer pollTimer{clock};
    VirtualTimer timer1{clock, CommandExchange::kResponseWaitMs};
    PortDirectory directory;
    QtSerialLibrary library;
    cComm comm{library, clock};
    MemoryConsoleFields fields;
    MemoryMonitor monitor;
    RecordingMessageBox messages;
    ConsoleState state;
    CommandExchange exchange{fields, monitor, messages, comm, timer1, state};
    RequestCatalogue catalogue{fields, messages, exchange, state};
    BaudListGuard guard{fields};

private:
    bool waitForBytes(std::chrono::milliseconds wait);

    qsizetype m_monitorMark = 0;
    std::chrono::microseconds m_lastAnswerDelay{0};
};

// A read entry and what it must bring back: the registers the module holds and the
// fields that must then show them.
struct ReadCase
{
    const char *name;
    Command command;
    int channel; // CHx index the entry needs, -1 for none
    std::uint16_t address;
    std::uint16_t count;
    std::vector<std::uint16_t> registers;
    std::vector<std::pair<TextField, const char *>> texts;
    std::optional<std::pair<ListField, int>> list;
};

// A write entry: the selections and inputs it reads, the request it must send, and a
// read entry whose answer must then carry the new value.
struct WriteCase
{
    const char *name;
    std::vector<std::pair<ListField, int>> selections;
    std::vector<std::pair<TextField, const char *>> inputs;
    Command write;
    ByteArray request; // without its CRC
    Command readBack;
    int readChannel; // CHx index for the read-back, -1 for none
    std::uint16_t readValue;
};

// gtest shows a case by its name.
inline void PrintTo(const ReadCase &row, std::ostream *out)
{
    *out << row.name;
}
inline void PrintTo(const WriteCase &row, std::ostream *out)
{
    *out << row.name;
}

// Runs the case on an open console whose Slaveaddr names `station`, with gtest
// expectations on fields and monitor.
void checkRead(ConsoleOverLine &console, std::uint8_t station, const ReadCase &row);
void checkWrite(ConsoleOverLine &console, std::uint8_t station, const WriteCase &row);

// Monitor lines of one exchange: "发送: " CR LF frame CR LF, "接收: " CR LF frame CR LF.
QString sentLines(const ByteArray &frame);
QString receivedLines(const ByteArray &frame);
// A read answer: station, 03, byte count, the registers high byte first, CRC.
ByteArray readAnswer(std::uint8_t station, const std::vector<std::uint16_t> &registers);

} // namespace tqm::test
