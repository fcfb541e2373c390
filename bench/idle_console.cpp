// SPDX-License-Identifier: GPL-3.0-or-later
// The console as an engineer leaves it: the real main window, the real serial
// library, the port open and nothing arriving. bench_idle_console COMn SECONDS
// [reading|trend] prints "open" once the port is open, then idles until SECONDS have
// passed; with "reading" it reads continuously every second meanwhile, with "trend"
// also with the trend window open.
#include "protocol/continuousreading.h"
#include "scan/eventpump.h"
#include "serial/ccomm.h"
#include "serial/qtseriallibrary.h"
#include "serial/qttimebase.h"
#include "ui/frmmain.h"
#include "ui/qtplatform.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString mode = argc == 4 ? QString::fromLatin1(argv[3]) : QString();
    if (argc < 3 || argc > 4 || !(mode.isEmpty() || mode == "reading" || mode == "trend")) {
        QTextStream(stderr) << "usage: bench_idle_console COMn SECONDS [reading|trend]\n";
        return 2;
    }
    QTemporaryDir store;
    tqm::QSettingsStore settings(store.filePath(QStringLiteral("console.conf")));
    tqm::QtSerialLibrary library;
    tqm::SteadyTickSource ticks;
    tqm::QtEventPump pump;
    tqm::SystemWallClock wall;
    tqm::frmMain window({library,
                         ticks,
                         wall,
                         pump,
                         settings,
                         [] { return std::make_unique<tqm::QtTimer>(); },
                         nullptr});
    window.show();
    tqm::ConsoleFields &fields = window.fields();
    const int entry = fields.listItems(tqm::ListField::ComboPort)
                          .indexOf(QString::fromLatin1(argv[1]));
    fields.setListIndex(tqm::ListField::ComboPort, entry);
    fields.setListIndex(tqm::ListField::Combt, 5); // 9600
    window.controller().OpenPortClicked();
    if (!window.controller().comm()->PortOpen()) {
        QTextStream(stderr) << "cannot open " << argv[1] << '\n';
        return 1;
    }
    int readings = 0;
    int failed = 0;
    const tqm::Subscription counting = window.controller().reading()->ReadingTaken.subscribe(
        [&](const tqm::Reading &reading) {
            ++readings;
            failed += reading.ok() ? 0 : 1;
        });
    if (!mode.isEmpty()) {
        window.findChild<QPushButton *>(QStringLiteral("cmdReading"))->click(); // every 1 s
        if (mode == "trend")
            window.findChild<QPushButton *>(QStringLiteral("cmdTrend"))->click();
    }
    QTextStream(stdout) << "open" << Qt::endl;
    QTimer::singleShot(QString::fromLatin1(argv[2]).toInt() * 1000, &app, &QApplication::quit);
    const int status = app.exec();
    if (!mode.isEmpty())
        QTextStream(stdout) << "readings " << readings << ", failed " << failed << Qt::endl;
    return status;
}
