// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on the offscreen platform: its controls against the drawing,
// its start state, the port panel, stored positions, the guard, CLR, message boxes
// and one request from a click to the decoded field.
#include "ui/frmmain.h"

#include "makerinfo.h"
#include "serial/ccomm.h"
#include "support/scriptedmodule.h"
#include "trend/trendwindow.h"
#include "ui/qtplatform.h"
#include "ui/readingtrend.h"
#include "ui/widgetsurfaces.h"
#include "windowharness.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>

#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

using namespace tqm;

using Harness = test::WindowHarness;

namespace {

// The Chinese characters of `text` that the font the window resolves `font` to cannot
// draw itself, without the system's fallback fonts.
QString uncoveredChinese(QFont font, const QString &text)
{
    // Resolves the font to the family actually chosen on this platform and turns off font merging,
    // so `inFont` reports only glyphs that family holds itself; with merging left on, Qt could
    // borrow a glyph from another font and the check would pass.
    font.setFamily(QFontInfo(font).family());
    font.setStyleStrategy(QFont::NoFontMerging);
    const QFontMetrics metrics(font);
    QString missing;
    // Only Han-script characters are checked. Latin letters, digits and punctuation in the same
    // text never land in the result.
    for (const QChar c : text) {
        if (c.script() == QChar::Script_Han && !metrics.inFont(c))
            missing += c;
    }
    // An empty result means the resolved family draws every Han character of `text`; callers test
    // `isEmpty()` and print the returned characters when it is not.
    return missing;
}

// Pixels of the caption's blue in the top band of a frame, where its caption is drawn.
int bluePixelsInCaption(QWidget *frame)
{
    const QImage image = frame->grab(QRect(0, 0, frame->width(), frame->fontMetrics().height() + 4))
                             .toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // A pixel counts as caption blue when blue is above 200 and red and green are both
            // below 60. Pure (0, 0, 255) passes, but antialiased edges blended with the background
            // may not, which is why callers compare counts rather than expect a solid shape.
            if (pixel.blue() > 200 && pixel.red() < 60 && pixel.green() < 60)
                ++count;
        }
    }
    return count;
}

// The lowest row above `control` in which the frame itself (its line, its caption)
// draws anything within the control's columns; -1 for none.
int lowestFrameRowAbove(QGroupBox *frame, const QRect &control)
{
    // Renders with `DrawWindowBackground` only and without `DrawChildren`, so the image holds the
    // frame's own painting (background, line, caption) and none of its controls.
    QImage image(frame->size(), QImage::Format_ARGB32);
    frame->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground); // no children
    // The background colour is sampled at the frame's centre, which the render above leaves free
    // of children.
    const QColor background = image.pixelColor(frame->width() / 2, frame->height() / 2);
    // A pixel differs when the summed absolute channel differences exceed 60. Against a background
    // of (240, 240, 240), a grey line pixel of (200, 200, 200) sums to 120 and counts; (225, 225,
    // 225) sums to 45 and does not.
    const auto differs = [&](QColor pixel) {
        return std::abs(pixel.red() - background.red())
                   + std::abs(pixel.green() - background.green())
                   + std::abs(pixel.blue() - background.blue())
               > 60;
    };
    // Scans upward, starting from the row just above the control and staying within its columns.
    // The first differing pixel found is therefore the lowest frame row above the control.
    for (int y = control.top() - 1; y >= 0; --y) {
        for (int x = control.left(); x <= control.right(); ++x) {
            if (differs(image.pixelColor(x, y)))
                return y;
        }
    }
    return -1;
}

} // namespace

// QTest runs the private slots in declaration order, and each `_data` slot feeds the slot of the
// same name without the suffix.
class tst_frmMain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void layout_data();
    void layout();
    void windowFrame();
    void controlsClearTheirFrameLine();
    void startState();
    void portPanelStates();
    void settingsRoundTrip_data();
    void settingsRoundTrip();
    void baudGuardFromUserAndDecoder();
    void baudGuardOnTextChangeAndFocusLoss();
    void scanButtonStartsTheScanner();
    void clearMonitor();
    void monitorKeepsItsLastLines();
    void noPortMessage();
    void messageBoxForm();
    void clickToDecodedField();
    void closingClosesThePort();
    void continuousReadingFrame();
    void readingIntervalKeptInTheSettingsFile();
    void recordButton();
    void trendButton();

private:
    // QSettings reads the configuration folder once per process.
    QTemporaryDir m_config;
};

// Runs once before any test slot, so every `QSettingsStore` in later tests resolves its file
// inside `m_config`.
void tst_frmMain::initTestCase()
{
    QVERIFY(m_config.isValid());
    // On platforms that follow XDG, QSettings takes the user configuration folder from this
    // variable. `settingsRoundTrip` checks the resulting path
    // `<m_config>/TQM7205/test_ui_frmmain.conf`.
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
}

