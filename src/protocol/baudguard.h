// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps the module baud-rate list `bt` off "43000" and "56000", which the PC side
// cannot use: either becomes "9600". It acts on every selection change, by the user
// or by code (the decoder), and the window also calls apply() when the list's text
// changes or it loses the focus.
#pragma once

#include "protocol/consolefields.h"
#include "protocol/registers.h"

namespace tqm {

class BaudListGuard
{
public:
    // Positions in bt, which lists the module's rates by baud code.
    static constexpr int k43000 = reg::baudCodeOf(43000);
    static constexpr int k56000 = reg::baudCodeOf(56000);
    static constexpr int k9600 = reg::baudCodeOf(9600);

    explicit BaudListGuard(ConsoleFields &fields);
    void apply();

private:
    ConsoleFields &m_fields;
    Subscription m_selection;
};

} // namespace tqm
