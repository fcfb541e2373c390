// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the main window, as an engineer sees it after a few requests, to a PNG
// file: tqm7205-screenshot [--language en|zh] [--trend] FILE. With --trend, the
// console reading continuously while a sensor on CH1 is warmed, beside its trend
// window. Runs on any Qt platform, offscreen included.
#include "protocol/consolefields.h"
#include "protocol/continuousreading.h"
#include "scan/eventpump.h"
#include "serial/qttimebase.h"
#include "serial/seriallibrary.h"
#include "trend/trendwindow.h"
#include "ui/consolestart.h"
#include "ui/frmmain.h"
#include "ui/qtplatform.h"
#include "ui/readingtrend.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTranslator>

#include <cmath>
#include <cstdio>

namespace {

// COM1 and COM3 are present; nothing answers.
class ShowcaseLibrary final : public tqm::SerialLibrary
{
public:
    // Only ports 1 and 3 open, returning 0. Any other number fails with -1, which is why COM1 and
    // COM3 are the only ports present.
    std::int32_t sio_open(std::int32_t port) override { return port == 1 || port == 3 ? 0 : -1; }
    std::int32_t sio_close(std::int32_t) override { return 0; }
    std::int32_t sio_ioctl(std::int32_t, std::int32_t, std::int32_t) override { return 0; }
    std::int32_t sio_flowctrl(std::int32_t, std::int32_t) override { return 0; }
    std::int32_t sio_DTR(std::int32_t, std::int32_t) override { return 0; }
    std::int32_t sio_RTS(std::int32_t, std::int32_t) override { return 0; }
    // Always reports zero bytes read, so no request the window sends is ever answered.
    std::int32_t sio_read(std::int32_t, std::uint8_t *, std::int32_t) override { return 0; }
    // Reports the whole length as written, so every send looks successful even though nothing
    // reads it.
    std::int32_t sio_write(std::int32_t, const std::uint8_t *, std::int32_t len) override
    {
        return len;
    }
    // Fixed line values, each reported with the success code 0, so the window's port queries never
    // fail.
    std::int32_t sio_getbaud(std::int32_t) override { return 9600; }
    std::int32_t sio_GetWriteTimeouts(std::int32_t, std::int32_t &timeout) override
    {
        timeout = 100;
        return 0;
    }
    std::int32_t sio_SetWriteTimeouts(std::int32_t, std::int32_t) override { return 0; }
    // The line never counts as lost, so nothing in the window reacts to a dropped port.
    bool lineLost(std::int32_t) const override { return false; }
};

// Does nothing when asked to pump events; this program instead drains the queue itself with
// QApplication::processEvents before each grab.
class NoPump final : public tqm::EventPump
{
public:
    void ProcessPendingEvents() override {}
};

// Fills the fields and the monitor directly, as they would stand after a few exchanges. It does
// this because ShowcaseLibrary answers nothing. main calls it after OpenPortClicked, so the opened
// port's state stays in place around these texts.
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
    // One text per channel, in channel order. The third is the same translated text
    // showReadingSession shows for reg::TemperatureError, so that channel looks like a failed
    // reading.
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
    // The index goes straight to temperatureField, channel 0 to 9, matching the ten entries above.
    for (int channel = 0; channel < 10; ++channel)
        fields.setText(temperatureField(channel), temperatures[channel]);
    Monitor &monitor = window.monitor();
    // A request and its answer in hex, each behind its translated label, with the \r\n breaks the
    // monitor lines use.
    monitor.append(exchangeText("发送: ") + QStringLiteral("\r\n01 03 00 28 00 0A 45 C5\r\n"));
    monitor.append(exchangeText("接收: ")
                   + QStringLiteral("\r\n01 03 14 00 FD 00 F8 F8 00 01 05 00 EF 00 FA 00 F4 "
                                    "01 10 00 E2 01 01 7A 0A\r\n"));
}

