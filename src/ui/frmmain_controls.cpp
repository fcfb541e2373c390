// SPDX-License-Identifier: GPL-3.0-or-later
// The controls of the main window, their places and fonts. Places are in twips as
// the window was drawn (15 twips a pixel at 96 dpi), measured from the top-left
// corner of the container; a frame's children from the frame's outer corner.
#include "frmmain.h"
#include "windowlook.h"

#include "protocol/catalogue.h"
#include "protocol/consolefields.h"
#include "protocol/continuousreading.h"
#include "protocol/registers.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace tqm {

namespace {

// Divisor turning the drawn places into pixels: 15 twips a pixel at 96 dpi.
constexpr int kTwipsPerPixel = 15;
// The window's base font size in points; buttons and text boxes use it unless given another size.
constexpr qreal kWindowPt = 14.25;

struct Twips
{
    int left, top, width, height;
    // Integer division drops any remainder, so {240, 840, 3810, 1095} becomes {16, 56, 254, 73}
    // pixels.
    QRect pixels() const
    {
        return {left / kTwipsPerPixel,
                top / kTwipsPerPixel,
                width / kTwipsPerPixel,
                height / kTwipsPerPixel};
    }
};

// The window's own texts, in the console's language: the Chinese source unless a
// translation is installed. The call sites mark theirs for lupdate with
// QT_TRANSLATE_NOOP("frmMain", ...).
QString windowText(const char *source)
{
    // Looked up at run time in the "frmMain" context, so it returns the source text when no
    // translation is installed.
    return QCoreApplication::translate("frmMain", source);
}

// Names, places and sizes the widget and gives it the font in points; a tooltip is set only for a
// non-empty tip, so an empty tip is never translated.
template<typename Widget>
Widget *place(Widget *widget, const char *name, Twips where, qreal points, const char *tip = "")
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(where.pixels());
    widget->setFont(consoleFont(points));
    if (*tip)
        widget->setToolTip(windowText(tip));
    return widget;
}

QGroupBox *frame(
    QWidget *parent, const char *name, const char *title, Twips where, bool blueCaption = false)
{
    // The frame's caption uses 10.5 pt; a caller may change the frame's font afterwards, as the
    // port panel does.
    auto *box = place(new QGroupBox(windowText(title), parent), name, where, 10.5);
    // The caption sits on the frame line, as the places of the controls assume: the
    // line runs through the caption's middle, and the first row clears it.
    QString style = QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); margin-top: 0.5em; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 6px;"
        " padding: 0 2px; }");
    if (blueCaption) // the panels that need a channel chosen first
        style += QStringLiteral("QGroupBox::title { color: rgb(0, 0, 255); }");
    box->setStyleSheet(style);
    return box;
}

QPushButton *button(QWidget *parent,
                    const char *name,
                    const char *text,
                    Twips where,
                    qreal points = kWindowPt,
                    const char *tip = "")
{
    return place(new QPushButton(windowText(text), parent), name, where, points, tip);
}

// A button that runs a catalogue entry, with the entry's name and caption.
QPushButton *button(QWidget *parent, Command command, Twips where, qreal points = kWindowPt)
{
    // The caption comes from the "Catalogue" translation context, not "frmMain", so its English
    // texts live under that context. The button is made with an empty text and given its caption
    // after.
    const CatalogueButton &entry = tqm::button(command);
    QPushButton *created = button(parent, entry.name, "", where, points);
    created->setText(QCoreApplication::translate("Catalogue", entry.caption));
    return created;
}

QLineEdit *textBox(QWidget *parent, TextField field, Twips where, const char *tip)
{
    const TextFieldInfo &info = tqm::info(field);
    // The initial text is read as UTF-8 and centred; a tip such as "1~254" passes through
    // translation unchanged when none matches.
    auto *edit = place(new QLineEdit(QString::fromUtf8(info.initialText), parent),
                       info.name,
                       where,
                       kWindowPt,
                       tip);
    edit->setAlignment(Qt::AlignCenter);
    return edit;
}