// Builds one row per control. Each row's tag is the control's object name, which `layout` uses to
// find the widget.
void tst_frmMain::layout_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qreal>("points");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QStringList>("entries"); // a list's, with the window's three ports

    // 14.25 points is the font size expected for every row that passes `window`.
    const qreal window = 14.25;
    // Tip defaults to empty, visibility to shown and entries to none, so most rows name only the
    // tag, parent, class, geometry, text and size.
    const auto row = [](const char *name,
                        const char *parent,
                        const char *kind,
                        QRect geometry,
                        const char *text,
                        qreal points,
                        const char *tip = "",
                        bool visible = true,
                        QStringList entries = {}) {
        QTest::newRow(name) << QString(parent) << QString(kind) << geometry << QString(text)
                            << points << QString(tip) << visible << entries;
    };
    // clang-format off
    row("Label5", "frmMain", "QLabel", {16, 8, 552, 41}, "TQM7205调试软件", 27.75);
    row("StopBits", "frmMain", "QGroupBox", {16, 56, 254, 73}, "通迅口", 9);
    // These three entries come from the default harness's port set. The first entry, COM1, is
    // preselected.
    row("ComboPort", "StopBits", "QComboBox", {8, 16, 65, 20}, "COM1", 9, "", true,
        {"COM1", "COM3", "COM12"});
    // Twelve entries, with the first two sharing the same text; `startState` checks the count.
    // Later tests pick index 5 ("9600") to open the port, index 7 ("38400") in
    // `settingsRoundTrip`, and index 8 ("43000") in `portPanelStates`.
    row("Combt", "StopBits", "QComboBox", {80, 16, 81, 22}, "不支持", 10.5, "不支持43000", true,
        {"不支持", "不支持", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000",
         "57600", "115200"});
    row("StopBit", "StopBits", "QComboBox", {168, 16, 81, 22}, "1", 10.5, "不支持1.5位", true,
        {"1", "2"});
    row("Parity", "StopBits", "QComboBox", {168, 40, 81, 22}, "None", 10.5, "不支持43000", true,
        {"None", "Odd", "Even"});
    row("cmdClosePort", "StopBits", "QPushButton", {32, 40, 37, 23}, "关闭", 9);
    row("cmdOpenPort", "StopBits", "QPushButton", {96, 39, 39, 23}, "打开", 9);
    // Built but hidden. `scanButtonStartsTheScanner` still clicks it through code.
    row("Command1", "StopBits", "QPushButton", {256, 15, 89, 49}, "自动查找", window, "请先关闭串口", false);
    row("Frame4", "frmMain", "QGroupBox", {280, 72, 73, 54}, "通道选择", 10.5);
    // An empty current text here matches `currentIndex() == -1`, which `startState` checks for
    // this list and five others.
    row("CHx", "Frame4", "QComboBox", {8, 24, 57, 22}, "", 10.5, "蓝色项都需要先选定通道", true,
        {"CH1", "CH2", "CH3", "CH4", "CH5", "CH6", "CH7", "CH8", "CH9", "CH10"});
    row("Frame15", "frmMain", "QGroupBox", {360, 72, 65, 54}, "地址", 10.5);
    row("Slaveaddr", "Frame15", "QLineEdit", {7, 21, 49, 25}, "0", window, "需要配置的设备的站地址");
    row("Command38", "frmMain", "QPushButton", {432, 80, 137, 41}, "重启模块", window);
    row("Frame5", "frmMain", "QGroupBox", {16, 144, 209, 57}, "站地址设置", 10.5);
    row("Command21", "Frame5", "QPushButton", {8, 24, 57, 25}, "设置", window);
    row("fhGPRSaddr", "Frame5", "QLineEdit", {72, 24, 57, 25}, "1", window, "1~254");
    row("Command20", "Frame5", "QPushButton", {144, 24, 57, 25}, "读取", window);
    row("Frame20", "frmMain", "QGroupBox", {240, 144, 329, 217}, "实时温度", 10.5);
    row("Frame7", "frmMain", "QGroupBox", {16, 216, 209, 57}, "波特率", 10.5);
    row("Command6", "Frame7", "QPushButton", {8, 24, 49, 25}, "设置", window);
    // The baud guard tests rely on these indices: 5 is "9600", 8 is "43000", 9 is "56000" and 11
    // is "115200".
    row("bt", "Frame7", "QComboBox", {64, 24, 81, 22}, "", 10.5, "PC端不支持43000 56000", true,
        {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000", "57600",
         "115200"});
    row("Command7", "Frame7", "QPushButton", {152, 24, 49, 25}, "读取", window);
    row("Frame24", "frmMain", "QGroupBox", {16, 288, 209, 57}, "停止位", 10.5);
    row("Command64", "Frame24", "QPushButton", {8, 24, 49, 25}, "设置", window);
    row("usart_stop", "Frame24", "QComboBox", {64, 24, 81, 22}, "", 10.5, "PC端不支持1.5，可使用2.0停止位测试",
        true, {"1.0", "1.5", "2.0"});
    row("Command65", "Frame24", "QPushButton", {152, 24, 49, 25}, "读取", window);
    row("Frame23", "frmMain", "QGroupBox", {16, 360, 209, 59}, "校验", 10.5);
    row("Command60", "Frame23", "QPushButton", {8, 24, 49, 25}, "设置", window);
    row("usart_PS", "Frame23", "QComboBox", {64, 24, 81, 22}, "", 10.5, "", true, {"NONE", "ODD", "EVEN"});
    row("Command55", "Frame23", "QPushButton", {152, 24, 49, 25}, "读取", window);
    row("Frame1", "frmMain", "QGroupBox", {240, 376, 209, 57}, "偏移值", 10.5);
    row("Command10", "Frame1", "QPushButton", {8, 24, 49, 25}, "设置", window);
    row("TM_User_revise", "Frame1", "QLineEdit", {64, 24, 81, 25}, "", window, "-12.8~12.7");
    row("Command11", "Frame1", "QPushButton", {152, 24, 49, 25}, "读取", window);
    row("Frame2", "frmMain", "QGroupBox", {16, 432, 209, 61}, "通道使能", 10.5);
    // Its y of 0 puts it on the frame's top edge. `controlsClearTheirFrameLine` skips it by name
    // for that reason.
    row("Command17", "Frame2", "QPushButton", {128, 0, 73, 19}, "set all CH", 9);
    row("Command16", "Frame2", "QPushButton", {8, 24, 49, 25}, "设置", window);
    row("CH_EN", "Frame2", "QComboBox", {64, 24, 81, 22}, "", 10.5, "", true, {"关闭", "使能"});
    row("Command18", "Frame2", "QPushButton", {152, 24, 49, 25}, "读取", window);
    row("Frame12", "frmMain", "QGroupBox", {240, 448, 209, 57}, "输入类型", 10.5);
    row("Command31", "Frame12", "QPushButton", {8, 24, 49, 25}, "设置", window);
    row("IN_Type", "Frame12", "QComboBox", {64, 24, 81, 22}, "", 10.5, "", true, {"PT100", "PT1000"});
    row("Command30", "Frame12", "QPushButton", {152, 24, 49, 25}, "读取", window);
    row("Frame11", "frmMain", "QGroupBox", {16, 504, 209, 54}, "ID", 10.5);
    row("random_ID", "Frame11", "QLineEdit", {7, 21, 129, 25}, "", window, "硬件随机编号");
    row("Command29", "Frame11", "QPushButton", {144, 21, 57, 25}, "读取", window);
    row("Command23", "frmMain", "QPushButton", {496, 552, 55, 22}, "CLR", window);
    row("txtMonitor", "frmMain", "QPlainTextEdit", {16, 568, 558, 107}, "本软件不支持43000波特率\n", 9);
    // Placed at x 728, beyond the window's fixed 582-pixel width, and hidden together with both of
    // its controls.
    row("Frame16", "frmMain", "QGroupBox", {728, 584, 225, 51}, "设备温度", 10.5, "", false);
    row("device_Temp", "Frame16", "QLineEdit", {7, 21, 113, 25}, "", window, "热电偶的冷端温度", false);
    row("Command37", "Frame16", "QPushButton", {152, 21, 57, 25}, "读取", window, "", false);
    // These three arrays run in parallel: index i gives the field, the read button and the caption
    // for channel i + 1.
    const char *boxes[] = {"PT_T1", "PT_T2", "PT_T3", "PT_T4", "PT_T5",
                           "PT_T6", "PT_T7", "PT_T8", "PT_T9", "PT_T10"};
    const char *reads[] = {"Command41", "Command43", "Command2", "Command3", "Command8",
                           "Command9", "Command12", "Command13", "Command14", "Command15"};
    const char *captions[] = {"CH1读取", "CH2读取", "CH3读取", "CH4读取", "CH5读取",
                              "CH6读取", "CH7读取", "CH8读取", "CH9读取", "CH10读取"};
    // `i / 5` picks the column and `i % 5` the row. For i = 7 (PT_T8), left = 168 and top = 88,
    // and its button `Command12` sits at x 256.
    const int lefts[] = {8, 168};
    const int tops[] = {24, 56, 88, 120, 152};
    for (int i = 0; i < 10; ++i) {
        row(boxes[i], "Frame20", "QLineEdit", {lefts[i / 5], tops[i % 5], 80, 27}, "", window, "实时温度");
        row(reads[i], "Frame20", "QPushButton", {lefts[i / 5] + 88, tops[i % 5], 65, 25}, captions[i], 10.5);
    }
    row("Command45", "Frame20", "QPushButton", {120, 184, 89, 25}, "读取全部", 10.5);
    // The frame caption is 9 points while its controls are 10.5.
    row("FrameReading", "frmMain", "QGroupBox", {454, 376, 120, 129}, "连续读取", 9);
    row("ReadInterval", "FrameReading", "QComboBox", {8, 22, 104, 22}, "1 秒", 10.5, "", true,
        {"0.5 秒", "1 秒", "2 秒", "5 秒", "10 秒", "30 秒", "60 秒"});
    // `continuousReadingFrame` checks that this caption switches to 停止 while reading and back to
    // 开始 afterwards.
    row("cmdReading", "FrameReading", "QPushButton", {8, 50, 104, 23}, "开始", 10.5);
    row("cmdTrend", "FrameReading", "QPushButton", {8, 76, 104, 23}, "曲线", 10.5);
    row("cmdRecord", "FrameReading", "QPushButton", {8, 102, 104, 23}, "记录…", 10.5);
    // clang-format on
}