// Ten minutes at one reading a second: CH1 warmed from 22 °C, the others at the
// bench's temperature, CH7 open circuit, and twenty readings that went unanswered.
std::vector<tqm::Reading> warmingReadings(std::int64_t startMs)
{
    std::vector<tqm::Reading> readings;
    // The bound is inclusive: seconds 0 to 600 give 601 readings, one second apart.
    for (int second = 0; second <= 600; ++second) {
        tqm::Reading reading;
        reading.timeMs = startMs + 1000 * std::int64_t(second);
        // Seconds 380 to 399 make twenty readings that carry only the NoAnswer fault, with their
        // temperatures left at their defaults.
        if (second >= 380 && second < 400) {
            reading.fault = tqm::ReadingFault::NoAnswer;
            readings.push_back(reading);
            continue;
        }
        // Flat for the first two minutes, then rising toward 14.5 degrees with a 150 s time
        // constant. At second 270 that is 14.5 × (1 − e⁻¹) ≈ 9.2, so CH1 reads about 31.2 °C. By
        // second 600 it reads about 35.9 °C.
        const double warmed = second < 120 ? 0 : 14.5 * (1 - std::exp(-(second - 120) / 150.0));
        const double bench[] = {22.0, 24.8, 23.1, 26.1, 23.9, 25.0, 0, 27.2, 22.6, 25.7};
        for (int channel = 0; channel < 10; ++channel) {
            // A ±0.2 degree wobble whose period grows with the channel (divisor 40 + 7 × channel),
            // so the curves do not move in step.
            const double drift = 0.2 * std::sin(second / (40.0 + 7 * channel));
            const double celsius = bench[channel] + drift + (channel == 0 ? warmed : 0);
            // Stored in tenths with rounding, for example 25.34 °C becomes 253.
            reading.tenths[channel] = static_cast<std::int16_t>(std::lround(celsius * 10));
        }
        reading.tenths[6] = tqm::reg::TemperatureError;
        readings.push_back(reading);
    }
    return readings;
}

void showReadingSession(tqm::frmMain &window)
{
    using namespace tqm;
    // A fixed start time, so the trend axis shows the same times on every run.
    const std::int64_t start = QDateTime(QDate(2024, 5, 1), QTime(10, 0)).toMSecsSinceEpoch();
    const std::vector<Reading> readings = warmingReadings(start);
    // The rows are restarted with 1000, the same number of milliseconds as warmingReadings' step,
    // before the readings go in.
    window.trendRows().restart(1000);
    for (const Reading &reading : readings)
        window.trendRows().addReading(reading);
    ConsoleFields &fields = window.fields();
    // The fields show the last reading, second 600, which is answered. The channel holding
    // reg::TemperatureError shows the error text; the others show one decimal, for example 359
    // becomes "35.9".
    for (int channel = 0; channel < reg::ChannelCount; ++channel) {
        const std::int16_t tenths = readings.back().tenths[channel];
        fields.setText(temperatureField(channel),
                       tenths == reg::TemperatureError
                           ? QCoreApplication::translate("CommandExchange", "错误")
                           : QString::number(tenths / 10.0, 'f', 1));
    }
    // The frame as it stands while reading and recording.
    window.findChild<QPushButton *>(QString::fromLatin1(kReadingButton))
        ->setText(QCoreApplication::translate("frmMain", kReadingStopCaption));
    // The button, list and record state are set by hand, because nothing answers here, so
    // continuous reading could not really be started.
    window.findChild<QWidget *>(QString::fromLatin1(kReadingIntervalList))->setEnabled(false);
    window.findChild<QPushButton *>(QString::fromLatin1(kRecordButton))->setChecked(true);
    const auto text = [](const char *context, const char *source) {
        return QCoreApplication::translate(context, source);
    };
    Monitor &monitor = window.monitor();
    monitor.append(
        text("ContinuousReading", "连续读取开始: 间隔 %1").arg(text("ContinuousReading", "1 秒"))
        + kCrLf);
    monitor.append(text("ConsoleController", "开始记录到 %1")
                       .arg(QStringLiteral("/home/engineer/warming-ch1.csv"))
                   + kCrLf);
    monitor.append(
        text("ContinuousReading", "连续读取失败: %1").arg(text("ContinuousReading", "无应答"))
        + kCrLf);
    // The 20 matches the twenty NoAnswer readings that warmingReadings puts at seconds 380 to 399.
    monitor.append(text("ContinuousReading", "连续读取恢复: 此前 %1 次读取失败").arg(20) + kCrLf);

    // The click comes before trendWindow() is dereferenced on the next line.
    window.findChild<QPushButton *>(QString::fromLatin1(kTrendButton))->click();
    trend::TrendWindow &trend = *window.trendWindow();
    // Given the main window's height, so the two grabs in sideBySide line up.
    trend.resize(820, window.height());
    // Lets the show and resize take effect before settle and before the grab.
    QApplication::processEvents();
    trend.settle();
}

