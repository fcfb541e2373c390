// SPDX-License-Identifier: GPL-3.0-or-later
// tqm7205-plot's window: the trend window on a log that is done, or with --follow on
// one still being written.
#pragma once

#include "logselection.h"
#include "plotrequest.h"

#include "trend/trendwindow.h"

#include <QTimeZone>

#include <memory>
#include <optional>
#include <ostream>

namespace tqm::plot {

struct OpenedWindow
{
    std::unique_ptr<trend::TrendWindow> window; // null on failure
    std::optional<Failure> failure;
};

// The log of `request` read (or, with --follow, its last stretch), and a window on it
// that is not shown yet.
OpenedWindow openWindow(const PlotRequest &request, const QTimeZone &zone);

// The window of `request` until it is closed; the exit status.
int runWindow(const PlotRequest &request, std::ostream &err, const QTimeZone &zone);

} // namespace tqm::plot
