// SPDX-License-Identifier: GPL-3.0-or-later
// Any received bytes under any request code: the exchange never crashes, and bytes
// that fail the frame check leave no trace in the fields or the monitor.
#include "protocol/baudguard.h"
#include "protocol/exchange.h"
#include "serial/ccomm.h"
#include "support/fakeseriallibrary.h"
#include "support/memoryconsole.h"
#include "support/virtualclock.h"

#include <cstring>

namespace {

using namespace tqm;

// The first input byte, taken modulo the 25 codes here, picks the pending request; a first byte of
// 30 gives index 5, code 10.
const std::int32_t kCodes[] = {-1, 0,  7,  8,  9,  10, 13, 18, 21, 22, 23, 24, 25,
                               26, 27, 28, 29, 30, 31, 32, 34, 35, 1,  33, 36};

// Captures every text field, every list index and the whole monitor text, so a single comparison
// shows whether the exchange changed anything visible.
struct Snapshot
{
    std::vector<QString> texts;
    std::vector<int> lists;
    QString monitor;
    bool operator==(const Snapshot &) const = default;
};

Snapshot snapshot(const ConsoleFields &fields, const Monitor &monitor)
{
    Snapshot s;
    for (const TextFieldInfo &info : textFields())
        s.texts.push_back(fields.text(info.field));
    for (const ListFieldInfo &info : listFields())
        s.lists.push_back(fields.listIndex(info.field));
    s.monitor = monitor.text();
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    test::VirtualClock clock;
    test::VirtualTimer poll(clock);
    test::VirtualTimer timer1(clock, CommandExchange::kResponseWaitMs);
    test::FakeSerialLibrary library;
    library.openablePorts = {1};
    cComm comm(library, clock);
    comm.InitObject(poll);
    comm.OpenComm(1, 9600, 0, 0);
    test::MemoryConsoleFields fields;
    test::MemoryMonitor monitor;
    test::RecordingMessageBox messages;
    ConsoleState state;
    state.AllowMonitor = true;
    CommandExchange exchange(fields, monitor, messages, comm, timer1, state);
    BaudListGuard guard(fields);

    // Byte 0 chooses the code and all the bytes after it are what the line delivers.
    state.PendingRequest = kCodes[data[0] % std::size(kCodes)];
    const ByteArray received(data + 1, data + size);
    const Snapshot before = snapshot(fields, monitor);
    library.queueReceived(received);
    // A full second of virtual time lets the poll read the queued bytes and lets timer1 fire on
    // them.
    clock.advance(1000);

    // A frame counts as valid only with at least two bytes whose trailing CRC checks over the
    // whole received length.
    const bool valid = received.size() >= 2
                       && CheckCRC(received, static_cast<int>(received.size()));
    const Snapshot after = snapshot(fields, monitor);
    // PendingRequest is read after the exchange has run, so the Scanning case is judged by the
    // state it ends in.
    if ((!valid || state.PendingRequest == Pending::Scanning) && !(after == before))
        __builtin_trap();
    if (valid && state.PendingRequest != Pending::Scanning) {
        // The echo follows what was there; only a refusal may add its one line after it.
        const QString echo = QString::fromStdString("接收: \r\n" + GetHEXString(received))
                             + "\r\n";
        const QString added = after.monitor.mid(before.monitor.size());
        // A set top bit in the function byte marks a refusal, and only then may more text follow
        // the echo; index 1 exists because valid needs two bytes.
        const bool refused = (received[1] & 0x80) != 0;
        if (!added.startsWith(echo) || (!refused && added != echo))
            __builtin_trap();
    }
    // No input of any kind may raise a message box.
    if (!messages.shown.empty())
        __builtin_trap();
    return 0;
}
