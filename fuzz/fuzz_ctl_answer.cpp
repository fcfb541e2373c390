// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes from a gateway, in two pieces split anywhere, against a request: the
// filter below libmodbus never crashes, hands on only whole frames of the request's
// transaction, unit and function, and neither loses nor makes up a byte of what it
// has split.
#include "line/wiretap.h"

#include <algorithm>

namespace {

using namespace tqm;
using namespace tqm::ctl;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2 || size > 1024)
        return 0;
    const TcpFrameHeader request{data[0], static_cast<std::uint8_t>(data[0] % 4), 0x03};
    const ByteArray stream(data + 2, data + size);
    const std::size_t split = std::min<std::size_t>(data[1], stream.size());
    TcpAnswerFilter filter;
    filter.expect(request);
    auto frames = filter.take(ByteArray(stream.begin(), stream.begin() + split));
    const auto rest = filter.take(ByteArray(stream.begin() + split, stream.end()));
    frames.insert(frames.end(), rest.begin(), rest.end());

    ByteArray seen;
    for (const auto &frame : frames) {
        seen.insert(seen.end(), frame.bytes.begin(), frame.bytes.end());
        if (!frame.refusal.empty())
            continue;
        const auto header = tcpFrameHeader(frame.bytes);
        if (!header || header->transaction != request.transaction || header->unit != request.unit
            || (header->function & 0x7F) != request.function
            || frame.bytes.size() != 6u + ((frame.bytes[4] << 8) | frame.bytes[5]))
            __builtin_trap();
    }
    if (seen.size() > stream.size() || !std::equal(seen.begin(), seen.end(), stream.begin()))
        __builtin_trap();
    return 0;
}
