// SPDX-License-Identifier: GPL-3.0-or-later
// tqm7205-plot: a picture of a CSV log of tqm7205ctl. See docs/tqm7205-plot.md.
#include "plotcommand.h"
#include "plotrequest.h"

#include <QApplication>

#include <iostream>

int main(int argc, char **argv)
{
    // The chart needs a GUI application, never a display: the picture goes to a file.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        return tqm::plot::runPlot(arguments, std::cout, std::cerr, QTimeZone::systemTimeZone());
    } catch (const std::exception &error) {
        std::cerr << "tqm7205-plot: internal error: " << error.what() << '\n';
    }
    return int(tqm::plot::PlotExit::Internal);
}
