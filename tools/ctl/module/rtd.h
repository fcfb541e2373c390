// SPDX-License-Identifier: GPL-3.0-or-later
// Platinum resistance thermometers as IEC 60751 describes them: the Callendar–Van
// Dusen equation between a resistance and its temperature, for a PT100 (R0 = 100 ohm)
// or a PT1000 (R0 = 1000 ohm). calibrate turns a decade box's setting into the
// temperature it stands for.
#pragma once

#include <optional>

namespace tqm::ctl::rtd {

// The standard's coefficients; C applies below 0 degrees only.
constexpr double kA = 3.9083e-3;
constexpr double kB = -5.775e-7;
constexpr double kC = -4.183e-12;

// The range the standard gives the equation for.
constexpr double kMinDegrees = -200.0;
constexpr double kMaxDegrees = 850.0;

constexpr double kPt100R0 = 100.0;
constexpr double kPt1000R0 = 1000.0;

// R(t) = R0 (1 + A t + B t^2) from 0 degrees up,
// R(t) = R0 (1 + A t + B t^2 + C (t - 100) t^3) below.
double resistanceAt(double degrees, double r0);

// The temperature at which a sensor of `r0` has `ohms`; nothing outside the
// equation's range (-200 to 850 degrees, and half a tenth beyond, where a table's
// rounded resistances fall) or for a resistance that is no number.
std::optional<double> temperatureAt(double ohms, double r0);

} // namespace tqm::ctl::rtd
