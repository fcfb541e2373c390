// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/eventpump.h"
#include "serial/qtseriallibrary.h"
#include "serial/qttimebase.h"
#include "ui/module1.h"
#include "ui/qtplatform.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tqm7205/icon.png")));
    tqm::QtSerialLibrary library;
    tqm::SteadyTickSource ticks;
    tqm::QtEventPump pump;
    tqm::QSettingsStore settings;
    tqm::Module1 program(
        {library, ticks, pump, settings, [] { return std::make_unique<tqm::QtTimer>(); }, nullptr});
    program.Main();
    return app.exec();
}
