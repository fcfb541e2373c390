// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/eventpump.h"
#include "serial/qtseriallibrary.h"
#include "serial/qttimebase.h"
#include "ui/consolestart.h"
#include "ui/module1.h"
#include "ui/qtplatform.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

#include <iostream>

namespace {

// Skips argv[0], the program's own name, so three entries in argv give two arguments, each decoded
// in the local 8-bit encoding.
QStringList argumentsOf(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// --help and --version: printed and done, before the window system is touched.
int answerWithoutWindow(const tqm::ConsoleStart &start)
{
    // Reached for any action but Run: a refusal goes to stderr with the program's name and a hint,
    // and exits with 2; anything else goes to stdout and exits with 0.
    const bool refused = start.action == tqm::ConsoleStart::Action::Refuse;
    std::ostream &out = refused ? std::cerr : std::cout;
    if (refused)
        out << "tqm7205-console: ";
    out << start.message.toLocal8Bit().constData();
    if (refused)
        out << "\nTry 'tqm7205-console --help'.\n";
    out.flush();
    // A failed write or flush, such as to a closed stream, turns either outcome into status 1.
    if (!out)
        return 1;
    return refused ? 2 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    const tqm::ConsoleStart start = tqm::readCommandLine(argumentsOf(argc, argv),
                                                         QStringLiteral(TQM_CONSOLE_VERSION));
    if (start.action != tqm::ConsoleStart::Action::Run)
        return answerWithoutWindow(start);

    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tqm7205/icon.png")));
    tqm::QSettingsStore settings;
    QTranslator english;
    // The choice is made from three sources: the command line's language, the stored
    // Config/Language setting, and the system's UI languages.
    const auto language = tqm::consoleLanguage(start.language,
                                               settings.value(QStringLiteral("Config"),
                                                              QStringLiteral("Language")),
                                               QLocale::system().uiLanguages());
    // A failed install only warns: the console goes on with the Chinese source texts. `english`
    // lives until main returns, for as long as the event loop runs.
    if (language == tqm::ConsoleLanguage::English
        && !tqm::installEnglish(english,
                                tqm::translationDirectories(QApplication::applicationDirPath())))
        std::cerr << "tqm7205-console: the English texts are not installed; the console "
                     "speaks Chinese\n";
    // These are declared before `program`, so they are destroyed after it.
    tqm::QtSerialLibrary library;
    tqm::SteadyTickSource ticks;
    tqm::SystemWallClock wall;
    tqm::QtEventPump pump;
    // The factory gives a new QtTimer each time it is called; the splash takes one.
    tqm::Module1 program({library,
                          ticks,
                          wall,
                          pump,
                          settings,
                          [] { return std::make_unique<tqm::QtTimer>(); },
                          nullptr});
    // Main only shows the splash. The exit status is whatever exec returns once the loop ends.
    program.Main();
    return app.exec();
}
