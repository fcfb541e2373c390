// SPDX-License-Identifier: GPL-3.0-or-later
#include "valuerules.h"

#include "protocol/registers.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

namespace tqm::rules {

namespace {

// True only for a non-empty run of ASCII digits 0 to 9, so a sign, a point, a blank or an empty
// text all fail here before any conversion.
bool isDigits(std::string_view text)
{
    return !text.empty()
           && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<long long> digitsValue(std::string_view digits)
{
    // Twelve digits at most keeps the value below 10^12, so wholeNumber can never overflow and
    // leading zeros still count toward the twelve.
    if (digits.empty() || digits.size() > 12)
        return std::nullopt;
    return wholeNumber(digits, 0, 999'999'999'999);
}

char asciiLower(char c)
{
    // Only the ASCII letters A to Z are folded, with no locale, so other bytes compare as they
    // are.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool equalIgnoringCase(std::string_view one, std::string_view other)
{
    // The four-iterator form of std::equal yields false when the lengths differ, so "CH" never
    // matches "CH3".
    return std::equal(one.begin(), one.end(), other.begin(), other.end(), [](char a, char b) {
        return asciiLower(a) == asciiLower(b);
    });
}

std::optional<long long> wholeNumber(std::string_view text, long long low, long long high)
{
    const bool negative = !text.empty() && text.front() == '-';
    // The sign is checked before from_chars runs: "+5" and " 5" fail isDigits, and "-0" or "-5"
    // fail whenever `low` is 0 or more.
    if (!isDigits(negative ? text.substr(1) : text) || (negative && low >= 0))
        return std::nullopt;
    long long value = 0;
    const char *end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, value);
    // from_chars reports out of range for a number beyond long long, and `rest != end` rejects any
    // leftover text; ("-5", -10, 10) passes every test and gives -5.
    if (error != std::errc() || rest != end || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<std::int16_t> degreesAsTenths(std::string_view text)
{
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view magnitude = negative ? text.substr(1) : text;
    const std::size_t point = magnitude.find('.');
    const std::string_view whole = magnitude.substr(0, point);
    // A text without a point reads as if it ended in ".0"; "1." leaves an empty fraction and ".5"
    // an empty whole, and both fail below.
    const std::string_view fraction = point == std::string_view::npos ? std::string_view("0")
                                                                      : magnitude.substr(point + 1);
    if (!isDigits(fraction) || fraction.size() != 1)
        return std::nullopt;
    // 32768 tenths, so the whole part may be at most 3276 degrees; "-3276.8" gives -32768, while
    // "3276.8" gives 32768 and fails the int16 test further down.
    constexpr long long kMostTenths = -static_cast<long long>(
        std::numeric_limits<std::int16_t>::min());
    const auto degrees = wholeNumber(whole, 0, kMostTenths / 10);
    if (!degrees)
        return std::nullopt;
    const long long tenths = *degrees * 10 + (fraction.front() - '0');
    const long long value = negative ? -tenths : tenths;
    if (value < std::numeric_limits<std::int16_t>::min()
        || value > std::numeric_limits<std::int16_t>::max())
        return std::nullopt;
    return static_cast<std::int16_t>(value);
}

std::string tenthsText(int tenths)
{
    // Digits come from the magnitude so that -5 reads "-0.5"; splitting -5 itself would give 0 and
    // -5.
    const int magnitude = std::abs(tenths);
    return (tenths < 0 ? "-" : "") + std::to_string(magnitude / 10) + '.'
           + std::to_string(magnitude % 10);
}

std::optional<int> channelNumber(std::string_view text)
{
    const auto channel = wholeNumber(text, 1, reg::ChannelCount);
    return channel ? std::optional<int>(static_cast<int>(*channel)) : std::nullopt;
}

std::string channelName(int channel)
{
    return "CH" + std::to_string(channel);
}

std::optional<std::vector<int>> numberList(std::string_view text, int low, int high, ListForm form)
{
    std::vector<int> numbers;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        // The dash is looked for only in the ranges form, so a list of bare numbers never splits
        // an item.
        const std::size_t dash = form == ListForm::NumbersAndRanges ? item.find('-')
                                                                    : std::string_view::npos;
        const auto first = wholeNumber(item.substr(0, dash), low, high);
        const auto last = dash == std::string_view::npos
                              ? first
                              : wholeNumber(item.substr(dash + 1), low, high);
        // An empty item (empty text, ",," or a trailing comma) fails wholeNumber, and "8-5" fails
        // as a backward range.
        if (!first || !last || *last < *first)
            return std::nullopt;
        // Each number is added only at its first appearance: "5-7,6,2" gives 5, 6, 7, 2.
        for (long long n = *first; n <= *last; ++n) {
            if (std::find(numbers.begin(), numbers.end(), n) == numbers.end())
                numbers.push_back(static_cast<int>(n));
        }
        if (comma == std::string_view::npos)
            return numbers;
        text.remove_prefix(comma + 1);
    }
}

std::optional<std::chrono::microseconds> duration(std::string_view text,
                                                  std::chrono::microseconds bareUnit)
{
    using namespace std::chrono_literals;
    struct Unit
    {
        std::string_view suffix;
        std::chrono::microseconds size;
    };
    // Longest suffixes first, so that "ms" is not read as "s".
    constexpr Unit kUnits[] = {{"us", 1us}, {"ms", 1ms}, {"s", 1s}, {"m", 1min}, {"h", 1h}};
    std::chrono::microseconds unit = bareUnit;
    for (const Unit &candidate : kUnits) {
        if (text.size() > candidate.suffix.size() && text.ends_with(candidate.suffix)) {
            unit = candidate.size;
            text.remove_suffix(candidate.suffix.size());
            break;
        }
    }
    const std::size_t point = text.find('.');
    const auto whole = digitsValue(text.substr(0, point));
    if (!whole || *whole > 1'000'000'000)
        return std::nullopt;
    // At most 10^9 hours is about 3.6 × 10^18 µs, which still fits in long long.
    long long micros = *whole * unit.count();
    if (point != std::string_view::npos) {
        const std::string_view fraction = text.substr(point + 1);
        const auto digits = digitsValue(fraction);
        if (!digits || fraction.size() > 6)
            return std::nullopt;
        long long scale = 1;
        for (std::size_t i = 0; i < fraction.size(); ++i)
            scale *= 10;
        // Integer division truncates: for "1.5s" this adds 5 × 1 000 000 / 10 = 500 000 µs to 1
        // 000 000, and "1.5us" gives only 1 µs.
        micros += *digits * unit.count() / scale;
    }
    return std::chrono::microseconds(micros);
}

} // namespace tqm::rules
