// SPDX-License-Identifier: GPL-3.0-or-later
#include "module1.h"

namespace tqm {

Module1::Module1(const MainWindowDeps &deps)
    : m_deps(deps)
    , m_splash(
          std::make_unique<frmSplash>(deps.makeTimer(), SplashArmed, [this] { showMainWindow(); }))
{}

Module1::~Module1()
{
    m_splash.reset();
    m_main.reset();
}

void Module1::Main()
{
    SplashArmed = true;
    m_splash->show();
}

frmMain &Module1::mainWindow()
{
    if (!m_main)
        m_main = std::make_unique<frmMain>(m_deps);
    return *m_main;
}

void Module1::showMainWindow()
{
    // The load, with its port search and any message, comes before the window shows.
    frmMain &window = mainWindow();
    window.ensureLoaded();
    window.show();
}

} // namespace tqm
