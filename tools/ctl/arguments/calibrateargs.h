// SPDX-License-Identifier: GPL-3.0-or-later
// What calibrate is asked to do: the channels with the temperature each is held at,
// the checks at a second temperature, how to read them and where the record goes.
// Filled by calibrate's part of the command line (calibrateoptions.cpp).
#pragma once

#include "line/clock.h"
#include "module/calibration.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tqm::ctl {

// A temperature a channel is held at: in degrees, or as the resistance of a decade
// box in place of its sensor, which the module's input type turns into degrees.
struct CalibrationPoint
{
    enum class Unit { Degrees, Ohms };

    Unit unit = Unit::Degrees;
    calibration::Thousandths value = 0;

    bool operator==(const CalibrationPoint &) const = default;
};

// By channel, 1 to 10.
using ChannelPoints = std::map<int, CalibrationPoint>;

// Points as they were given: channels named on their own, and `all` for the others.
struct PointSet
{
    ChannelPoints named;
    std::optional<CalibrationPoint> all;

    bool empty() const { return named.empty() && !all; }
    // Each channel's point: its own, else that of `all`.
    ChannelPoints resolved() const;
};

// Each channel's check points, in the order they are read.
using ChannelCheckPoints = std::map<int, std::vector<CalibrationPoint>>;

// Check points as they were given: a channel may have several, and so may `all`.
struct CheckPointSet
{
    ChannelCheckPoints named;
    std::vector<CalibrationPoint> all;

    // Each channel's points: its own, else those of `all`.
    ChannelCheckPoints resolved() const;
};

struct CalibrateArgs
{
    PointSet references;                      // --reference, --ohms
    std::optional<std::string> referenceFile; // more references, CH=DEGREES a line
    ChannelCheckPoints checks;                // --check, --check-ohms: read only
    int samples = 10;
    Micros interval{1'000'000};
    calibration::TrimLimits limits;     // --max-spread, --max-correction
    Micros stableWait{10 * 60'000'000}; // at most, for the readings to settle
    calibration::Thousandths tolerance = 200;
    bool dryRun = false;
    std::optional<std::string> recordPath;
    std::optional<std::string> certificatePath; // a PDF of the run's results
    std::string referenceId;
    std::optional<std::string> referenceDue; // YYYY-MM-DD
    std::string technician;
};

// The limits of what calibrate takes.
constexpr calibration::Thousandths kLowestReference = -200'000; // IEC 60751's range
constexpr calibration::Thousandths kHighestReference = 850'000;
constexpr calibration::Thousandths kHighestOhms = 10'000'000;
constexpr int kFewestSamples = 2; // one reading shows no noise
constexpr int kMostSamples = 1000;

// The lines of a reference file: "CH=DEGREES" each (CH 1 to 10 or all), blank lines
// and lines starting with '#' left out. Adds them to `references`, the command
// line's: a channel named in both, or `all` given in both, keeps the command line's,
// and `notes` says so; a channel named in either wins over `all` in either. Returns
// the faults, each with its line; nothing is added when there are any.
std::vector<std::string> readReferenceLines(const std::string &text,
                                            PointSet &references,
                                            std::vector<std::string> &notes);

} // namespace tqm::ctl