QComboBox *list(QWidget *parent, ListField field, Twips where, qreal points, const char *tip = "")
{
    const ListFieldInfo &info = tqm::info(field);
    // Each item goes through listEntryText, and the list starts at the field's initial index.
    auto *combo = place(new QComboBox(parent), info.name, where, points, tip);
    for (const QString &item : info.items)
        combo->addItem(listEntryText(item));
    combo->setCurrentIndex(info.initialIndex);
    return combo;
}

// "设置" on the left, the value in the middle (a list 330 twips high, a text box 375),
// "读取" on the right.
void settingPanel(QGroupBox *panel, Command setCommand, QWidget *value, Command readCommand)
{
    QPushButton *set = button(panel, setCommand, {120, 360, 735, 375});
    // The value was made with an empty place and is placed here: a list is 330 twips (22 px) high,
    // a text box 375 (25 px).
    value->setGeometry(Twips{960, 360, 1215, value->inherits("QComboBox") ? 330 : 375}.pixels());
    QPushButton *read = button(panel, readCommand, {2280, 360, 735, 375});
    // Tab moves from the set button to the value and then to the read button.
    QWidget::setTabOrder(set, value);
    QWidget::setTabOrder(value, read);
}

void portPanel(QWidget &window)
{
    QGroupBox *panel = frame(&window,
                             "StopBits",
                             QT_TRANSLATE_NOOP("frmMain", "通迅口"),
                             {240, 840, 3810, 1095});
    // Nine points for the panel and its caption.
    panel->setFont(consoleFont(9));
    list(panel, ListField::ComboPort, {120, 240, 975, 300}, 9);
    list(panel,
         ListField::Combt,
         {1200, 240, 1215, 330},
         10.5,
         QT_TRANSLATE_NOOP("frmMain", "不支持43000"));
    list(panel,
         ListField::StopBit,
         {2520, 240, 1215, 330},
         10.5,
         QT_TRANSLATE_NOOP("frmMain", "不支持1.5位"));
    list(panel,
         ListField::Parity,
         {2520, 600, 1215, 330},
         10.5,
         QT_TRANSLATE_NOOP("frmMain", "不支持43000"));
    button(panel, "cmdClosePort", QT_TRANSLATE_NOOP("frmMain", "关闭"), {480, 600, 555, 345}, 9);
    button(panel, "cmdOpenPort", QT_TRANSLATE_NOOP("frmMain", "打开"), {1440, 585, 585, 345}, 9);
    // Hidden at once, yet frmMain still connects it to StartScanClicked.
    button(panel,
           "Command1",
           QT_TRANSLATE_NOOP("frmMain", "自动查找"),
           {3840, 225, 1335, 735},
           kWindowPt,
           QT_TRANSLATE_NOOP("frmMain", "请先关闭串口"))
        ->hide();
}

