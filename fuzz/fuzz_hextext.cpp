// SPDX-License-Identifier: GPL-3.0-or-later
// Any text through the request-text reader: it either refuses or gives bytes that
// print back to a text it reads the same way, and a frame that passes the check.
#include "codec/codec.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tqm;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto bytes = GetByteArrForHexString(text, " ");
    const auto frame = GetFrameForHexString(text);
    if (bytes.has_value() != frame.has_value())
        __builtin_trap();
    if (!bytes)
        return 0;
    if (bytes->empty() || bytes->size() > text.size())
        __builtin_trap();
    const auto again = GetByteArrForHexString(GetHEXString(*bytes), " ");
    if (!again || *again != *bytes)
        __builtin_trap();
    if (frame->size() != bytes->size() + 2 || !CheckCRC(*frame, static_cast<int>(frame->size())))
        __builtin_trap();
    // Any delimiter, the empty one included, must not read outside the text.
    if (size > 0)
        (void) GetByteArrForHexString(text.substr(1), text.substr(0, data[0] % 3));
    return 0;
}
