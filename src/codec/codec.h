// SPDX-License-Identifier: GPL-3.0-or-later
// Frame codec: CRC-16/MODBUS, request text to bytes and frames, bytes to hex text.
// Pure functions without state; nothing here touches Qt or any device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tqm {

using ByteArray = std::vector<std::uint8_t>;

// CRC-16/MODBUS over the first `nums` bytes of `data` (reflected 0xA001, initial 0xFFFF,
// no final xor). `nums` beyond the array is clamped to its length; 0 or less reads nothing.
// `crcL`/`crcH` may alias elements of `data` that lie beyond the covered bytes.
void GetCRC(const ByteArray &data, int nums, std::uint8_t &crcL, std::uint8_t &crcH);

// True when the last two of the first `nums` bytes are the CRC of the bytes before them,
// low byte first. False for fewer than three bytes or a `nums` beyond the array.
bool CheckCRC(const ByteArray &data, int nums);

// "01 03 0A": two upper-case digits a byte, single blanks between; empty for no bytes.
std::string GetHEXString(const ByteArray &bData);

// Reads a request text such as "01 03 00 28 00 0a": blanks (U+0020) at both ends are
// trimmed, the rest is split at every `delimiter`, and each piece must be one or two
// hexadecimal digits. Returns nothing when the text is not of that form (empty, an empty
// piece, a piece that is not hexadecimal or longer than two digits, an empty delimiter).
std::optional<ByteArray> GetByteArrForHexString(std::string_view inHexString,
                                                std::string_view delimiter);

// The bytes followed by their CRC, low byte first: a frame.
ByteArray AppendCRC(ByteArray bytes);

// The request bytes followed by their CRC, low byte first; nothing for a malformed text.
std::optional<ByteArray> GetFrameForHexString(std::string_view inHexString);

} // namespace tqm
