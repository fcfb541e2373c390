// SPDX-License-Identifier: GPL-3.0-or-later
// tqm7205-plot's command line, read by CLI11 into what to plot.
#pragma once

#include "trend/trendpicture.h"

#include <QSize>
#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tqm::plot {

enum class PlotExit : int {
    Plotted = 0,
    Internal = 1,
    Usage = 2,     // bad arguments; nothing was read or written
    NotALog = 3,   // the file is not a CSV log of tqm7205ctl
    NoRows = 4,    // no rows, or none of the station or times asked for
    NoDisplay = 5, // a window asked for where there is no display
    FileError = 10 // the log cannot be read, or the picture cannot be written
};

using trend::PictureFormat;

struct PlotRequest
{
    std::string logPath;
    std::string picturePath;
    PictureFormat format = PictureFormat::Png;
    std::vector<int> channels; // 1 to 10, ascending
    std::optional<int> station;
    std::optional<std::int64_t> fromMs;
    std::optional<std::int64_t> toMs;
    QSize size{1200, 700};
    std::vector<trend::LimitLine> limits; // in the order given
    trend::CelsiusBounds celsius;         // --ymin, --ymax
    // Without a picture, a window; with `follow`, one that shows the last `windowMs`
    // of a log still being written.
    bool follow = false;
    std::int64_t windowMs = 10 * 60'000;
    bool isWindow() const { return picturePath.empty(); }
};

struct ParsedRequest
{
    enum class Action { Plot, Window, Help, Version, Refuse } action = Action::Refuse;
    PlotRequest request;
    std::string error; // with Refuse
};

// PNG or SVG, by the ending of the picture's name.
std::optional<PictureFormat> pictureFormatOf(const std::string &path);

// `zone` reads --from and --to that name no offset from UTC.
ParsedRequest parseRequest(const std::vector<std::string> &arguments, const QTimeZone &zone);

std::string helpText();

} // namespace tqm::plot
