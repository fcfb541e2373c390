// SPDX-License-Identifier: GPL-3.0-or-later
#include "module/rtd.h"

#include <cmath>

namespace tqm::ctl::rtd {

namespace {

// Newton's steps below 0 degrees end when a step moves less than this; a decade box
// is set to 0.01 ohm, about 0.03 degrees of a PT100, so this is far below anything
// a user can give.
constexpr double kSettledDegrees = 1e-9;
constexpr int kMaxSteps = 50;
// Tables give resistances to 0.01 ohm, so that the table's -200 degrees (18.52 ohm)
// lies a little below the equation's end: the range's ends take half of the module's
// tenth beyond them.
constexpr double kRangeMargin = 0.05;
// Beyond 850 degrees the ratio R/R0 is 3.9; the quadratic has a root up to 7.6.
constexpr double kMaxRatio = 5.0;

// The quadratic's root, exact from 0 degrees up and the first guess below.
double quadraticRoot(double ratio)
{
    return (-kA + std::sqrt(kA * kA - 4 * kB * (1 - ratio))) / (2 * kB);
}

double slopeAt(double degrees, double r0)
{
    if (degrees >= 0)
        return r0 * (kA + 2 * kB * degrees);
    return r0 * (kA + 2 * kB * degrees + kC * (4 * degrees - 300) * degrees * degrees);
}

} // namespace

double resistanceAt(double degrees, double r0)
{
    const double polynomial = 1 + kA * degrees + kB * degrees * degrees;
    if (degrees >= 0)
        return r0 * polynomial;
    return r0 * (polynomial + kC * (degrees - 100) * degrees * degrees * degrees);
}

std::optional<double> temperatureAt(double ohms, double r0)
{
    if (!(r0 > 0) || !(ohms > 0) || !(ohms / r0 <= kMaxRatio))
        return std::nullopt;
    double degrees = quadraticRoot(ohms / r0);
    for (int step = 0; ohms < r0 && step < kMaxSteps; ++step) {
        const double change = (resistanceAt(degrees, r0) - ohms) / slopeAt(degrees, r0);
        degrees -= change;
        if (std::abs(change) < kSettledDegrees)
            break;
    }
    if (degrees < kMinDegrees - kRangeMargin || degrees > kMaxDegrees + kRangeMargin)
        return std::nullopt;
    return degrees;
}

} // namespace tqm::ctl::rtd
