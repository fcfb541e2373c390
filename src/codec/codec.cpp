// SPDX-License-Identifier: GPL-3.0-or-later
#include "codec.h"

#include <algorithm>

namespace tqm {

namespace {

// CRC-16/MODBUS starts from all ones, and the reflected form of polynomial 0x8005 lets the
// register shift right, low bit first.
constexpr std::uint16_t kCrcInitial = 0xFFFF;
constexpr std::uint16_t kCrcPolynomialReflected = 0xA001;

// Returns -1 for any character that is not a hexadecimal digit, which parseHexByte takes as a
// refusal.
int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// One or two digits only, so the value is at most 0xFF and the cast keeps every bit: "0a" gives
// 10, "FF" gives 255, and "100" or "" gives nothing.
std::optional<std::uint8_t> parseHexByte(std::string_view piece)
{
    if (piece.empty() || piece.size() > 2)
        return std::nullopt;
    int value = 0;
    for (char c : piece) {
        const int digit = hexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + digit;
    }
    return static_cast<std::uint8_t>(value);
}

// Only U+0020 blanks are removed, so tabs or line breaks stay and then fail as hex digits; an
// all-blank text gives an empty view.
std::string_view trimBlanks(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(' ');
    // Some non-blank exists here, so last is at least first and the length is at least 1.
    return text.substr(first, last - first + 1);
}

} // namespace

void GetCRC(const ByteArray &data, int nums, std::uint8_t &crcL, std::uint8_t &crcH)
{
    // A negative count reads nothing, and a count past the end is cut: nums 8 over a 6-byte array
    // covers 6 bytes.
    const std::size_t count = nums <= 0 ? 0 : std::min<std::size_t>(nums, data.size());
    std::uint16_t reg = kCrcInitial;
    for (std::size_t i = 0; i < count; ++i) {
        // Each byte is xored into the low end, then eight right shifts, each xoring in the
        // polynomial when the bit shifted out was 1.
        reg ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1) ? static_cast<std::uint16_t>((reg >> 1) ^ kCrcPolynomialReflected)
                            : static_cast<std::uint16_t>(reg >> 1);
    }
    crcL = static_cast<std::uint8_t>(reg & 0xFF);
    crcH = static_cast<std::uint8_t>(reg >> 8);
}

bool CheckCRC(const ByteArray &data, int nums)
{
    if (nums < 3 || static_cast<std::size_t>(nums) > data.size())
        return false;
    std::uint8_t crcL = 0;
    std::uint8_t crcH = 0;
    // The CRC covers all but the last two bytes and is compared low byte first, as AppendCRC
    // stores it.
    GetCRC(data, nums - 2, crcL, crcH);
    return crcL == data[nums - 2] && crcH == data[nums - 1];
}

std::string GetHEXString(const ByteArray &bData)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    if (bData.empty())
        return text;
    // n bytes take 2n digits and n-1 blanks, 3n-1 characters; empty input returned above, where
    // 3n-1 would wrap.
    text.reserve(bData.size() * 3 - 1);
    for (std::size_t i = 0; i < bData.size(); ++i) {
        if (i > 0)
            text.push_back(' ');
        // High nibble first: 0x0A gives "0A".
        text.push_back(kDigits[bData[i] >> 4]);
        text.push_back(kDigits[bData[i] & 0x0F]);
    }
    return text;
}

std::optional<ByteArray> GetByteArrForHexString(std::string_view inHexString,
                                                std::string_view delimiter)
{
    if (delimiter.empty())
        return std::nullopt;
    std::string_view rest = trimBlanks(inHexString);
    if (rest.empty())
        return std::nullopt;
    ByteArray bytes;
    bytes.reserve(rest.size() / 3 + 1);
    while (true) {
        // With no delimiter left, cut is npos and substr takes the rest as the last piece; "01 03"
        // gives "01", then "03".
        const auto cut = rest.find(delimiter);
        const auto byte = parseHexByte(rest.substr(0, cut));
        if (!byte)
            return std::nullopt;
        bytes.push_back(*byte);
        if (cut == std::string_view::npos)
            return bytes;
        // Two delimiters in a row leave an empty piece next, which parseHexByte refuses.
        rest.remove_prefix(cut + delimiter.size());
    }
}

ByteArray AppendCRC(ByteArray bytes)
{
    // n is taken before the resize, so the CRC covers only the original bytes and lands in the two
    // new slots.
    const int n = static_cast<int>(bytes.size());
    bytes.resize(bytes.size() + 2);
    GetCRC(bytes, n, bytes[n], bytes[n + 1]);
    return bytes;
}

std::optional<ByteArray> GetFrameForHexString(std::string_view inHexString)
{
    auto bytes = GetByteArrForHexString(inHexString, " ");
    if (!bytes)
        return std::nullopt;
    return AppendCRC(std::move(*bytes));
}

} // namespace tqm
