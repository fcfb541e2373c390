// SPDX-License-Identifier: GPL-3.0-or-later
#include "baudguard.h"

namespace tqm {

BaudListGuard::BaudListGuard(ConsoleFields &fields)
    : m_fields(fields)
{
    m_selection = m_fields.SelectionChanged.subscribe([this](ListField field) {
        if (field == ListField::bt)
            apply();
    });
}

void BaudListGuard::apply()
{
    const int index = m_fields.listIndex(ListField::bt);
    // Its own change raises the event again, which then finds 9600 and stops.
    if (index == k43000 || index == k56000)
        m_fields.setListIndex(ListField::bt, k9600);
}

} // namespace tqm
