// SPDX-License-Identifier: GPL-3.0-or-later
// How the programs beside the console read and write the values a user gives for
// the module: whole numbers, degrees with one decimal, channel numbers, lists of
// numbers. One set of rules, so that the simulator and tqm7205ctl take the same text.
// Plain C++, no Qt.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tqm::rules {

// Whether two words are the same but for the case of their ASCII letters: the words a
// user types ("CH3", "Even", "ALL", "tcp://") are read in any case.
bool equalIgnoringCase(std::string_view one, std::string_view other);

// A whole number from `low` to `high` in decimal digits, leading zeros allowed
// ("05"). A minus sign only where `low` allows negatives: "-0" is no way to write a
// count. No plus sign, no blanks; nothing for a number beyond long long.
std::optional<long long> wholeNumber(std::string_view text, long long low, long long high);

// Degrees with one decimal at most and digits on both sides of the point ("21",
// "-3.5", "0.0"; not "1.", ".5" or "1.25"), as tenths; nothing beyond int16.
std::optional<std::int16_t> degreesAsTenths(std::string_view text);

// Signed tenths as degrees with one decimal: 215 gives "21.5", -5 gives "-0.5".
std::string tenthsText(int tenths);

// A channel number, 1 to 10, and its name: "CH3".
std::optional<int> channelNumber(std::string_view text);
std::string channelName(int channel);

// A length of time: "500ms", "1.5s", "2m", "1h", "250us", up to six decimals; a
// bare number is in `bareUnit`. No sign, no blanks, no more than 10^9 units.
std::optional<std::chrono::microseconds> duration(std::string_view text,
                                                  std::chrono::microseconds bareUnit);

enum class ListForm {
    NumbersAndRanges, // "1,2,5-8"
    NumbersOnly,      // "9600,1200"
};

// Numbers, and where the form takes them ranges, from `low` (0 or more) to `high`,
// separated by commas: in the order given, each once. Nothing for an empty item, a
// range that runs backwards or a number out of bounds.
std::optional<std::vector<int>> numberList(std::string_view text,
                                           int low,
                                           int high,
                                           ListForm form = ListForm::NumbersAndRanges);

} // namespace tqm::rules