void settingPanels(QWidget &window)
{
    QGroupBox *station = frame(&window,
                               "Frame5",
                               QT_TRANSLATE_NOOP("frmMain", "站地址设置"),
                               {240, 2160, 3135, 855});
    button(station, Command::Command21, {120, 360, 855, 375});
    textBox(station, TextField::fhGPRSaddr, {1080, 360, 855, 375}, "1~254");
    button(station, Command::Command20, {2160, 360, 855, 375});

    QGroupBox *baud = frame(&window,
                            "Frame7",
                            QT_TRANSLATE_NOOP("frmMain", "波特率"),
                            {240, 3240, 3135, 855});
    // The list is created with an empty place; settingPanel positions it.
    settingPanel(baud,
                 Command::Command6,
                 list(baud,
                      ListField::bt,
                      {},
                      10.5,
                      QT_TRANSLATE_NOOP("frmMain", "PC端不支持43000 56000")),
                 Command::Command7);
    QGroupBox *stop = frame(&window,
                            "Frame24",
                            QT_TRANSLATE_NOOP("frmMain", "停止位"),
                            {240, 4320, 3135, 855});
    settingPanel(stop,
                 Command::Command64,
                 list(stop,
                      ListField::usart_stop,
                      {},
                      10.5,
                      QT_TRANSLATE_NOOP("frmMain", "PC端不支持1.5，可使用2.0停止位测试")),
                 Command::Command65);
    QGroupBox *parity = frame(&window,
                              "Frame23",
                              QT_TRANSLATE_NOOP("frmMain", "校验"),
                              {240, 5400, 3135, 885});
    settingPanel(parity,
                 Command::Command60,
                 list(parity, ListField::usart_PS, {}, 10.5),
                 Command::Command55);
    QGroupBox *type = frame(&window,
                            "Frame12",
                            QT_TRANSLATE_NOOP("frmMain", "输入类型"),
                            {3600, 6720, 3135, 855});
    settingPanel(type,
                 Command::Command31,
                 list(type, ListField::IN_Type, {}, 10.5),
                 Command::Command30);
    // The offset and channel enable panels get a blue caption, marking them as needing a channel
    // chosen in Frame4.
    QGroupBox *offset = frame(&window,
                              "Frame1",
                              QT_TRANSLATE_NOOP("frmMain", "偏移值"),
                              {3600, 5640, 3135, 855},
                              true);
    settingPanel(offset,
                 Command::Command10,
                 textBox(offset, TextField::TM_User_revise, {}, "-12.8~12.7"),
                 Command::Command11);

    QGroupBox *enable = frame(&window,
                              "Frame2",
                              QT_TRANSLATE_NOOP("frmMain", "通道使能"),
                              {240, 6480, 3135, 915},
                              true);
    // An extra button on the frame's top line, at its right, beside the usual set and read pair.
    button(enable, Command::Command17, {1920, 0, 1095, 285}, 9);
    settingPanel(enable,
                 Command::Command16,
                 list(enable, ListField::CH_EN, {}, 10.5),
                 Command::Command18);

    // "ID" is not marked for translation, so it stays as written in every language.
    QGroupBox *id = frame(&window, "Frame11", "ID", {240, 7560, 3135, 810});
    textBox(id,
            TextField::random_ID,
            {105, 315, 1935, 375},
            QT_TRANSLATE_NOOP("frmMain", "硬件随机编号"));
    button(id, Command::Command29, {2160, 315, 855, 375});

    QGroupBox *device = frame(&window,
                              "Frame16",
                              QT_TRANSLATE_NOOP("frmMain", "设备温度"),
                              {10920, 8760, 3375, 765});
    textBox(device,
            TextField::device_Temp,
            {105, 315, 1695, 375},
            QT_TRANSLATE_NOOP("frmMain", "热电偶的冷端温度"));
    button(device, Command::Command37, {2280, 315, 855, 375});
    // Built and then hidden; its field and button exist but cannot be seen.
    device->hide();
}

void temperaturePanel(QWidget &window)
{
    QGroupBox *panel = frame(&window,
                             "Frame20",
                             QT_TRANSLATE_NOOP("frmMain", "实时温度"),
                             {3600, 2160, 4935, 3255});
    // Channels 0 to 4 go in the left column and later ones in the right, five rows 480 twips
    // apart: channel 7 sits at left 2520 and top 360 + 480 × 2 = 1320, with its read button at
    // 3840.
    for (int channel = 0; channel < reg::ChannelCount; ++channel) {
        const int left = channel < 5 ? 120 : 2520;
        const int top = 360 + 480 * (channel % 5);
        textBox(panel,
                temperatureField(channel),
                {left, top, 1200, 405},
                QT_TRANSLATE_NOOP("frmMain", "实时温度"));
        // The read button for each channel comes from kChannelReadCommands at that channel's
        // index.
        button(panel, kChannelReadCommands[channel], {left + 1320, top, 975, 375}, 10.5);
    }
    // A single button below both columns.
    button(panel, Command::Command45, {1800, 2760, 1335, 375}, 10.5);
}

