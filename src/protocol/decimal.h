// SPDX-License-Identifier: GPL-3.0-or-later
// Decimal numbers typed by the user.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tqm {

// Reads `text` as a decimal number (blanks at either end, an optional sign, ASCII
// digits with at most one decimal point, at least one digit) and returns
// value × 10^scale rounded to a whole number, halves to even. The rounding is exact:
// it works on the digits, not on a binary fraction. Nothing for any other text or a
// result beyond ±10^18.
std::optional<std::int64_t> roundDecimal(const QString &text, int scale = 0);

} // namespace tqm
