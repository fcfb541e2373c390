// SPDX-License-Identifier: GPL-3.0-or-later
// The °C axis's range and ticks: ticks at round steps (1, 2 or 5 times a power of
// ten), a fitted end at a tick beyond the readings, and an end the user chose kept
// as chosen.
#pragma once

#include <optional>

namespace tqm::trend {

// The ends of the °C axis a user fixed (--ymin, --ymax); a free end is fitted.
struct CelsiusBounds
{
    std::optional<double> low;
    std::optional<double> high;
};

struct CelsiusScale
{
    double low = 0;
    double high = 1;
    double step = 1;  // between two ticks, from 0
    int decimals = 0; // of a tick's label
};

// The ticks of a range already chosen: a round step that gives at most `maxTicks`.
CelsiusScale ticksOf(double low, double high, int maxTicks);

// The axis for readings from `lowest` to `highest` (none: nothing read), with the
// ends in `bounds` kept.
CelsiusScale fitCelsius(std::optional<double> lowest,
                        std::optional<double> highest,
                        const CelsiusBounds &bounds,
                        int maxTicks);

} // namespace tqm::trend
