// SPDX-License-Identifier: GPL-3.0-or-later
#include "plotwindow.h"

#include "followedlog.h"
#include "staticlog.h"

#include <QApplication>

namespace tqm::plot {

namespace {

trend::TrendSettings settingsOf(const PlotRequest &request, const QTimeZone &zone)
{
    // Only the parts of the request that the trend window draws with are copied; the row source
    // gets the whole request on its own.
    trend::TrendSettings settings;
    settings.channels = request.channels;
    settings.pictureSize = request.size;
    settings.zone = zone;
    settings.limits = request.limits;
    settings.celsius = request.celsius;
    return settings;
}

} // namespace

OpenedWindow openWindow(const PlotRequest &request, const QTimeZone &zone)
{
    std::unique_ptr<trend::RowSource> source;
    std::optional<Failure> failure;
    QString note;
    // --follow reads through a FollowedLog. A finished log reads through a StaticLog, whose notes
    // are joined in their order with "; ", so notes a and b give "a; b".
    if (request.follow) {
        auto followed = std::make_unique<FollowedLog>(request, zone);
        failure = followed->open();
        source = std::move(followed);
    } else {
        auto log = std::make_unique<StaticLog>(request, zone);
        failure = log->open();
        for (const std::string &line : log->notes())
            note += (note.isEmpty() ? "" : "; ") + QString::fromStdString(line);
        source = std::move(log);
    }
    // If opening fails, no window is made, and the caller gets only the failure.
    if (failure)
        return {nullptr, std::move(failure)};
    auto window = std::make_unique<trend::TrendWindow>(std::move(source), settingsOf(request, zone));
    window->setWindowTitle(QStringLiteral("%1 – tqm7205-plot").arg(fileNameOf(request.logPath)));
    window->resize(request.size);
    if (!note.isEmpty()) // else the note its source made, which the window shows
        window->showNote(note);
    return {std::move(window), std::nullopt};
}

int runWindow(const PlotRequest &request, std::ostream &err, const QTimeZone &zone)
{
    const OpenedWindow opened = openWindow(request, zone);
    if (opened.failure) {
        // The failure's message goes to err and its code becomes the exit status, and no window is
        // shown.
        err << "tqm7205-plot: " << opened.failure->message << '\n';
        return int(opened.failure->code);
    }
    opened.window->show();
    // exec runs the event loop until it quits; any status from it other than 0 becomes exit 1,
    // Internal.
    return QApplication::exec() == 0 ? int(PlotExit::Plotted) : int(PlotExit::Internal);
}

} // namespace tqm::plot