// Continuous reading, in the room right of the offset and input type panels: the
// interval, 开始 / 停止, the trend window and the record.
void readingPanel(QWidget &window)
{
    QGroupBox *panel = frame(&window,
                             kReadingFrame,
                             QT_TRANSLATE_NOOP("frmMain", "连续读取"),
                             {6810, 5640, 1800, 1935});
    panel->setFont(consoleFont(9)); // the caption's, as the port panel's
    // The list's positions follow readingIntervals in order; they are the positions frmMain hands
    // to ReadingIntervalChosen and ReadingClicked.
    auto *interval = place(new QComboBox(panel), kReadingIntervalList, {120, 330, 1560, 330}, 10.5);
    for (const ReadingInterval &entry : readingIntervals())
        interval->addItem(intervalText(entry));
    // Starts with the 开始 caption; showReadingRunning swaps it to 停止 while reading.
    button(panel, kReadingButton, kReadingStartCaption, {120, 750, 1560, 345}, 10.5);
    button(panel, kTrendButton, QT_TRANSLATE_NOOP("frmMain", "曲线"), {120, 1140, 1560, 345}, 10.5);
    QPushButton *record = button(panel,
                                 kRecordButton,
                                 QT_TRANSLATE_NOOP("frmMain", "记录…"),
                                 {120, 1530, 1560, 345},
                                 10.5);
    record->setCheckable(true); // down while the readings are recorded
}

} // namespace

void buildMainWindowControls(QWidget &window)
{
    // Children take this base font unless place gives them another.
    window.setFont(consoleFont(kWindowPt));

    // place first gives the 27.75 pt font; the line below replaces it with the bold one.
    auto *title = place(new QLabel(windowText(QT_TRANSLATE_NOOP("frmMain", "TQM7205调试软件")),
                                   &window),
                        "Label5",
                        {240, 120, 8280, 615},
                        27.75);
    title->setFont(consoleFont(27.75, true));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: rgb(0, 0, 255);"));

    portPanel(window);

    QGroupBox *channel = frame(&window,
                               "Frame4",
                               QT_TRANSLATE_NOOP("frmMain", "通道选择"),
                               {4200, 1080, 1095, 810},
                               true);
    list(channel,
         ListField::CHx,
         {120, 360, 855, 330},
         10.5,
         QT_TRANSLATE_NOOP("frmMain", "蓝色项都需要先选定通道"));
    QGroupBox *station = frame(&window,
                               "Frame15",
                               QT_TRANSLATE_NOOP("frmMain", "地址"),
                               {5400, 1080, 975, 810});
    textBox(station,
            TextField::Slaveaddr,
            {105, 315, 735, 375},
            QT_TRANSLATE_NOOP("frmMain", "需要配置的设备的站地址"));

    button(&window, Command::Command38, {6480, 1200, 2055, 615});
    // The panels are built in this order, and Qt's tab order follows the order in which widgets
    // are created unless settingPanel sets it.
    settingPanels(window);
    temperaturePanel(window);
    readingPanel(window);

    // Made before the monitor, so the monitor would lie above it where they overlap; the raise
    // below brings it back on top.
    QPushButton *clear = button(&window, "Command23", "CLR", {7440, 8280, 825, 330});
    auto *monitor = place(new QPlainTextEdit(&window), "txtMonitor", {240, 8520, 8370, 1605}, 9);
    monitor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The initial text's CRLF pairs become single newlines for the plain text editor.
    monitor->setPlainText(monitorInitialText().replace(QLatin1String("\r\n"), "\n"));
    clear->raise(); // its lower edge overlaps the monitor; keep it whole and clickable
}

} // namespace tqm
