// An in-memory main window for the controller: fields, monitor, messages, the
// enabled states of the port panel, and a settings store.
#pragma once

#include "scan/eventpump.h"
#include "support/memoryconsole.h"
#include "ui/consolecontroller.h"

#include <map>

namespace tqm::test {

class MemoryView final : public ConsoleView
{
public:
    MemoryView()
    {
        // Four panel controls start enabled so a test can see which ones the controller turns off;
        // controls never set stay absent from the map.
        for (PanelControl control : {PanelControl::ComboPort,
                                     PanelControl::cmdOpenPort,
                                     PanelControl::cmdClosePort,
                                     PanelControl::Command1})
            enabled[control] = true;
    }

    ConsoleFields &fields() override { return consoleFields; }
    Monitor &monitor() override { return consoleMonitor; }
    MessageBox &messages() override { return messageBox; }
    void setControlEnabled(PanelControl control, bool on) override { enabled[control] = on; }

    MemoryConsoleFields consoleFields;
    MemoryMonitor consoleMonitor;
    RecordingMessageBox messageBox;
    std::map<PanelControl, bool> enabled;
};

class MemorySettings final : public SettingsStore
{
public:
    std::optional<QString> value(const QString &section, const QString &key) const override
    {
        // A key absent from the map gives nullopt, not an empty string, so a test can tell a
        // stored empty value from none.
        const auto it = values.find(section + '/' + key);
        return it == values.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    void setValue(const QString &section, const QString &key, const QString &value) override
    {
        values[section + '/' + key] = value;
    }

    std::map<QString, QString> values;
};

class CountingPump final : public EventPump
{
public:
    void ProcessPendingEvents() override { ++calls; }
    int calls = 0;
};

} // namespace tqm::test
