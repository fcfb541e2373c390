// SPDX-License-Identifier: GPL-3.0-or-later
// tqm7205-plot: a picture of a CSV log of tqm7205ctl, or a window on it. See
// docs/tqm7205-plot.md.
#include "plotcommand.h"
#include "plotrequest.h"

#include <QApplication>

#include <iostream>

namespace {

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
           || !qEnvironmentVariableIsEmpty("DISPLAY")
           || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char **argv)
{
    using tqm::plot::ParsedRequest;
    using tqm::plot::PlotExit;
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const ParsedRequest parsed = tqm::plot::parseRequest({argv + 1, argv + argc}, zone);
    if (parsed.action == ParsedRequest::Action::Window) {
        // Without a display Qt would end the program before a word could be said.
        if (!hasDisplay()) {
            std::cerr << "tqm7205-plot: no display to open a window on; give -o PICTURE.png "
                         "to write a picture instead\n";
            return int(PlotExit::NoDisplay);
        }
    } else {
        // A picture needs a GUI application, never a display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    try {
        return tqm::plot::runParsed(parsed, std::cout, std::cerr, zone);
    } catch (const std::exception &error) {
        std::cerr << "tqm7205-plot: internal error: " << error.what() << '\n';
    }
    return int(PlotExit::Internal);
}
