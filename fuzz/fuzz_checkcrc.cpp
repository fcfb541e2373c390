// SPDX-License-Identifier: GPL-3.0-or-later
// CheckCRC and GetCRC against a table-driven CRC-16/MODBUS written here, over any
// bytes and any count, in or beyond the array.
#include "codec/codec.h"

#include <array>
#include <cstring>

namespace {

// Builds the reflected lookup table for polynomial 0xA001: each entry is its byte shifted right
// eight times, XORed with 0xA001 whenever the bit shifted out is 1.
std::array<std::uint16_t, 256> makeTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        std::uint16_t value = static_cast<std::uint16_t>(byte);
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? static_cast<std::uint16_t>((value >> 1) ^ 0xA001) : value >> 1;
        table[byte] = value;
    }
    return table;
}

// Starts from 0xFFFF and folds in each byte with one table lookup keyed on the low byte of the
// running value; count must not exceed what data holds.
std::uint16_t referenceCrc(const std::uint8_t *data, std::size_t count)
{
    static const auto table = makeTable();
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
    return crc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tqm;
    if (size < 2)
        return 0;
    // The first two input bytes, in host byte order, become the count, which may be negative or
    // larger than the bytes that follow.
    std::int16_t nums = 0;
    std::memcpy(&nums, data, sizeof nums);
    const ByteArray bytes(data + 2, data + size);

    std::uint8_t low = 0, high = 0;
    GetCRC(bytes, nums, low, high);
    // GetCRC must clamp its count: zero or less covers nothing, leaving 0xFFFF, and a count past
    // the end covers the whole array, so a count of 300 over 10 bytes covers 10.
    const std::size_t covered = nums <= 0 ? 0 : std::min<std::size_t>(nums, bytes.size());
    const std::uint16_t expected = referenceCrc(bytes.data(), covered);
    if (low != (expected & 0xFF) || high != (expected >> 8))
        __builtin_trap();

    // CheckCRC passes only when the count is from 3 to the array's size and the two bytes at
    // count-2 and count-1 hold, low byte first, the CRC of the bytes before them.
    const bool inRange = nums >= 3 && static_cast<std::size_t>(nums) <= bytes.size();
    bool shouldPass = false;
    if (inRange) {
        const std::uint16_t crc = referenceCrc(bytes.data(), nums - 2);
        shouldPass = bytes[nums - 2] == (crc & 0xFF) && bytes[nums - 1] == (crc >> 8);
    }
    if (CheckCRC(bytes, nums) != shouldPass)
        __builtin_trap();
    return 0;
}