// The two windows side by side, as they stand on the screen.
QImage sideBySide(QWidget &left, QWidget &right)
{
    // Pixels of background left between the two windows.
    constexpr int kGap = 12;
    const QImage one = left.grab().toImage();
    const QImage two = right.grab().toImage();
    // As tall as the taller window; below the shorter one the background shows.
    QImage both(one.width() + kGap + two.width(),
                std::max(one.height(), two.height()),
                QImage::Format_RGB32);
    // Filled before drawing, so the gap and any area under the shorter window keep this colour.
    both.fill(QColor(0x5a, 0x6a, 0x7a));
    QPainter painter(&both);
    painter.drawImage(0, 0, one);
    painter.drawImage(one.width() + kGap, 0, two);
    return both;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    // Defaults to "zh". A failed parse or a name languageNamed does not know gives nullopt, and
    // with it the usage text and exit code 2.
    const QCommandLineOption languageOption(QStringLiteral("language"),
                                            QString(),
                                            QStringLiteral("en|zh"),
                                            QStringLiteral("zh"));
    parser.addOption(languageOption);
    const QCommandLineOption trendOption(QStringLiteral("trend"));
    parser.addOption(trendOption);
    parser.addPositionalArgument(QStringLiteral("FILE"), QString());
    const auto language = parser.parse(QApplication::arguments())
                              ? tqm::languageNamed(parser.value(languageOption))
                              : std::nullopt;
    // Exactly one positional argument, the output file, is accepted.
    if (!language || parser.positionalArguments().size() != 1) {
        QTextStream(stderr) << "usage: tqm7205-screenshot [--language en|zh] [--trend] FILE.png\n";
        return 2;
    }
    QTranslator english;
    // Only English needs a translator. It lives in main's scope, so it stays installed for the
    // whole run, and a failure to install it exits with 1.
    if (*language == tqm::ConsoleLanguage::English
        && !tqm::installEnglish(english, {QStringLiteral(TQM_TRANSLATIONS_DIR)})) {
        QTextStream(stderr) << "the English texts are not in " << TQM_TRANSLATIONS_DIR << '\n';
        return 1;
    }
    const QString file = parser.positionalArguments().constFirst();
    // Settings go to a temporary directory, so the user's stored console settings are neither read
    // nor changed. The directory lives until main returns.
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
    // Shown before any field is set or grabbed, so the grab sees a laid-out window.
    window.show();
    tqm::ConsoleFields &fields = window.fields();
    // Port and rate indexes are chosen before OpenPortClicked, so the open uses them. sio_open
    // succeeds only for ports 1 and 3.
    fields.setListIndex(tqm::ListField::ComboPort, 0);
    fields.setListIndex(tqm::ListField::Combt, 5);
    window.controller().OpenPortClicked();
    showSession(window);
    QImage picture;
    // With --trend, showReadingSession drains events itself. Otherwise they are drained here
    // before the grab.
    if (parser.isSet(trendOption)) {
        showReadingSession(window);
        picture = sideBySide(window, *window.trendWindow());
    } else {
        QApplication::processEvents();
        picture = window.grab().toImage();
    }
    // QImage::save takes the format from the file's suffix when none is given. A failed write
    // exits with 1.
    if (!picture.save(file)) {
        QTextStream(stderr) << "cannot write " << file << '\n';
        return 1;
    }
    return 0;
}