// Checks the fetched row against the live widget: class, parent, geometry, font size and family,
// glyph coverage, tooltip and visibility, then the text property that fits its class.
void tst_frmMain::layout()
{
    QFETCH(QString, parent);
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(qreal, points);
    QFETCH(QString, toolTip);
    QFETCH(bool, visible);
    QFETCH(QStringList, entries);

    Harness harness;
    // The window must be shown before `isVisible()` can report true for any child, so the
    // visibility column depends on this call.
    harness.window->show();
    QWidget *widget = harness.window->findChild<QWidget *>(QTest::currentDataTag());
    QVERIFY2(widget, QTest::currentDataTag());
    QCOMPARE(widget->metaObject()->className(), kind);
    // The parent is matched by object name, so a control placed directly on the window expects
    // "frmMain".
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(widget->font().pointSizeF(), points);
    // Only the first requested family has to be 宋体. Whatever the platform resolves it to is
    // checked separately below.
    QCOMPARE(widget->font().families().value(0), QStringLiteral("宋体"));
    // The resolved font must draw every Han character of the text and tooltip. On failure, the
    // message names the resolved family and the characters it lacks.
    QVERIFY2(uncoveredChinese(widget->font(), text + toolTip).isEmpty(),
             qPrintable(QFontInfo(widget->font()).family() + " cannot show "
                        + uncoveredChinese(widget->font(), text + toolTip)));
    QCOMPARE(widget->toolTip(), toolTip);
    QCOMPARE(widget->isVisible(), visible);
    if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), text);
    else if (auto *box = qobject_cast<QGroupBox *>(widget))
        QCOMPARE(box->title(), text);
    else if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), text);
    else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        QCOMPARE(edit->text(), text);
        // Every line edit in the table is also expected to centre its text.
        QCOMPARE(edit->alignment(), Qt::AlignCenter);
    } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        QCOMPARE(combo->currentText(), text);
        // The lists are not editable, so `currentText()` is empty exactly when no entry is
        // selected.
        QVERIFY(!combo->isEditable());
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        QCOMPARE(items, entries);
        // Entries are not part of `text` or the tooltip, so their Han characters are checked for
        // coverage here.
        QVERIFY2(uncoveredChinese(widget->font(), items.join("")).isEmpty(),
                 qPrintable(uncoveredChinese(widget->font(), items.join(""))));
    } else if (auto *monitor = qobject_cast<QPlainTextEdit *>(widget)) {
        QCOMPARE(monitor->toPlainText(), text);
        // The monitor is expected to show its vertical scroll bar at all times and to stay
        // editable; `clearMonitor` types into it.
        QCOMPARE(monitor->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(!monitor->isReadOnly());
    }
}

