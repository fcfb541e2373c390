// SPDX-License-Identifier: GPL-3.0-or-later
// What the console's command line asks for, read before any window exists (--help
// and --version need no display), and the language the console speaks.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QTranslator;

namespace tqm {

// Chinese is the console's own: its texts are written in it. English comes from the
// translation built from tqm7205-console_en.ts.
enum class ConsoleLanguage { Chinese, English };

struct ConsoleStart
{
    enum class Action { Run, Help, Version, Refuse };
    Action action = Action::Run;
    QString message;                         // the help, the version or why it is refused
    std::optional<ConsoleLanguage> language; // --language
};

// `arguments` without the program's name. The toolkit's own options (-platform
// offscreen, -style fusion) are left to it.
ConsoleStart readCommandLine(const QStringList &arguments, const QString &version);

// "en", "en_US", "zh", "zh_CN" …; nothing for any other.
std::optional<ConsoleLanguage> languageNamed(const QString &name);

// The option wins, then the stored setting, then the user's languages in their order
// (QLocale's uiLanguages: LANGUAGE, LC_ALL, LC_MESSAGES, LANG): English when English
// comes before Chinese among them. Chinese otherwise.
ConsoleLanguage consoleLanguage(std::optional<ConsoleLanguage> option,
                                const std::optional<QString> &setting,
                                const QStringList &uiLanguages);

// Where the console's translations are: beside the program in the build tree, and in
// ../share/tqm7205/translations from it when installed.
QStringList translationDirectories(const QString &programDirectory);

// Loads the English texts into `translator` from the first of `directories` that has
// them and installs it; false when none has.
bool installEnglish(QTranslator &translator, const QStringList &directories);

} // namespace tqm
