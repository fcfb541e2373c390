// SPDX-License-Identifier: GPL-3.0-or-later
// A main window on the offscreen platform over the scripted serial library and one
// virtual clock.
#pragma once

#include "support/fakeseriallibrary.h"
#include "support/memoryview.h"
#include "support/virtualclock.h"
#include "ui/frmmain.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

namespace tqm::test {

// The members are declared before window, so they are built before the window that is given them
// and destroyed after it, since window, declared last, goes first.
struct WindowHarness
{
    // The clock fills two of the window's dependencies, and a given store takes the place of the
    // harness's own settings. Each timer the factory makes runs on that same clock, so advancing
    // it drives every timer together.
    explicit WindowHarness(std::set<std::int32_t> ports = {1, 3, 12}, SettingsStore *store = nullptr)
    {
        // This is set before the window is built, so the library already answers with these ports
        // from the window's constructor on.
        library.openablePorts = std::move(ports);
        window = std::make_unique<frmMain>(
            MainWindowDeps{library,
                           clock,
                           clock,
                           pump,
                           store ? *store : settings,
                           [this] { return std::make_unique<VirtualTimer>(clock); },
                           &messages});
    }

    template<typename T = QWidget>
    T *control(const char *name) const
    {
        // Null when no child has that object name and type. choose dereferences the result, so an
        // unknown list name there ends the test with a crash.
        return window->findChild<T *>(QString::fromLatin1(name));
    }
    void click(const char *name) { QTest::mouseClick(control<QPushButton>(name), Qt::LeftButton); }
    void choose(const char *list, int index) { control<QComboBox>(list)->setCurrentIndex(index); }

    VirtualClock clock;
    FakeSerialLibrary library;
    CountingPump pump;
    MemorySettings settings;
    RecordingMessageBox messages;
    std::unique_ptr<frmMain> window;
};

} // namespace tqm::test
