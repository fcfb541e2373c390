// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgetsurfaces.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

namespace tqm {

namespace {

// Looks up the child of `window` that has this object name and type. In a debug build, a missing
// child stops at the assertion, which reports the name.
template<typename Widget>
Widget *child(QWidget &window, const char *name)
{
    auto *widget = window.findChild<Widget *>(QString::fromLatin1(name));
    Q_ASSERT_X(widget, "WidgetConsoleFields", name);
    return widget;
}

// Turns each CR LF pair into the single LF that the document holds, so "a\r\nb" becomes "a\nb". A
// lone CR is left as it is, and text() turns each LF back into CR LF.
QString toDocumentText(QString text)
{
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

} // namespace

// Each control is stored at the index of its enum value, so textBox() and list() are plain array
// reads. A field that textFields() or listFields() does not list keeps the null slot the arrays
// start with.
WidgetConsoleFields::WidgetConsoleFields(QWidget &window)
{
    for (const TextFieldInfo &info : textFields())
        m_texts[static_cast<std::size_t>(info.field)] = child<QLineEdit>(window, info.name);
    for (const ListFieldInfo &info : listFields()) {
        QComboBox *combo = child<QComboBox>(window, info.name);
        m_lists[static_cast<std::size_t>(info.field)] = combo;
        // The user's choice and a choice made in code raise the same event.
        QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [this, field = info.field] {
            SelectionChanged.raise(field);
        });
    }
}

QString WidgetConsoleFields::text(TextField field) const
{
    return textBox(field)->text();
}

void WidgetConsoleFields::setText(TextField field, const QString &text)
{
    textBox(field)->setText(text);
}

int WidgetConsoleFields::listIndex(ListField field) const
{
    return list(field)->currentIndex();
}

// Accepts indexes from kNoSelection to count() - 1 and returns false, changing nothing, for any
// other. Picking the index that is already current still raises SelectionChanged once, so a caller
// sees the event on every accepted call.
bool WidgetConsoleFields::setListIndex(ListField field, int index)
{
    QComboBox *combo = list(field);
    if (index < kNoSelection || index >= combo->count())
        return false;
    if (combo->currentIndex() == index)
        SelectionChanged.raise(field); // Qt stays silent when nothing changes
    else
        combo->setCurrentIndex(index);
    return true;
}

QStringList WidgetConsoleFields::listItems(ListField field) const
{
    QStringList items;
    const QComboBox *combo = list(field);
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

void WidgetConsoleFields::setListItems(ListField field, const QStringList &items)
{
    QComboBox *combo = list(field);
    // clear() and addItems() can each emit currentIndexChanged, so refilling may raise
    // SelectionChanged more than once. The last step sets kNoSelection, so the refilled list does
    // not keep the first item that addItems() selects.
    combo->clear();
    combo->addItems(items);
    combo->setCurrentIndex(kNoSelection);
}

PlainTextMonitor::PlainTextMonitor(QPlainTextEdit &edit)
    : m_edit(edit)
{
    // Each line is one block of the document, so past kMaximumLines the document deletes blocks
    // from the top as new ones come in.
    m_edit.setMaximumBlockCount(kMaximumLines);
}

void PlainTextMonitor::append(const QString &text)
{
    // Inserting at the end touches only the new text, whatever the monitor holds.
    QTextCursor cursor(m_edit.document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(toDocumentText(text));
    // Moving the edit's own cursor to the end and making it visible scrolls the view to the newest
    // text. Any selection the user made is replaced.
    m_edit.setTextCursor(cursor);
    m_edit.ensureCursorVisible();
}

QString PlainTextMonitor::text() const
{
    // Gives every line break back as CR LF, the form that append() and setText() take in, so
    // "a\nb" reads back as "a\r\nb".
    return m_edit.toPlainText().replace(QLatin1Char('\n'), QLatin1String("\r\n"));
}

void PlainTextMonitor::setText(const QString &text)
{
    m_edit.setPlainText(toDocumentText(text));
    m_edit.moveCursor(QTextCursor::End);
}

QtMessageBox::QtMessageBox(QWidget *parent)
    : m_parent(parent)
{}

std::unique_ptr<QMessageBox> QtMessageBox::build(QWidget *parent,
                                                 const QString &title,
                                                 const QString &text,
                                                 MessageIcon icon)
{
    // Only Information maps to a Qt icon; every other MessageIcon gets none.
    const auto qtIcon = icon == MessageIcon::Information ? QMessageBox::Information
                                                         : QMessageBox::NoIcon;
    return std::make_unique<QMessageBox>(qtIcon, title, text, QMessageBox::Ok, parent);
}

void QtMessageBox::show(const QString &title, const QString &text, MessageIcon icon)
{
    // exec() runs a local event loop until the box is closed, and the unique_ptr then deletes it.
    // Because m_parent is a QPointer, a parent deleted in the meantime is passed as null.
    build(m_parent, title, text, icon)->exec();
}

} // namespace tqm
