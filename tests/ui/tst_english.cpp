// SPDX-License-Identifier: GPL-3.0-or-later
// The console in English, with the translation the build makes: the same window as in
// Chinese control for control, no Chinese left in anything it shows (captions, list
// entries, tooltips, the monitor, message boxes, the splash), and every caption whole
// in its control, in either language.
#include "ui/consolestart.h"
#include "ui/frmsplash.h"

#include "support/virtualclock.h"
#include "windowharness.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTranslator>

#include <map>

using namespace tqm;

namespace {

bool hasChinese(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return c.script() == QChar::Script_Han;
    });
}

// Every text a widget shows: its caption or contents, its tooltip, its list entries.
QStringList textsOf(const QWidget &widget)
{
    QStringList texts{widget.toolTip(), widget.windowTitle()};
    if (const auto *label = qobject_cast<const QLabel *>(&widget))
        texts << label->text();
    else if (const auto *box = qobject_cast<const QGroupBox *>(&widget))
        texts << box->title();
    else if (const auto *button = qobject_cast<const QPushButton *>(&widget))
        texts << button->text();
    else if (const auto *edit = qobject_cast<const QLineEdit *>(&widget))
        texts << edit->text();
    else if (const auto *monitor = qobject_cast<const QPlainTextEdit *>(&widget))
        texts << monitor->toPlainText();
    else if (const auto *combo = qobject_cast<const QComboBox *>(&widget)) {
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
    }
    return texts;
}

// "Frame7: 波特率" for each text of the window and its controls with Chinese in it.
QStringList chineseTexts(const QWidget &window)
{
    QStringList found;
    QList<const QWidget *> widgets{&window};
    for (const QWidget *child : window.findChildren<QWidget *>())
        widgets << child;
    for (const QWidget *widget : widgets) {
        for (const QString &text : textsOf(*widget)) {
            if (hasChinese(text))
                found << widget->objectName() + ": " + text;
        }
    }
    return found;
}

// What places a control: its kind, frame, geometry, font size and state.
struct Placement
{
    QString kind, parent;
    QRect geometry;
    qreal points;
    bool visible, enabled, hasTip;
    int entries;
    bool operator==(const Placement &) const = default;
};

std::map<QString, Placement> placements(const QWidget &window)
{
    std::map<QString, Placement> result;
    for (const QWidget *widget : window.findChildren<QWidget *>()) {
        if (widget->objectName().isEmpty() || widget->objectName().startsWith("qt_"))
            continue;
        const auto *combo = qobject_cast<const QComboBox *>(widget);
        result[widget->objectName()] = {widget->metaObject()->className(),
                                        widget->parentWidget()->objectName(),
                                        widget->geometry(),
                                        widget->font().pointSizeF(),
                                        widget->isVisible(),
                                        widget->isEnabled(),
                                        !widget->toolTip().isEmpty(),
                                        combo ? combo->count() : -1};
    }
    return result;
}

// The room a caption has: a button's contents, a list's edit field, a label's width,
// and a frame's top edge from its caption's start to the frame's end or to the first
// control that stands on that edge.
int roomFor(const QWidget &widget)
{
    if (const auto *button = qobject_cast<const QPushButton *>(&widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        return button->style()
            ->subElementRect(QStyle::SE_PushButtonContents, &option, button)
            .width();
    }
    if (const auto *combo = qobject_cast<const QComboBox *>(&widget)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        return combo->style()
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
            .width();
    }
    if (const auto *box = qobject_cast<const QGroupBox *>(&widget)) {
        constexpr int kCaptionStart = 8; // 6 pixels to its left, 2 of padding
        int end = box->width() - 2;
        for (const QWidget *child : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (child->isVisible() && child->y() < box->fontMetrics().height())
                end = std::min(end, child->x());
        }
        return end - kCaptionStart - 2;
    }
    return widget.width();
}

// "Command45: 'Read all' needs 80 pixels, has 70" for each caption that is cut off.
QStringList cutCaptions(const QWidget &window)
{
    QStringList cut;
    for (const QWidget *widget : window.findChildren<QWidget *>()) {
        if (!widget->isVisible())
            continue;
        QStringList captions;
        if (const auto *label = qobject_cast<const QLabel *>(widget))
            captions << label->text();
        else if (const auto *box = qobject_cast<const QGroupBox *>(widget))
            captions << box->title();
        else if (const auto *button = qobject_cast<const QPushButton *>(widget))
            captions << button->text();
        else if (const auto *combo = qobject_cast<const QComboBox *>(widget)) {
            for (int i = 0; i < combo->count(); ++i)
                captions << combo->itemText(i);
        }
        const QFontMetrics metrics(widget->font());
        const int room = roomFor(*widget);
        for (const QString &caption : captions) {
            // The channel list's last entry is cut by the drawing itself (the list is
            // 57 pixels wide), in either language; it is no text of the translation.
            if (widget->objectName() == "CHx" && caption == "CH10")
                continue;
            const int needed = metrics.horizontalAdvance(caption);
            if (needed > room)
                cut << QString("%1: '%2' needs %3 pixels, has %4")
                           .arg(widget->objectName(), caption)
                           .arg(needed)
                           .arg(room);
        }
    }
    return cut;
}

} // namespace