// Checks a fixed size (minimum equals maximum), no minimize or maximize button, a close button,
// the title and icon, centring on the screen, and which frame captions are drawn blue.
void tst_frmMain::windowFrame()
{
    Harness harness;
    frmMain &window = *harness.window;
    window.show();
    QCOMPARE(window.size(), QSize(582, 695));
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QVERIFY(!(window.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(window.windowFlags() & Qt::WindowCloseButtonHint);
    // `kMakerUrl` comes from makerinfo.h, so the expected title follows that constant.
    QCOMPARE(window.windowTitle(), "TQM7205 调试软件 " + kMakerUrl + " V1.0");
    QCOMPARE(window.windowIcon().availableSizes().value(0), QSize(24, 24));
    const QPoint screenCentre = window.screen()->availableGeometry().center();
    // Allows up to 2 pixels of Manhattan distance, so rounding of either centre by a pixel on each
    // axis still passes.
    QVERIFY((window.frameGeometry().center() - screenCentre).manhattanLength() <= 2);

    const QColor blue(0, 0, 255);
    QCOMPARE(harness.control<QLabel>("Label5")->palette().color(QPalette::WindowText), blue);
    QCOMPARE(harness.control<QLabel>("Label5")->font().bold(), true);
    // Only these three frames draw a blue caption, which needs more than 20 qualifying pixels. The
    // nine listed next must draw none at all.
    for (const char *frame : {"Frame4", "Frame1", "Frame2"})
        QVERIFY2(bluePixelsInCaption(harness.control(frame)) > 20, frame);
    for (const char *frame : {"StopBits",
                              "Frame15",
                              "Frame5",
                              "Frame20",
                              "Frame7",
                              "Frame24",
                              "Frame23",
                              "Frame12",
                              "Frame11"})
        QVERIFY2(bluePixelsInCaption(harness.control(frame)) == 0, frame);
}

// For each visible group box, checks each visible direct child against the frame's own drawing
// rendered without children.
void tst_frmMain::controlsClearTheirFrameLine()
{
    Harness harness;
    harness.window->show();
    for (QGroupBox *frame : harness.window->findChildren<QGroupBox *>()) {
        if (!frame->isVisible())
            continue;
        for (QWidget *control : frame->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            // "set all CH" stands on its frame's top edge, as drawn.
            if (!control->isVisible() || control->objectName() == "Command17")
                continue;
            // At least one pixel of the frame's background between its line and the control.
            QVERIFY2(lowestFrameRowAbove(frame, control->geometry()) < control->y() - 1,
                     qPrintable(control->objectName() + " touches the line of "
                                + frame->objectName()));
        }
    }
}

// The state right after showing: monitor allowed, three ports listed, the device lists unselected,
// and the open button enabled while the close button is not. Timer1 is set to 300 ms but idle,
// timerPCComm is set to 50 ms, and no message box has been shown.
void tst_frmMain::startState()
{
    Harness harness;
    harness.window->show();
    QVERIFY(harness.window->AllowMonitor());
    QCOMPARE(harness.control<QComboBox>("ComboPort")->count(), 3);
    QCOMPARE(harness.control<QComboBox>("ComboPort")->itemText(2), "COM12");
    for (const char *list : {"CHx", "bt", "usart_stop", "usart_PS", "IN_Type", "CH_EN"})
        QCOMPARE(harness.control<QComboBox>(list)->currentIndex(), -1);
    QCOMPARE(harness.control<QComboBox>("Combt")->count(), 12);
    QVERIFY(harness.control("ComboPort")->isEnabled());
    QVERIFY(harness.control("cmdOpenPort")->isEnabled());
    QVERIFY(!harness.control("cmdClosePort")->isEnabled());
    QCOMPARE(harness.window->Timer1().interval(), 300);
    QVERIFY(!harness.window->Timer1().isActive());
    QCOMPARE(harness.window->timerPCComm().interval(), 50);
    QVERIFY(harness.messages.shown.empty());
}

void tst_frmMain::portPanelStates()
{
    Harness harness;
    harness.window->show();
    // Entry 2 is "COM12". `sio_open` then receives 12, the number taken from the entry's text
    // rather than its index.
    harness.choose("ComboPort", 2);
    harness.choose("Combt", 5);
    harness.click("cmdOpenPort");
    QCOMPARE(harness.library.callsNamed("sio_open").back().args[0], 12);
    QVERIFY(!harness.control("ComboPort")->isEnabled());
    QVERIFY(!harness.control("cmdOpenPort")->isEnabled());
    QVERIFY(harness.control("cmdClosePort")->isEnabled());
    QVERIFY(!harness.control("Command1")->isEnabled());
    // While the port is open, the port list, the open button and the scan button are disabled; the
    // baud list stays usable.
    QVERIFY(harness.control("Combt")->isEnabled());

    harness.click("cmdClosePort");
    QVERIFY(harness.control("ComboPort")->isEnabled());
    QVERIFY(harness.control("cmdOpenPort")->isEnabled());
    QVERIFY(!harness.control("cmdClosePort")->isEnabled());
    QVERIFY(harness.control("Command1")->isEnabled());

    // With this entry, the open button stays enabled and no message box appears, yet the store
    // already holds the entry index "8" as Config/Baudrate.
    harness.choose("Combt", 8); // 43000 has no baud code
    harness.click("cmdOpenPort");
    QVERIFY(harness.control("cmdOpenPort")->isEnabled());
    QVERIFY(harness.messages.shown.empty());
    QCOMPARE(harness.settings.values["Config/Baudrate"], "8");
}

// Both settings hold list indices as text. With ports {1, 3, 12}, "3" is past the last port index,
// so no port is selected (-1). "two" and "1e1" fall back to entry 0, so "1e1" is not read as 10. A
// baud index of "12" lies outside 0–11 and also falls back to 0.
void tst_frmMain::settingsRoundTrip_data()
{
    QTest::addColumn<QString>("comPort");
    QTest::addColumn<QString>("baudrate");
    QTest::addColumn<int>("portEntry");
    QTest::addColumn<int>("combt");
    QTest::newRow("opened entry") << "2"
                                  << "10" << 2 << 10;
    QTest::newRow("entry gone") << "3"
                                << "4" << -1 << 4;
    QTest::newRow("not numbers") << "two"
                                 << "1e1" << 0 << 0;
    QTest::newRow("baud beyond list") << "1"
                                      << "12" << 1 << 0;
}

void tst_frmMain::settingsRoundTrip()
{
    QFETCH(QString, comPort);
    QFETCH(QString, baudrate);
    QFETCH(int, portEntry);
    QFETCH(int, combt);

    {
        QSettingsStore store;
        QCOMPARE(store.fileName(), m_config.path() + "/TQM7205/test_ui_frmmain.conf");
        store.setValue("Config", "ComPort", comPort);
        store.setValue("Config", "Baudrate", baudrate);
    }
    QSettingsStore store;
    // Runs with ports 1, 3 and 12 and this file-backed store, rather than the harness's own
    // settings.
    Harness harness({1, 3, 12}, &store);
    harness.window->show();
    QCOMPARE(harness.control<QComboBox>("ComboPort")->currentIndex(), portEntry);
    QCOMPARE(harness.control<QComboBox>("Combt")->currentIndex(), combt);

    harness.choose("ComboPort", 1);
    harness.choose("Combt", 7);
    harness.click("cmdOpenPort");
    // Closing the window is what writes the settings. A fresh store then rereads the file and must
    // find the indices chosen above, "1" and "7".
    harness.window->close();
    QSettingsStore reread;
    QCOMPARE(reread.value("Config", "ComPort"), std::optional<QString>("1"));
    QCOMPARE(reread.value("Config", "Baudrate"), std::optional<QString>("7"));
}

// Neither a user's choice nor a decoded reply may leave an unsupported rate in `bt`. Choosing
// "115200" is kept, while choosing "56000" or "43000" ends on "9600".
void tst_frmMain::baudGuardFromUserAndDecoder()
{
    Harness harness;
    harness.window->show();
    auto *bt = harness.control<QComboBox>("bt");
    bt->setFocus();
    QTest::keyClick(bt, Qt::Key_End); // the user picks the last entries
    QCOMPARE(bt->currentIndex(), 11);
    harness.choose("bt", 9);
    QCOMPARE(bt->currentText(), "9600");
    harness.choose("bt", 8);
    QCOMPARE(bt->currentText(), "9600");

    harness.choose("Combt", 5);
    harness.click("cmdOpenPort");
    // Sets the pending request directly, so the queued reply is handled as the answer to a
    // baud-code read once 600 ms of the fake clock have passed. `bt` must still show "9600" after
    // it.
    harness.window->controller().state().PendingRequest = Pending::BaudCode;
    harness.library.queueReceived({0x01, 0x03, 0x02, 0x00, 0x09, 0x78, 0x42});
    harness.clock.advance(600);
    QCOMPARE(bt->currentText(), "9600");
}

// The guard also acts when the selected entry's text changes and when `bt` loses focus. Gaining
// focus leaves the selection alone.
void tst_frmMain::baudGuardOnTextChangeAndFocusLoss()
{
    Harness harness;
    harness.window->show();
    auto *bt = harness.control<QComboBox>("bt");
    // Put 43000 in place behind the guard's back: no selection event reaches it.
    const auto sneakIn = [bt](int index) {
        const QSignalBlocker quiet(bt);
        bt->setCurrentIndex(index);
    };

    sneakIn(8);
    // Even an edit to "43000 " sends the selection back to index 5. The next line restores the
    // text so the later focus check starts from the original entries.
    bt->setItemText(8, "43000 "); // the selected entry's text changes
    QCOMPARE(bt->currentIndex(), 5);
    bt->setItemText(8, "43000");

    sneakIn(9);
    QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
    QCoreApplication::sendEvent(bt, &focusIn);
    QCOMPARE(bt->currentIndex(), 9);
    QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason); // bt loses the focus
    QCoreApplication::sendEvent(bt, &focusOut);
    QCOMPARE(bt->currentIndex(), 5);
}

// A click through code reaches the hidden button. The window enters `Pending::Scanning` and
// disables the button; after one 300 ms Timer1 period it logs the first attempt and writes exactly
// one request.
void tst_frmMain::scanButtonStartsTheScanner()
{
    Harness harness;
    harness.window->show();
    auto *scan = harness.control<QPushButton>("Command1");
    QVERIFY(!scan->isVisible());
    scan->click(); // hidden, but wired
    QCOMPARE(harness.window->controller().state().PendingRequest, Pending::Scanning);
    QVERIFY(!scan->isEnabled());
    harness.clock.advance(300);
    QVERIFY(harness.window->monitor().text().endsWith("开始检测: COM-1, 波特率 = 300\r\n"));
    QCOMPARE(harness.library.written(),
             (std::vector<ByteArray>{{0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18}}));
}

// CLR leaves a single space in the monitor, whatever was appended or typed before. Later appends
// follow that space, and the cursor ends at the end of the text.
void tst_frmMain::clearMonitor()
{
    Harness harness;
    harness.window->show();
    Monitor &monitor = harness.window->monitor();
    monitor.append("abc\r\n");
    // The monitor reports line ends as "\r\n", although the edit's starting text in `layout_data`
    // ends with "\n".
    QCOMPARE(monitor.text(), "本软件不支持43000波特率\r\nabc\r\n");
    QTest::keyClicks(harness.control("txtMonitor"), "typed");
    harness.click("Command23");
    QCOMPARE(monitor.text(), " ");
    monitor.append("abc\r\n");
    QCOMPARE(monitor.text(), " abc\r\n");
    auto *edit = harness.control<QPlainTextEdit>("txtMonitor");
    // `characterCount()` includes the document's final paragraph separator, so `count - 1` is the
    // position just after the last character.
    QCOMPARE(edit->textCursor().position(), edit->document()->characterCount() - 1);
}

// Hours of a failing line make lines without end: the oldest go, the newest stay.
void tst_frmMain::monitorKeepsItsLastLines()
{
    Harness harness;
    Monitor &monitor = harness.window->monitor();
    // Appends 500 more lines than the monitor keeps, numbered from 1, and does so without showing
    // the window.
    const int lines = PlainTextMonitor::kMaximumLines + 500;
    for (int line = 1; line <= lines; ++line)
        monitor.append(QStringLiteral("读取失败 %1\r\n").arg(line));
    // The text ends with "\r\n", so the split adds an empty last element. `kMaximumLines` elements
    // therefore hold `kMaximumLines - 1` lines.
    const QStringList kept = monitor.text().split(QStringLiteral("\r\n"));
    QCOMPARE(kept.size(), PlainTextMonitor::kMaximumLines);
    // With lines = kMaximumLines + 500, the first kept line is number `lines - kMaximumLines + 2`,
    // which is 502. The element before the empty tail is the last line appended.
    QCOMPARE(kept.first(), QStringLiteral("读取失败 %1").arg(lines - kept.size() + 2));
    QCOMPARE(kept.at(kept.size() - 2), QStringLiteral("读取失败 %1").arg(lines));
    auto *edit = harness.control<QPlainTextEdit>("txtMonitor");
    QCOMPARE(edit->textCursor().position(), edit->document()->characterCount() - 1);
}

void tst_frmMain::noPortMessage()
{
    // An empty port set makes showing the window raise the information box and leaves the port
    // list empty. A later click on the open button still leads to 100 `sio_open` calls.
    Harness harness(std::set<std::int32_t>{});
    harness.window->show();
    QCOMPARE(harness.messages.shown,
             (std::vector<test::ShownMessage>{{"警告", "未发现串口!", MessageIcon::Information}}));
    QCOMPARE(harness.control<QComboBox>("ComboPort")->count(), 0);
    harness.click("cmdOpenPort");
    QVERIFY(harness.library.callsNamed("sio_open").size() == 100u);
}

// Builds the boxes without showing them. An information box carries the Information icon and only
// an Ok button, and `MessageIcon::None` maps to `QMessageBox::NoIcon`.
void tst_frmMain::messageBoxForm()
{
    const auto box = QtMessageBox::build(nullptr, "警告", "未发现串口!", MessageIcon::Information);
    QCOMPARE(box->windowTitle(), "警告");
    QCOMPARE(box->text(), "未发现串口!");
    QCOMPARE(box->icon(), QMessageBox::Information);
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    const auto plain = QtMessageBox::build(nullptr, "TQM7205", "请先选择通道", MessageIcon::None);
    QCOMPARE(plain->icon(), QMessageBox::NoIcon);
}

void tst_frmMain::clickToDecodedField()
{
    Harness harness;
    harness.window->show();
    harness.control<QLineEdit>("Slaveaddr")->setText("1");
    harness.choose("Combt", 5);
    harness.click("cmdOpenPort");
    // Queues the reply only when the written bytes, formatted by `GetHEXString` as upper-case
    // pairs separated by spaces, equal this exact request. Any other write gets no answer.
    harness.library.onWrite = [&](std::int32_t, const ByteArray &request) {
        if (GetHEXString(request) == "01 03 00 28 00 0A 45 C5")
            harness.library.queueReceived({0x01, 0x03, 0x14, 0xF8, 0x00, 0x00, 0xFD, 0xFF, 0xC9,
                                           0x00, 0x00, 0x01, 0x2C, 0x00, 0x01, 0x00, 0x02, 0x00,
                                           0x03, 0x00, 0x04, 0x00, 0x05, 0x4C, 0x4C});
    };
    harness.click("Command45");
    // Right after the click, the fields are blanked to a single space before any reply is read.
    QCOMPARE(harness.control<QLineEdit>("PT_T4")->text(), " ");
    // After 600 ms of the fake clock the reply has been decoded. Each channel's field must then
    // show the text listed for it, and the monitor logs the sent and received bytes in hex.
    harness.clock.advance(600);
    const char *expected[]
        = {"错误", "25.3", "-5.5", "0.0", "30.0", "0.1", "0.2", "0.3", "0.4", "0.5"};
    for (int channel = 0; channel < 10; ++channel)
        QCOMPARE(harness.window->fields().text(temperatureField(channel)),
                 QString(expected[channel]));
    QVERIFY(harness.window->monitor().text().endsWith(
        "发送: \r\n01 03 00 28 00 0A 45 C5\r\n接收: \r\n01 03 14 F8 00 00 FD FF C9 00 00 01 2C 00 "
        "01 "
        "00 02 00 03 00 04 00 05 4C 4C\r\n"));
}

// With COM1 as the default entry, opening uses port 1. Closing the window must close that port and
// stop timerPCComm.
void tst_frmMain::closingClosesThePort()
{
    Harness harness;
    harness.window->show();
    harness.choose("Combt", 5);
    harness.click("cmdOpenPort");
    QVERIFY(harness.library.isOpen(1));
    harness.window->close();
    QVERIFY(!harness.library.isOpen(1));
    QVERIFY(!harness.window->timerPCComm().isActive());
}

// 开始 reads at the chosen interval and becomes 停止, with the interval fixed; 停止
// turns it back.
void tst_frmMain::continuousReadingFrame()
{
    Harness harness;
    // The scripted module answers requests on the harness's clock and library. `tenths[0] = 253`
    // is expected to appear in PT_T1 as "25.3".
    test::ScriptedModule module(harness.clock, harness.library);
    module.tenths[0] = 253;
    harness.window->show();
    harness.control<QLineEdit>("Slaveaddr")->setText("1");
    harness.choose("Combt", 5);
    harness.click("cmdOpenPort");
    auto *interval = harness.control<QComboBox>("ReadInterval");
    interval->setCurrentIndex(2); // 2 秒
    harness.click("cmdReading");
    QCOMPARE(harness.control<QPushButton>("cmdReading")->text(), "停止");
    QVERIFY(!interval->isEnabled());
    // With a 2-second interval, 4600 ms covers reads at 0, 2000 and 4000 ms; the next one, at 6000
    // ms, is out of reach.
    harness.clock.advance(4600);
    QCOMPARE(module.timesOf("01 03 00 28 00 0A"), (std::vector<std::uint64_t>{0, 2000, 4000}));
    QCOMPARE(harness.window->fields().text(TextField::PT_T1), "25.3");

    harness.click("cmdReading");
    QCOMPARE(harness.control<QPushButton>("cmdReading")->text(), "开始");
    QVERIFY(interval->isEnabled());
    // Both the start and the stop are logged with the interval text taken from the list.
    QVERIFY(harness.window->monitor().text().endsWith("连续读取开始: 间隔 2 秒\r\n"
                                                      "连续读取停止: 间隔 2 秒\r\n"));

    // The button follows a stop that the user did not click.
    harness.click("cmdReading");
    // Closing the port while reading also returns the button to 开始 and re-enables the interval
    // list.
    harness.click("cmdClosePort");
    QCOMPARE(harness.control<QPushButton>("cmdReading")->text(), "开始");
    QVERIFY(interval->isEnabled());
}

void tst_frmMain::readingIntervalKeptInTheSettingsFile()
{
    {
        QSettingsStore store;
        // Stores index "3", which the window shows as "5 秒".
        store.setValue("Config", "ReadingInterval", "3");
    }
    QSettingsStore store;
    Harness harness({1, 3, 12}, &store);
    harness.window->show();
    auto *interval = harness.control<QComboBox>("ReadInterval");
    QCOMPARE(interval->currentText(), "5 秒");
    interval->setCurrentIndex(5);
    // `setCurrentIndex` does not emit `activated`, so the test emits it to stand for a user's
    // pick. The stored value is then the index "5".
    emit interval->activated(5); // the user's choice
    harness.window->close();
    QSettingsStore reread;
    QCOMPARE(reread.value("Config", "ReadingInterval"), std::optional<QString>("5"));
}

// 记录… asks for a file and stays down while the readings go into it; a cancel or a
// refused file leave it up.
void tst_frmMain::recordButton()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Harness harness;
    harness.window->show();
    auto *record = harness.control<QPushButton>("cmdRecord");
    QVERIFY(record->isEnabled());
    QVERIFY(record->isCheckable());
    QString answer;
    int asked = 0;
    // Replaces the file dialog with a lambda that counts calls and returns `answer`, which starts
    // as a default-constructed QString.
    harness.window->setRecordPathAsker([&](QWidget &) {
        ++asked;
        return answer;
    });

    harness.click("cmdRecord"); // cancelled
    QCOMPARE(asked, 1);
    QVERIFY(!record->isChecked());

    // A folder cannot be recorded into, so the button stays up and exactly one message box is
    // shown.
    answer = dir.path(); // a folder
    harness.click("cmdRecord");
    QVERIFY(!record->isChecked());
    QCOMPARE(harness.messages.shown.size(), 1u);

    answer = dir.filePath("readings.csv");
    harness.click("cmdRecord");
    QVERIFY(record->isChecked());
    QVERIFY(harness.window->controller().IsRecording());
    // Stopping does not call the asker, so the count stays at 3 and the chosen file is left on
    // disk.
    harness.click("cmdRecord"); // stops without asking
    QCOMPARE(asked, 3);
    QVERIFY(!record->isChecked());
    QVERIFY(!harness.window->controller().IsRecording());
    QVERIFY(QFile::exists(answer));
}

