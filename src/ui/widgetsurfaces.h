// SPDX-License-Identifier: GPL-3.0-or-later
// The console surfaces over Qt widgets: fields over the named line edits and combo
// boxes of a window, the monitor over a plain-text edit, message boxes over
// QMessageBox.
#pragma once

#include "protocol/consolefields.h"

#include <QMessageBox>
#include <QPointer>

#include <array>
#include <memory>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace tqm {

class WidgetConsoleFields final : public ConsoleFields
{
public:
    // Finds every field's control among the children of `window` by its name.
    explicit WidgetConsoleFields(QWidget &window);

    QString text(TextField field) const override;
    void setText(TextField field, const QString &text) override;
    int listIndex(ListField field) const override;
    bool setListIndex(ListField field, int index) override;
    QStringList listItems(ListField field) const override;
    void setListItems(ListField field, const QStringList &items) override;

    QComboBox *list(ListField field) const { return m_lists[static_cast<std::size_t>(field)]; }
    QLineEdit *textBox(TextField field) const { return m_texts[static_cast<std::size_t>(field)]; }

private:
    std::array<QLineEdit *, kTextFieldCount> m_texts{};
    std::array<QComboBox *, kListFieldCount> m_lists{};
};

class PlainTextMonitor final : public Monitor
{
public:
    // The lines kept: beyond them the oldest are dropped, so that a reading left on
    // for days on a line that keeps failing does not fill the memory.
    static constexpr int kMaximumLines = 10'000;

    explicit PlainTextMonitor(QPlainTextEdit &edit);

    void append(const QString &text) override;
    QString text() const override;
    void setText(const QString &text) override;

private:
    QPlainTextEdit &m_edit;
};

class QtMessageBox final : public MessageBox
{
public:
    explicit QtMessageBox(QWidget *parent);
    void show(const QString &title, const QString &text, MessageIcon icon) override;
    // The box that show() runs modally; separate so that it can be looked at.
    static std::unique_ptr<QMessageBox> build(QWidget *parent,
                                              const QString &title,
                                              const QString &text,
                                              MessageIcon icon);

private:
    QPointer<QWidget> m_parent;
};

} // namespace tqm
