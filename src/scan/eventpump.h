// SPDX-License-Identifier: GPL-3.0-or-later
// "Process pending window events" from inside a handler. Production runs Qt's event
// loop once; tests decide what happens there.
#pragma once

namespace tqm {

class EventPump
{
public:
    virtual ~EventPump() = default;
    virtual void ProcessPendingEvents() = 0;
};

} // namespace tqm
