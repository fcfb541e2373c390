// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up: Main arms and shows the splash, whose timer brings up the main window.
// The program ends when its last window has closed.
#pragma once

#include "ui/frmmain.h"
#include "ui/frmsplash.h"

#include <memory>

namespace tqm {

class Module1
{
public:
    // True from Main until the splash has shown the main window.
    static inline bool SplashArmed = false;

    explicit Module1(const MainWindowDeps &deps);
    ~Module1();

    void Main();

    frmSplash &splash() { return *m_splash; }
    // The main window, created the first time it is asked for; its load runs when
    // it is first shown.
    frmMain &mainWindow();
    bool mainWindowCreated() const { return m_main != nullptr; }

private:
    void showMainWindow();

    MainWindowDeps m_deps;
    std::unique_ptr<frmMain> m_main;
    std::unique_ptr<frmSplash> m_splash;
};

} // namespace tqm
