// SPDX-License-Identifier: GPL-3.0-or-later
#include "trend/celsiusaxis.h"

#include <algorithm>
#include <cmath>

namespace tqm::trend {

namespace {

// A hundredth is finer than the module reads: no closer ticks.
constexpr int kFinestDecade = -2;
// A flat line, or an end fixed beyond the readings, gets a span of its own.
constexpr double kFlatSpan = 1.0;
// The readings keep off the plot's edges by a twentieth of their span.
constexpr double kMargin = 0.05;

double roundStep(double span, int maxTicks)
{
    const double rough = span / std::max(1, maxTicks - 1);
    if (!std::isfinite(rough) || rough <= 0)
        return std::pow(10.0, kFinestDecade);
    for (int exponent = kFinestDecade;; ++exponent) {
        const double decade = std::pow(10.0, exponent);
        for (const double multiple : {1.0, 2.0, 5.0}) {
            if (multiple * decade >= rough)
                return multiple * decade;
        }
    }
}

int decimalsOf(double step)
{
    return step >= 1 ? 0 : step >= 0.1 ? 1 : 2;
}

} // namespace

CelsiusScale ticksOf(double low, double high, int maxTicks)
{
    const double step = roundStep(high - low, maxTicks);
    return {low, high, step, decimalsOf(step)};
}

CelsiusScale fitCelsius(std::optional<double> lowest,
                        std::optional<double> highest,
                        const CelsiusBounds &bounds,
                        int maxTicks)
{
    double low = 0;
    double high = kFlatSpan;
    if (lowest && highest) {
        const double margin = *highest > *lowest ? (*highest - *lowest) * kMargin : kFlatSpan / 2;
        low = *lowest - margin;
        high = *highest + margin;
    }
    low = bounds.low.value_or(low);
    high = bounds.high.value_or(high);
    if (high <= low) { // the readings lie beyond the end fixed
        if (bounds.low)
            high = low + kFlatSpan;
        else
            low = high - kFlatSpan;
    }
    // A free end goes out to the tick beyond it; the step is chosen again for the
    // wider span until it stays.
    double step = roundStep(high - low, maxTicks);
    const auto rounded = [&](double by) {
        CelsiusScale scale{bounds.low ? low : std::floor(low / by) * by,
                           bounds.high ? high : std::ceil(high / by) * by,
                           by,
                           decimalsOf(by)};
        if (scale.high <= scale.low)
            scale.high = scale.low + by;
        return scale;
    };
    for (int round = 0; round < 3; ++round) {
        const CelsiusScale scale = rounded(step);
        const double wider = roundStep(scale.high - scale.low, maxTicks);
        if (wider == step)
            break;
        step = wider;
    }
    return rounded(step);
}

} // namespace tqm::trend