class tst_English : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void sameWindowAsInChinese();
    void everyTextOfTheWindowIsEnglish();
    void messagesAndMonitorInEnglish();
    void scanLinesInEnglish();
    void failedReadingsCountedInEnglish_data();
    void failedReadingsCountedInEnglish();
    void splashInEnglish();
    void captionsFit_data();
    void captionsFit();

private:
    void speakEnglish();

    QTemporaryDir m_config;
    QTranslator m_english;
};

void tst_English::initTestCase()
{
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
}

void tst_English::speakEnglish()
{
    QVERIFY2(installEnglish(m_english, {QStringLiteral(TQM_TRANSLATIONS_DIR)}),
             "the English translation was not built into " TQM_TRANSLATIONS_DIR);
}

void tst_English::cleanup()
{
    QCoreApplication::removeTranslator(&m_english);
}

// Built before and after the translation is installed, the window is the same window.
void tst_English::sameWindowAsInChinese()
{
    test::WindowHarness chinese;
    chinese.window->show();
    const auto drawn = placements(*chinese.window);
    QVERIFY(drawn.size() > 60);

    speakEnglish();
    test::WindowHarness english;
    english.window->show();
    const auto translated = placements(*english.window);
    QCOMPARE(translated.size(), drawn.size());
    for (const auto &[name, placement] : drawn) {
        QVERIFY2(translated.count(name), qPrintable(name + " is missing in English"));
        QVERIFY2(translated.at(name) == placement, qPrintable(name + " is placed otherwise"));
    }
    QVERIFY(english.window->windowTitle() != chinese.window->windowTitle());
}

void tst_English::everyTextOfTheWindowIsEnglish()
{
    speakEnglish();
    test::WindowHarness harness;
    harness.window->show();
    const QStringList chinese = chineseTexts(*harness.window);
    QVERIFY2(chinese.isEmpty(), qPrintable("Chinese left: " + chinese.join("; ")));
    QCOMPARE(harness.control<QPushButton>("cmdOpenPort")->text(), "Open");
    QCOMPARE(harness.control<QGroupBox>("Frame20")->title(), "Live temperature");
    QCOMPARE(harness.control<QComboBox>("CH_EN")->itemText(1), "On");
}

// The texts that the exchange, the catalogue and the controller write at run time.
void tst_English::messagesAndMonitorInEnglish()
{
    speakEnglish();
    test::WindowHarness noPort(std::set<std::int32_t>{});
    noPort.window->show();
    QCOMPARE(noPort.messages.shown,
             (std::vector<test::ShownMessage>{
                 {"Warning", "No serial port found!", MessageIcon::Information}}));

    test::WindowHarness harness;
    harness.window->show();
    harness.click("Command16"); // needs a channel
    harness.click("Command41"); // the port is closed
    harness.control<QLineEdit>("Slaveaddr")->setText("x");
    harness.click("Command41"); // not a number
    QCOMPARE(harness.messages.shown.size(), 3u);
    QCOMPARE(harness.messages.shown[0].text, "Choose a channel first");
    QCOMPARE(harness.messages.shown[1].text, "The port is not open!");
    QVERIFY(harness.messages.shown[2].text.startsWith("“Address” must be a decimal number"));

    harness.control<QLineEdit>("Slaveaddr")->setText("1");
    harness.choose("Combt", 5);
    harness.click("cmdOpenPort");
    harness.library.onWrite = [&](std::int32_t, const ByteArray &) {
        harness.library.queueReceived({0x01, 0x03, 0x02, 0xF8, 0x00, 0xFB, 0x84}); // CH1 in error
    };
    harness.click("Command41");
    harness.clock.advance(600);
    QCOMPARE(harness.window->fields().text(TextField::PT_T1), "Error");
    const QString monitor = harness.window->monitor().text();
    QVERIFY2(monitor.startsWith("This software does not support 43000 baud\r\nSent: \r\n01 03 00 "
                                "28 00 01 04 02\r\nReceived: \r\n01 03 02 F8 00"),
             qPrintable(monitor));
    QVERIFY2(!hasChinese(monitor), qPrintable(monitor));
}

