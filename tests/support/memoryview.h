// SPDX-License-Identifier: GPL-3.0-or-later
// An in-memory main window for the controller: fields, monitor, messages, the
// enabled states of the port panel, a settings store, and the whole set wired up.
#pragma once

#include "scan/eventpump.h"
#include "support/fakeseriallibrary.h"
#include "support/memoryconsole.h"
#include "support/virtualclock.h"
#include "ui/consolecontroller.h"

#include <functional>
#include <map>
#include <set>

namespace tqm::test {

class MemoryView final : public ConsoleView
{
public:
    MemoryView()
    {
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
    void showReadingInterval(int position) override { readingInterval = position; }
    void showReadingRunning(bool running) override { readingRunning = running; }
    void showRecording(bool on) override { recording = on; }

    MemoryConsoleFields consoleFields;
    MemoryMonitor consoleMonitor;
    RecordingMessageBox messageBox;
    std::map<PanelControl, bool> enabled;
    int readingInterval = -1;
    bool readingRunning = false;
    bool recording = false;
};

class MemorySettings final : public SettingsStore
{
public:
    std::optional<QString> value(const QString &section, const QString &key) const override
    {
        const auto it = values.find(section + '/' + key);
        return it == values.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    void setValue(const QString &section, const QString &key, const QString &value) override
    {
        values[section + '/' + key] = value;
    }

    std::map<QString, QString> values;
};

// "Process pending window events": counts the calls, and runs what the user does
// meanwhile, if anything (the call's number counts from 1).
class CountingPump final : public EventPump
{
public:
    void ProcessPendingEvents() override
    {
        ++calls;
        if (meanwhile)
            meanwhile(calls);
    }
    int calls = 0;
    std::function<void(int call)> meanwhile;
};

// The console's boundaries over one virtual clock.
inline ConsolePlatform platform(VirtualClock &clock,
                                SerialLibrary &library,
                                EventPump &pump,
                                SettingsStore &settings)
{
    return {library, clock, clock, pump, settings, [&clock] {
                return std::make_unique<VirtualTimer>(clock);
            }};
}

// The controller over the in-memory window, the scripted line and a virtual clock.
struct ControllerHarness
{
    // Loads the window with these ports present, then forgets the calls made so far.
    void load(std::set<std::int32_t> ports = {1, 3, 12})
    {
        library.openablePorts = std::move(ports);
        controller.Load();
        library.clearCalls();
    }

    VirtualClock clock;
    VirtualTimer timerPCComm{clock};
    VirtualTimer timer1{clock, 300};
    FakeSerialLibrary library;
    MemoryView view;
    MemorySettings settings;
    CountingPump pump;
    ConsoleController controller{view,
                                 timerPCComm,
                                 timer1,
                                 platform(clock, library, pump, settings)};
};

} // namespace tqm::test
