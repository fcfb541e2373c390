// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the main window, as an engineer sees it after a few requests, to a PNG
// file: tqm7205-screenshot [--language en|zh] FILE. Runs on any Qt platform,
// offscreen included.
#include "protocol/consolefields.h"
#include "scan/eventpump.h"
#include "serial/qttimebase.h"
#include "serial/seriallibrary.h"
#include "ui/consolestart.h"
#include "ui/frmmain.h"
#include "ui/qtplatform.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTranslator>

#include <cstdio>

namespace {

// COM1 and COM3 are present; nothing answers.
class ShowcaseLibrary final : public tqm::SerialLibrary
{
public:
    std::int32_t sio_open(std::int32_t port) override { return port == 1 || port == 3 ? 0 : -1; }
    std::int32_t sio_close(std::int32_t) override { return 0; }
    std::int32_t sio_ioctl(std::int32_t, std::int32_t, std::int32_t) override { return 0; }
    std::int32_t sio_flowctrl(std::int32_t, std::int32_t) override { return 0; }
    std::int32_t sio_DTR(std::int32_t, std::int32_t) override { return 0; }
    std::int32_t sio_RTS(std::int32_t, std::int32_t) override { return 0; }
    std::int32_t sio_read(std::int32_t, std::uint8_t *, std::int32_t) override { return 0; }
    std::int32_t sio_write(std::int32_t, const std::uint8_t *, std::int32_t len) override
    {
        return len;
    }
    std::int32_t sio_getbaud(std::int32_t) override { return 9600; }
    std::int32_t sio_GetWriteTimeouts(std::int32_t, std::int32_t &timeout) override
    {
        timeout = 100;
        return 0;
    }
    std::int32_t sio_SetWriteTimeouts(std::int32_t, std::int32_t) override { return 0; }
    bool lineLost(std::int32_t) const override { return false; }
};

class NoPump final : public tqm::EventPump
{
public:
    void ProcessPendingEvents() override {}
};

void showSession(tqm::frmMain &window)
{
    using namespace tqm;
    ConsoleFields &fields = window.fields();
    fields.setText(TextField::Slaveaddr, QStringLiteral("1"));
    fields.setListIndex(ListField::CHx, 0);
    fields.setListIndex(ListField::bt, 5);
    fields.setListIndex(ListField::usart_stop, 0);
    fields.setListIndex(ListField::usart_PS, 0);
    fields.setListIndex(ListField::IN_Type, 0);
    fields.setListIndex(ListField::CH_EN, 1);
    fields.setText(TextField::TM_User_revise, QStringLiteral("0.5"));
    fields.setText(TextField::random_ID, QStringLiteral("23205"));
    // The texts the exchange writes, in the window's language.
    const auto exchangeText = [](const char *source) {
        return QCoreApplication::translate("CommandExchange", source);
    };
    const QString temperatures[] = {"25.3",
                                    "24.8",
                                    exchangeText("错误"),
                                    "26.1",
                                    "23.9",
                                    "25.0",
                                    "24.4",
                                    "27.2",
                                    "22.6",
                                    "25.7"};
    for (int channel = 0; channel < 10; ++channel)
        fields.setText(temperatureField(channel), temperatures[channel]);
    Monitor &monitor = window.monitor();
    monitor.append(exchangeText("发送: ") + QStringLiteral("\r\n01 03 00 28 00 0A 45 C5\r\n"));
    monitor.append(exchangeText("接收: ")
                   + QStringLiteral("\r\n01 03 14 00 FD 00 F8 F8 00 01 05 00 EF 00 FA 00 F4 "
                                    "01 10 00 E2 01 01 7A 0A\r\n"));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption languageOption(QStringLiteral("language"),
                                            QString(),
                                            QStringLiteral("en|zh"),
                                            QStringLiteral("zh"));
    parser.addOption(languageOption);
    parser.addPositionalArgument(QStringLiteral("FILE"), QString());
    const auto language = parser.parse(QApplication::arguments())
                              ? tqm::languageNamed(parser.value(languageOption))
                              : std::nullopt;
    if (!language || parser.positionalArguments().size() != 1) {
        QTextStream(stderr) << "usage: tqm7205-screenshot [--language en|zh] FILE.png\n";
        return 2;
    }
    QTranslator english;
    if (*language == tqm::ConsoleLanguage::English
        && !tqm::installEnglish(english, {QStringLiteral(TQM_TRANSLATIONS_DIR)})) {
        QTextStream(stderr) << "the English texts are not in " << TQM_TRANSLATIONS_DIR << '\n';
        return 1;
    }
    const QString file = parser.positionalArguments().constFirst();
    QTemporaryDir settingsDir;
    tqm::QSettingsStore settings(settingsDir.filePath(QStringLiteral("console.conf")));
    ShowcaseLibrary library;
    tqm::SteadyTickSource ticks;
    NoPump pump;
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
    fields.setListIndex(tqm::ListField::ComboPort, 0);
    fields.setListIndex(tqm::ListField::Combt, 5);
    window.controller().OpenPortClicked();
    showSession(window);
    QApplication::processEvents();
    if (!window.grab().save(file)) {
        QTextStream(stderr) << "cannot write " << file << '\n';
        return 1;
    }
    return 0;
}
