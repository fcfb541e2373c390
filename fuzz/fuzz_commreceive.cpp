// SPDX-License-Identifier: GPL-3.0-or-later
// The port object's receive path with reads of any size and gaps of any length:
// every byte is delivered once, in order, and an announcement always has bytes.
#include "serial/ccomm.h"
#include "support/fakeseriallibrary.h"
#include "support/virtualclock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tqm;
    test::VirtualClock clock(size > 0 ? 0xFFFFFFFFu - data[0] * 7u : 0); // wraps at times
    test::VirtualTimer poll(clock);
    test::FakeSerialLibrary library;
    library.openablePorts = {1};
    cComm comm(library, clock);
    comm.InitObject(poll);
    comm.OpenComm(1, 9600, 0, 0);

    ByteArray sent;
    ByteArray delivered;
    auto onComm = comm.OnComm.subscribe([&] {
        if (comm.DataLen() == 0)
            __builtin_trap();
        const ByteArray frame = comm.GetData();
        delivered.insert(delivered.end(), frame.begin(), frame.end());
    });

    // Each operation byte: below 0xC0 a read of up to 48 bytes that follow it,
    // otherwise a gap of up to 630 ms.
    std::size_t i = 1;
    while (i < size && sent.size() < cComm::kStoreSize / 2) {
        const std::uint8_t op = data[i++];
        if (op < 0xC0) {
            const std::size_t count = std::min<std::size_t>(op % 48 + 1, size - i);
            const ByteArray chunk(data + i, data + i + count);
            i += count;
            if (!chunk.empty()) {
                library.queueReceived(chunk);
                sent.insert(sent.end(), chunk.begin(), chunk.end());
            }
        } else {
            clock.advance((op - 0xC0) * 10u);
        }
    }
    // One queued read a poll: let the line drain, then fall silent.
    while (library.receivePending())
        clock.advance(cComm::kPollIntervalMs);
    clock.advance(200);
    if (delivered != sent || comm.DataLen() != 0)
        __builtin_trap();
    return 0;
}