// 曲线 opens the trend window on the readings since 开始, also those taken before it
// was opened; it is shown again, not made again, and closes with the main window.
void tst_frmMain::trendButton()
{
    Harness harness;
    test::ScriptedModule module(harness.clock, harness.library);
    harness.window->show();
    harness.control<QLineEdit>("Slaveaddr")->setText("1");
    harness.choose("Combt", 5);
    harness.click("cmdOpenPort");
    harness.click("cmdReading");
    // At the default 1-second interval ("1 秒" in `layout_data`), 3600 ms covers reads at 0, 1000,
    // 2000 and 3000 ms, which gives 4 rows before the trend window exists.
    harness.clock.advance(3600);
    QCOMPARE(harness.window->trendRows().heldRows(), 4u);

    harness.click("cmdTrend");
    trend::TrendWindow *trend = harness.window->trendWindow();
    QVERIFY(trend);
    QVERIFY(trend->isVisible());
    QCOMPARE(trend->windowTitle(), "连续读取 - 曲线");
    // The trend window reads straight from the window's own rows object, not from a copy, so rows
    // added later show up in it.
    QCOMPARE(&trend->source(), static_cast<trend::RowSource *>(&harness.window->trendRows()));
    QVERIFY(trend->isFollowing());
    harness.clock.advance(2000);
    // Two more seconds add reads at 4000 and 5000 ms, raising the count to 6.
    QCOMPARE(harness.window->trendRows().heldRows(), 6u);

    trend->close();
    harness.click("cmdTrend");
    // A second click shows the same window object again instead of building a new one.
    QCOMPARE(harness.window->trendWindow(), trend);
    QVERIFY(trend->isVisible());

    harness.click("cmdReading"); // 停止
    harness.click("cmdReading"); // 开始: a new run
    // Starting a new run empties the rows. The first read of that run falls at its start, so 600
    // ms later one row is held.
    QCOMPARE(harness.window->trendRows().heldRows(), 0u);
    harness.clock.advance(600);
    QCOMPARE(harness.window->trendRows().heldRows(), 1u);

    harness.window->close();
    QVERIFY(!trend->isVisible());
}

// `QTEST_MAIN` supplies `main` and the application object. The `.moc` include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(tst_frmMain)
#include "tst_frmmain.moc"
