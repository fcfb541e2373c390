// SPDX-License-Identifier: GPL-3.0-or-later
#include "consolestart.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTranslator>

namespace tqm {

namespace {

// Long name of the option, declared below with the value name en|zh, so the console accepts
// --language en.
const QString kLanguageOption = QStringLiteral("language");

QString usage()
{
    return QStringLiteral(R"(Usage: tqm7205-console [--language en|zh] [Qt options]

Configures and tests TQM7205 temperature transmitter modules: opens the module's
serial port, reads the ten temperatures, reads and writes the module's settings,
and shows every frame in a hex monitor.

Options:
  --language en|zh    the console's language: en for English, zh for Chinese.
                      Without it, Language= in the section [Config] of
                      tqm7205-console.conf, else English when the user's
                      locale asks for it (LANGUAGE, LANG en...), else Chinese
  -h, --help          show this text
  -V, --version       show the version

The options of the Qt toolkit are taken too, for example -platform offscreen.
)");
}

} // namespace

// Help is checked before version and both before any refusal, so "--help --language fr" still
// prints the help. For example "--language fr" parses, is set, and languageNamed gives nothing, so
// the result is Refuse with "--language takes en or zh, not 'fr'"; with no arguments the result
// stays Run with no language.
ConsoleStart readCommandLine(const QStringList &arguments, const QString &version)
{
    QCommandLineParser parser;
    // Qt's own options are single-dash words: -platform is one option, not six.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption showVersion(
        QStringList{QStringLiteral("V"), QStringLiteral("version")});
    const QCommandLineOption language(kLanguageOption, QString(), QStringLiteral("en|zh"));
    parser.addOptions({help, showVersion, language});

    ConsoleStart start;
    // The program's name first, as QCommandLineParser expects it.
    const bool parsed = parser.parse(QStringList{QStringLiteral("tqm7205-console")} + arguments);
    if (parser.isSet(help)) {
        start.action = ConsoleStart::Action::Help;
        start.message = usage();
    } else if (parser.isSet(showVersion)) {
        start.action = ConsoleStart::Action::Version;
        start.message = QStringLiteral("tqm7205-console ") + version + QLatin1Char('\n');
    } else if (!parsed && parser.unknownOptionNames().isEmpty()) {
        start.action = ConsoleStart::Action::Refuse; // --language without its value
        start.message = parser.errorText();
    } else if (parser.isSet(language)) {
        start.language = languageNamed(parser.value(language));
        if (!start.language) {
            start.action = ConsoleStart::Action::Refuse;
            start.message = QStringLiteral("--language takes en or zh, not '%1'")
                                .arg(parser.value(language));
        }
    }
    return start;
}

std::optional<ConsoleLanguage> languageNamed(const QString &name)
{
    // Keeps the part before the first '_' and then before the first '-': " zh_CN " gives "zh" and
    // "en-US" gives "en"; the case is ignored, so "EN" is English too.
    const QString language
        = name.trimmed().section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0);
    if (language.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0)
        return ConsoleLanguage::English;
    if (language.compare(QLatin1String("zh"), Qt::CaseInsensitive) == 0)
        return ConsoleLanguage::Chinese;
    return std::nullopt;
}

// An unrecognised stored setting does not decide; it falls through to the user's languages. The
// first of those that languageNamed recognises wins: {"de-DE", "en-US", "zh-CN"} gives English
// because "de" is skipped; an empty list gives Chinese.
ConsoleLanguage consoleLanguage(std::optional<ConsoleLanguage> option,
                                const std::optional<QString> &setting,
                                const QStringList &uiLanguages)
{
    if (option)
        return *option;
    if (setting) {
        if (const auto stored = languageNamed(*setting))
            return *stored;
    }
    for (const QString &language : uiLanguages) {
        if (const auto named = languageNamed(language))
            return *named;
    }
    return ConsoleLanguage::Chinese;
}

QStringList translationDirectories(const QString &programDirectory)
{
    return {programDirectory + QStringLiteral("/translations"),
            programDirectory + QStringLiteral("/../share/tqm7205/translations")};
}

// Stops at the first directory where loading succeeds and returns whether installing worked there,
// without trying later directories. The application holds the translator by pointer, so it must
// outlive its use.
bool installEnglish(QTranslator &translator, const QStringList &directories)
{
    for (const QString &directory : directories) {
        if (translator.load(QStringLiteral("tqm7205-console_en"), directory))
            return QCoreApplication::installTranslator(&translator);
    }
    return false;
}

} // namespace tqm
