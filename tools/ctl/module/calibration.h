// SPDX-License-Identifier: GPL-3.0-or-later
// The arithmetic of a one-point trim: a channel read several times against a
// reference, and the offset that makes it read the reference. The readings include
// the offset the module holds, so the new offset is the old one plus what the mean
// lacks; nothing is worked out from a reading alone. Exact in whole numbers: the
// module counts in tenths, references come to thousandths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tqm::ctl::calibration {

// Thousandths of a degree (references, tolerances) or of an ohm (a decade box).
using Thousandths = long long;

// "20", "-0.5", "138.506": at most three decimals, digits on both sides of a point;
// nothing outside `low` … `high`.
std::optional<Thousandths> parseThousandths(std::string_view text,
                                            Thousandths low,
                                            Thousandths high);
// 20000 as "20.00", 20049 as "20.049", -500 as "-0.50": two decimals, or three where
// the third is not 0.
std::string thousandthsText(Thousandths value);

// A reading's tenths are worth 100 thousandths.
constexpr Thousandths kThousandthsPerTenth = 100;
// The module counts in tenths of a degree: the finest step it reads or offsets by.
constexpr Thousandths kResolution = kThousandthsPerTenth;

// The range of an offset as the console offers it ("-12.8~12.7"): one byte of tenths.
constexpr int kMinOffsetTenths = -128;
constexpr int kMaxOffsetTenths = 127;

// numerator / denominator rounded to a whole number, halves to even; denominator > 0.
long long roundedQuotient(long long numerator, long long denominator);

// A mean's error in thousandths of a degree, exact: numerator / denominator, the
// denominator the number of readings (or a product of such). Compared with a
// tolerance without rounding, so that 0.2 off is within a tolerance of 0.2.
struct ExactError
{
    long long numerator = 0;
    long long denominator = 1;

    double degrees() const;
    // |error| > tolerance
    bool beyond(Thousandths tolerance) const;
    ExactError operator-(const ExactError &other) const;
};

// An error in degrees with its sign, "+0.35", "-0.20", "0.00": to the hundredth, or to
// the thousandth, away from zero, where the hundredth would not show it beyond
// `tolerance` ("+0.201" beyond 0.20, not "+0.20").
std::string errorText(const ExactError &error, Thousandths tolerance);

// One channel's temperature registers over several requests.
class Readings
{
public:
    void add(std::uint16_t value);

    int count() const { return static_cast<int>(m_values.size()); }
    const std::vector<std::uint16_t> &values() const { return m_values; }
    // Any reading in error (F800): an open circuit, a disabled channel.
    bool inError() const;
    // Highest less lowest, in tenths; 0 without readings.
    int spreadTenths() const;
    long long sumTenths() const;
    // The mean in degrees; only for readings without an error.
    double meanDegrees() const;
    // The experimental standard deviation of the readings (n - 1), in degrees: the
    // scatter a lab's uncertainty budget takes; 0 for fewer than two readings. Only for
    // readings without an error.
    double standardDeviationDegrees() const;
    // mean - reference, in degrees: what the channel reads too much.
    double errorDegrees(Thousandths reference) const;
    ExactError error(Thousandths reference) const;

private:
    std::vector<std::uint16_t> m_values;
};

enum class Verdict {
    Adjust,     // write the new offset
    Keep,       // the offset in the module is already the one worked out
    Disabled,   // refused: the channel is switched off
    InError,    // refused: a reading was in error
    Unstable,   // refused: the readings spread further than allowed
    OutOfRange, // refused: the offset would leave the module's range
    TooLarge,   // refused: the offset would change by more than allowed
};

struct Trim
{
    Verdict verdict = Verdict::InError;
    int oldOffsetTenths = 0;
    long long newOffsetTenths = 0; // worked out even when refused, for the record
    std::string reason;            // why a refused channel is left alone
};

bool isRefused(Verdict verdict);

// What a trim takes, in tenths of a degree.
struct TrimLimits
{
    int maxSpreadTenths = 3;      // the widest spread of readings that counts as stable
    int maxCorrectionTenths = 20; // the largest change of an offset
};

// The trim of one channel: its old offset, the mean of `asFound` and the reference.
Trim planTrim(const Readings &asFound,
              Thousandths reference,
              int oldOffsetTenths,
              bool enabled,
              const TrimLimits &limits);

} // namespace tqm::ctl::calibration