void tst_English::failedReadingsCountedInEnglish_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<QString>("line");
    QTest::newRow("one") << 1 << "Continuous reading back: 1 reading failed before";
    QTest::newRow("three") << 3 << "Continuous reading back: 3 readings failed before";
}

// A run of unanswered readings between answered ones, counted in the monitor.
void tst_English::failedReadingsCountedInEnglish()
{
    QFETCH(int, failures);
    QFETCH(QString, line);
    speakEnglish();
    test::WindowHarness harness;
    harness.window->show();
    harness.control<QLineEdit>("Slaveaddr")->setText("1");
    harness.choose("Combt", 5);
    harness.click("cmdOpenPort");
    int requests = 0;
    harness.library.onWrite = [&](std::int32_t, const ByteArray &) {
        ++requests;
        if (requests == 1 || requests > 1 + failures)
            harness.library.queueReceived(AppendCRC(
                {0x01, 0x03, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    };
    harness.click("cmdReading");
    harness.clock.advance(20000);
    const QString monitor = harness.window->monitor().text();
    QVERIFY2(monitor.contains("\r\n" + line + "\r\n"), qPrintable(monitor));
}

// The scanner's lines: a try on COM1 that times out, one that a module answers.
void tst_English::scanLinesInEnglish()
{
    speakEnglish();
    test::WindowHarness harness;
    harness.window->show();
    int probes = 0;
    harness.library.onWrite = [&](std::int32_t, const ByteArray &) {
        if (++probes == 2) // the probe's answer: 7205, 0102, 000A, 0000, 0000
            harness.library.queueReceived({0x00,
                                           0x03,
                                           0x0A,
                                           0x72,
                                           0x05,
                                           0x01,
                                           0x02,
                                           0x00,
                                           0x0A,
                                           0x00,
                                           0x00,
                                           0x00,
                                           0x00,
                                           0xC0,
                                           0x8B});
    };
    harness.control<QPushButton>("Command1")->click(); // hidden, but wired
    for (int step = 0; step < 100 && harness.window->controller().scanner(); ++step)
        harness.clock.advance(100);
    QVERIFY(!harness.window->controller().scanner());
    const QString monitor = harness.window->monitor().text();
    QVERIFY2(monitor.contains("Trying: COM-1, baud rate = 300\r\n"
                              "Tried: COM-1, baud rate = 300, timed out\r\n"
                              "Trying: COM-1, baud rate = 600\r\n"
                              "Received: \r\n    00 03 0A 72 05"),
             qPrintable(monitor));
    QVERIFY2(monitor.endsWith("Tried: COM-1, baud rate = 600, answered\r\nSearch done!\r\n"),
             qPrintable(monitor));
    QVERIFY2(!hasChinese(monitor), qPrintable(monitor));
}

void tst_English::splashInEnglish()
{
    speakEnglish();
    test::VirtualClock clock;
    bool armed = false;
    frmSplash splash(std::make_unique<test::VirtualTimer>(clock), armed, [] {});
    splash.show();
    const QStringList chinese = chineseTexts(splash);
    QVERIFY2(chinese.isEmpty(), qPrintable("Chinese left: " + chinese.join("; ")));
    QCOMPARE(splash.findChild<QGroupBox *>("Frame1")->title(), "Copyright");
}

void tst_English::captionsFit_data()
{
    QTest::addColumn<bool>("english");
    QTest::newRow("Chinese") << false;
    QTest::newRow("English") << true;
}

void tst_English::captionsFit()
{
    QFETCH(bool, english);
    if (english)
        speakEnglish();
    test::WindowHarness harness;
    harness.window->show();
    // Every entry of every list: the port list's ports and the rates included.
    const QStringList cut = cutCaptions(*harness.window);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join("\n")));
}

QTEST_MAIN(tst_English)
#include "tst_english.moc"
