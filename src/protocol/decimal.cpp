// SPDX-License-Identifier: GPL-3.0-or-later
#include "decimal.h"

#include <algorithm>

namespace tqm {

namespace {

constexpr int kMaxDigits = 18; // stays below 2^63 with room for the rounding step

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

std::optional<std::int64_t> roundDecimal(const QString &text, int scale)
{
    const QString number = text.trimmed();
    qsizetype pos = 0;
    bool negative = false;
    // Only one leading sign is taken; a second sign reaches the loop below and the text is
    // refused.
    if (pos < number.size() && (number[pos] == QLatin1Char('+') || number[pos] == QLatin1Char('-')))
        negative = number[pos++] == QLatin1Char('-');

    QString whole;
    QString fraction;
    bool seenPoint = false;
    for (; pos < number.size(); ++pos) {
        const QChar c = number[pos];
        // A second point is not a digit, so it falls to the last branch and the text is refused.
        if (c == QLatin1Char('.') && !seenPoint)
            seenPoint = true;
        else if (isAsciiDigit(c))
            (seenPoint ? fraction : whole).append(c);
        else
            return std::nullopt;
    }
    // Text with no digits is refused, such as "", "+" or ".".
    if (whole.isEmpty() && fraction.isEmpty())
        return std::nullopt;

    // Move the point `scale` places right; what stays behind it decides the rounding.
    const QString kept = fraction.left(scale).leftJustified(scale, QLatin1Char('0'));
    const QString rest = fraction.mid(scale);
    QString digits = whole + kept;
    qsizetype leadingZeros = 0;
    while (leadingZeros < digits.size() && digits[leadingZeros] == QLatin1Char('0'))
        ++leadingZeros;
    // Leading zeros are stripped before the length check so they don't count; all zeros become
    // "0", e.g. "000.00" at scale 2.
    digits = leadingZeros == digits.size() ? QStringLiteral("0") : digits.mid(leadingZeros);
    if (digits.size() > kMaxDigits)
        return std::nullopt;

    std::int64_t value = digits.toLongLong();
    if (!rest.isEmpty()) {
        const QChar first = rest[0];
        const bool tail = std::any_of(rest.begin() + 1, rest.end(), [](QChar c) {
            return c != QLatin1Char('0');
        });
        // Halves go to even, e.g. at scale 0: "2.5" stays 2, "3.5" becomes 4, and "2.51" becomes 3
        // because a later digit is nonzero.
        if (first > QLatin1Char('5') || (first == QLatin1Char('5') && (tail || value % 2 != 0)))
            ++value;
    }
    return negative ? -value : value;
}

} // namespace tqm
