// SPDX-License-Identifier: GPL-3.0-or-later
// Plain in-memory console surfaces: fields, monitor, message box, request sender.
#pragma once

#include "protocol/catalogue.h"
#include "protocol/consolefields.h"

#include <QString>

#include <array>
#include <functional>
#include <vector>

namespace tqm::test {

class MemoryConsoleFields final : public ConsoleFields
{
public:
    MemoryConsoleFields();

    QString text(TextField field) const override;
    void setText(TextField field, const QString &text) override;
    int listIndex(ListField field) const override;
    bool setListIndex(ListField field, int index) override;
    QStringList listItems(ListField field) const override;
    void setListItems(ListField field, const QStringList &items) override;

private:
    std::array<QString, kTextFieldCount> m_texts;
    std::array<QStringList, kListFieldCount> m_items;
    std::array<int, kListFieldCount> m_indexes;
};

class MemoryMonitor final : public Monitor
{
public:
    void append(const QString &text) override { m_text += text; }
    QString text() const override { return m_text; }
    void setText(const QString &text) override { m_text = text; }

private:
    QString m_text = kMonitorInitialText;
};

struct ShownMessage
{
    QString title;
    QString text;
    MessageIcon icon;
    bool operator==(const ShownMessage &other) const = default;
};

class RecordingMessageBox final : public MessageBox
{
public:
    void show(const QString &title, const QString &text, MessageIcon icon) override
    {
        shown.push_back({title, text, icon});
        if (whileShown)
            whileShown();
    }
    std::vector<ShownMessage> shown;
    // What happens while the box is open: a modal box runs an event loop of its own,
    // in which timers tick and clicks arrive.
    std::function<void()> whileShown;
};

class RecordingSender final : public RequestSender
{
public:
    void SendHexCommand(const QString &text) override { sent.push_back(text); }
    std::vector<QString> sent;
};

} // namespace tqm::test
