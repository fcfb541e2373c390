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

QtMessageHandler qtsOwnHandler = nullptr;

// Qt warns at every start where XDG_RUNTIME_DIR is unset (a cron job, su, ssh without
// a login session), though it then makes the folder it needs itself: a word on every
// picture's stderr that a script takes for a fault. Every other message goes on.
void withoutRuntimeDirWarning(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg
        && text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    qtsOwnHandler(type, context, text);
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
    qtsOwnHandler = qInstallMessageHandler(withoutRuntimeDirWarning);
    QApplication app(argc, argv);
    try {
        return tqm::plot::runParsed(parsed, std::cout, std::cerr, zone);
    } catch (const std::exception &error) {
        std::cerr << "tqm7205-plot: internal error: " << error.what() << '\n';
    }
    return int(PlotExit::Internal);
}
