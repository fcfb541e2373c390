// SPDX-License-Identifier: GPL-3.0-or-later
// The values the console shows and edits, each named after the window control that
// carries it, and the other surfaces the protocol layer talks through: the monitor
// and the message box. The main window implements them over its widgets; tests use
// plain in-memory ones.
#pragma once

#include "serial/signal.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

namespace tqm {

enum class TextField {
    Slaveaddr,
    fhGPRSaddr,
    TM_User_revise,
    random_ID,
    device_Temp,
    PT_T1,
    PT_T2,
    PT_T3,
    PT_T4,
    PT_T5,
    PT_T6,
    PT_T7,
    PT_T8,
    PT_T9,
    PT_T10,
};
constexpr int kTextFieldCount = static_cast<int>(TextField::PT_T10) + 1;

enum class ListField {
    CHx,
    bt,
    usart_stop,
    usart_PS,
    IN_Type,
    CH_EN,
    ComboPort,
    Combt,
    StopBit,
    Parity,
};
constexpr int kListFieldCount = static_cast<int>(ListField::Parity) + 1;

// PT_T1 … PT_T10 by channel index 0 … 9.
constexpr TextField temperatureField(int channelIndex)
{
    return static_cast<TextField>(static_cast<int>(TextField::PT_T1) + channelIndex);
}

struct TextFieldInfo
{
    TextField field;
    const char *name; // the control's name
    const char *initialText;
};

struct ListFieldInfo
{
    ListField field;
    const char *name;
    QStringList items; // ComboPort has none until the window fills it
    int initialIndex;
};

const std::array<TextFieldInfo, kTextFieldCount> &textFields();
const std::array<ListFieldInfo, kListFieldCount> &listFields();
const TextFieldInfo &info(TextField field);
const ListFieldInfo &info(ListField field);

// The text of a field that a request clears.
inline const QString kClearedText = QStringLiteral(" ");
constexpr int kNoSelection = -1;

class ConsoleFields
{
public:
    virtual ~ConsoleFields() = default;

    virtual QString text(TextField field) const = 0;
    virtual void setText(TextField field, const QString &text) = 0;

    // -1: no selection.
    virtual int listIndex(ListField field) const = 0;
    // Raises SelectionChanged like a user's choice. A position outside the entries
    // (other than -1) is refused with false, and the selection stays.
    virtual bool setListIndex(ListField field, int index) = 0;
    virtual QStringList listItems(ListField field) const = 0;
    virtual void setListItems(ListField field, const QStringList &items) = 0;

    // The text of the selected entry, empty when none is selected.
    QString listText(ListField field) const;

    Signal<ListField> SelectionChanged;
};

// The monitor box: lines are only added at its end.
class Monitor
{
public:
    virtual ~Monitor() = default;
    // Adds `text` at the end as it stands (line ends included) and moves the caret
    // behind it. Costs time in proportion to `text`, not to the whole monitor.
    virtual void append(const QString &text) = 0;
    // The whole text with CR LF line ends.
    virtual QString text() const = 0;
    virtual void setText(const QString &text) = 0;
};

inline const QString kCrLf = QStringLiteral("\r\n");
// The monitor's first line: its Chinese source, and the text the window opens with, in
// the console's language (the source unless a translation is installed).
inline constexpr const char *kMonitorInitialSource
    = QT_TRANSLATE_NOOP("ConsoleFields", "本软件不支持43000波特率\r\n");
inline const QString kMonitorInitialText = QString::fromUtf8(kMonitorInitialSource);
QString monitorInitialText();

// The text of a list entry as the console shows it, from its Chinese source.
QString listEntryText(const QString &source);

enum class MessageIcon { None, Information };

class MessageBox
{
public:
    virtual ~MessageBox() = default;
    // A modal box with one OK button.
    virtual void show(const QString &title, const QString &text, MessageIcon icon) = 0;
};

// Title of the console's message boxes.
inline const QString kApplicationTitle = QStringLiteral("TQM7205");

// The request code shared by the catalogue, the exchange and the scanner start.
namespace Pending {
constexpr std::int32_t Scanning = -1;
constexpr std::int32_t EchoOnly = 0;
constexpr std::int32_t InputType = 7;
constexpr std::int32_t IdentityNumber = 8;
constexpr std::int32_t ChannelOffset = 9;
constexpr std::int32_t BaudCode = 10;
constexpr std::int32_t StationAddress = 13;
constexpr std::int32_t DeviceTemperature = 18;
constexpr std::int32_t ChannelEnable = 21;
constexpr std::int32_t Channel1 = 22; // 22 … 25: CH1 … CH4
constexpr std::int32_t AllChannels = 26;
constexpr std::int32_t Channel5 = 27; // 27 … 32: CH5 … CH10
constexpr std::int32_t StopBits = 34;
constexpr std::int32_t Parity = 35;
} // namespace Pending

// State the main window owns and the protocol layer shares.
struct ConsoleState
{
    std::int32_t PendingRequest = Pending::EchoOnly;
    bool AllowMonitor = false;
};

} // namespace tqm
