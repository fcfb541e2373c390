// SPDX-License-Identifier: GPL-3.0-or-later
#include "module/calibration.h"

#include "module/settings.h"

#include "protocol/valuerules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tqm::ctl::calibration {

namespace {

// The register holds tenths in two's complement: 0xFFF6 is -10, that is -1.0 degree.
std::int16_t tenthsOf(std::uint16_t value)
{
    return static_cast<std::int16_t>(value);
}

std::string degreesText(long long tenths)
{
    return rules::tenthsText(static_cast<int>(tenths));
}

// The offset stands for the sensor's own error, which it would have to undo.
std::string outOfRange(long long newOffset)
{
    // The magnitude is rounded to whole degrees, halves up: 135 tenths gives (135 + 5) / 10 = 14
    // degrees.
    const long long magnitude = newOffset < 0 ? -newOffset : newOffset;
    return "the offset would be " + degreesText(newOffset) + ", outside the module's "
           + degreesText(kMinOffsetTenths) + " to " + degreesText(kMaxOffsetTenths)
           + ": a wrong input type or a wiring fault is likelier than a real error of "
           + std::to_string((magnitude + 5) / 10) + " degrees";
}

} // namespace

// The sign, the whole part and the fraction are split, and the fraction is padded to three digits.
// "-0.5" becomes whole "0" and fraction "500", so -500. "20" gets fraction "0", hence "000". "3."
// leaves an empty fraction and is refused, as are four or more decimals.
std::optional<Thousandths> parseThousandths(std::string_view text, Thousandths low, Thousandths high)
{
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view magnitude = negative ? text.substr(1) : text;
    const std::size_t point = magnitude.find('.');
    const std::string_view whole = magnitude.substr(0, point);
    std::string fraction(point == std::string_view::npos ? "0" : magnitude.substr(point + 1));
    if (fraction.empty() || fraction.size() > 3)
        return std::nullopt;
    fraction.resize(3, '0');
    // Capping the whole part at 10^9 keeps units * 1000 + 999 far inside long long.
    constexpr long long kMostWhole = 1'000'000'000;
    const auto units = rules::wholeNumber(whole, 0, kMostWhole);
    const auto thousandths = rules::wholeNumber(fraction, 0, 999);
    if (!units || !thousandths)
        return std::nullopt;
    const long long value = (negative ? -1 : 1) * (*units * 1000 + *thousandths);
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

std::string thousandthsText(Thousandths value)
{
    const Thousandths magnitude = value < 0 ? -value : value;
    char fraction[4];
    // The fraction always gets three digits, and one trailing zero is then dropped: 20000 prints
    // "20.000" and becomes "20.00", while 20049 stays "20.049".
    std::snprintf(fraction, sizeof fraction, "%03lld", magnitude % 1000);
    std::string text = (value < 0 ? "-" : "") + std::to_string(magnitude / 1000) + '.' + fraction;
    if (text.back() == '0')
        text.pop_back();
    return text;
}

// C++ division truncates toward zero, so a negative remainder is moved into [0, denominator) by
// flooring the quotient. For -7 / 2, q is -3 and r is -1; this becomes q -4, r 1, and twice equals
// the denominator with q even, so the result stays -4. For 5 / 2 the result is 2.
long long roundedQuotient(long long numerator, long long denominator)
{
    long long quotient = numerator / denominator;
    long long remainder = numerator % denominator; // takes the numerator's sign
    if (remainder < 0) {
        remainder += denominator;
        --quotient;
    }
    const long long twice = 2 * remainder;
    if (twice > denominator || (twice == denominator && quotient % 2 != 0))
        ++quotient;
    return quotient;
}

double ExactError::degrees() const
{
    return static_cast<double>(numerator) / static_cast<double>(denominator) / 1000.0;
}

bool ExactError::beyond(Thousandths tolerance) const
{
    const long long magnitude = numerator < 0 ? -numerator : numerator;
    // The comparison cross-multiplies instead of dividing: with 3 readings and an error of exactly
    // 0.2, numerator 600 is not beyond 200 * 3 = 600. This relies on a positive denominator, as
    // Readings::error gives.
    return magnitude > tolerance * denominator;
}

// Cross-multiplication without reducing, so the denominators grow as products.
ExactError ExactError::operator-(const ExactError &other) const
{
    return {numerator * other.denominator - other.numerator * denominator,
            denominator * other.denominator};
}

std::string errorText(const ExactError &error, Thousandths tolerance)
{
    // The sign is taken from both parts, so a negative denominator is handled as well.
    const bool negative = (error.numerator < 0) != (error.denominator < 0);
    const long long numerator = std::llabs(error.numerator);
    const long long denominator = std::llabs(error.denominator);
    // This rounds to hundredths, given in thousandths: 10 * round(numerator / (10 * denominator)).
    // An error of 201 rounds to 200, which would not show it beyond a tolerance of 200. The next
    // line then takes the ceiling, 201, and the text is "+0.201".
    Thousandths magnitude = 10 * roundedQuotient(numerator, 10 * denominator);
    if (magnitude <= tolerance && numerator > tolerance * denominator)
        magnitude = (numerator + denominator - 1) / denominator;
    // Zero is printed without a sign, "0.00".
    if (magnitude == 0)
        return thousandthsText(0);
    return (negative ? "-" : "+") + thousandthsText(magnitude);
}

void Readings::add(std::uint16_t value)
{
    m_values.push_back(value);
}

bool Readings::inError() const
{
    return std::any_of(m_values.begin(), m_values.end(), isTemperatureError);
}

int Readings::spreadTenths() const
{
    if (m_values.empty())
        return 0;
    // Values are compared as signed tenths, not raw registers. Otherwise a negative reading such
    // as 0xFFF6 would count as the highest.
    const auto [low, high] = std::minmax_element(m_values.begin(),
                                                 m_values.end(),
                                                 [](std::uint16_t a, std::uint16_t b) {
                                                     return tenthsOf(a) < tenthsOf(b);
                                                 });
    return tenthsOf(*high) - tenthsOf(*low);
}

long long Readings::sumTenths() const
{
    long long sum = 0;
    for (const std::uint16_t value : m_values)
        sum += tenthsOf(value);
    return sum;
}

double Readings::meanDegrees() const
{
    return m_values.empty() ? 0.0 : static_cast<double>(sumTenths()) / (10.0 * count());
}

double Readings::standardDeviationDegrees() const
{
    const long long n = count();
    if (n < 2)
        return 0.0;
    // n·Σx² − (Σx)², exact in whole tenths, is never negative.
    long long sumOfSquares = 0;
    for (const std::uint16_t value : m_values)
        sumOfSquares += static_cast<long long>(tenthsOf(value)) * tenthsOf(value);
    const long long sum = sumTenths();
    // This is n·Σx² − (Σx)². For readings 200, 201 and 202 it gives 3 · 121205 − 603² = 6; divided
    // by 3 · 2 that is 1, so the square root is 1 tenth, or 0.1 degree.
    const long long scatter = n * sumOfSquares - sum * sum;
    return std::sqrt(static_cast<double>(scatter) / static_cast<double>(n * (n - 1))) / 10.0;
}

double Readings::errorDegrees(Thousandths reference) const
{
    return meanDegrees() - static_cast<double>(reference) / 1000.0;
}

ExactError Readings::error(Thousandths reference) const
{
    // The count is floored at 1 so no readings never gives a zero denominator. Readings 200 and
    // 202 against 20.000 give (100 · 402 − 20000 · 2) / 2 = 200 / 2 thousandths, that is +0.1
    // degree.
    const long long samples = std::max(count(), 1);
    return {kThousandthsPerTenth * sumTenths() - reference * samples, samples};
}

bool isRefused(Verdict verdict)
{
    // Every verdict other than Adjust and Keep is a refusal.
    return verdict != Verdict::Adjust && verdict != Verdict::Keep;
}

Trim planTrim(const Readings &asFound,
              Thousandths reference,
              int oldOffsetTenths,
              bool enabled,
              const TrimLimits &limits)
{
    Trim trim;
    trim.oldOffsetTenths = oldOffsetTenths;
    trim.newOffsetTenths = oldOffsetTenths;
    // A disabled channel is refused before its readings are looked at, and its new offset stays
    // the old one.
    if (!enabled) {
        trim.verdict = Verdict::Disabled;
        trim.reason = "the channel is disabled";
        return trim;
    }
    // A channel with no readings at all is refused the same way as one that reads error.
    if (asFound.count() == 0 || asFound.inError()) {
        trim.verdict = Verdict::InError;
        trim.reason = "the channel reads error: an open circuit or a missing sensor";
        return trim;
    }
    // new = old + (reference - mean), in tenths: (reference n - 100 sum) / (100 n).
    const long long samples = asFound.count();
    // Take reference 20.150 with readings 200 and 200 (sum 400, n 2). The quotient is (40300 −
    // 40000) / 200 = 1.5, which rounds to even 2, so the new offset is the old one plus 2.
    trim.newOffsetTenths = oldOffsetTenths
                           + roundedQuotient(reference * samples
                                                 - kThousandthsPerTenth * asFound.sumTenths(),
                                             kThousandthsPerTenth * samples);
    const long long correction = trim.newOffsetTenths - oldOffsetTenths;
    // The checks run in order: spread, then range, then size of change. A channel that fails
    // several gets only the first verdict and reason.
    if (asFound.spreadTenths() > limits.maxSpreadTenths) {
        trim.verdict = Verdict::Unstable;
        trim.reason = "unstable, the readings spread over " + degreesText(asFound.spreadTenths())
                      + " degrees, more than " + degreesText(limits.maxSpreadTenths);
    } else if (trim.newOffsetTenths < kMinOffsetTenths || trim.newOffsetTenths > kMaxOffsetTenths) {
        trim.verdict = Verdict::OutOfRange;
        trim.reason = outOfRange(trim.newOffsetTenths);
    } else if (std::llabs(correction) > limits.maxCorrectionTenths) {
        trim.verdict = Verdict::TooLarge;
        trim.reason = "the offset would change by " + degreesText(correction) + ", more than "
                      + degreesText(limits.maxCorrectionTenths)
                      + " (--max-correction): is the sensor at the reference?";
    } else {
        // Keep applies when rounding leaves the offset where it was, so nothing needs writing.
        trim.verdict = trim.newOffsetTenths == oldOffsetTenths ? Verdict::Keep : Verdict::Adjust;
    }
    return trim;
}

} // namespace tqm::ctl::calibration
