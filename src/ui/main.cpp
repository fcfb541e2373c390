#include "scan/eventpump.h"
#include "serial/qtseriallibrary.h"
#include "serial/qttimebase.h"
#include "ui/frmmain.h"
#include "ui/qtplatform.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    tqm::QtSerialLibrary library;
    tqm::SteadyTickSource ticks;
    tqm::QtEventPump pump;
    tqm::QSettingsStore settings;
    tqm::frmMain window(
        {library, ticks, pump, settings, [] { return std::make_unique<tqm::QtTimer>(); }, nullptr});
    window.show();
    return app.exec();
}
