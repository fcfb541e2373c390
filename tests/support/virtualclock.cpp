// SPDX-License-Identifier: GPL-3.0-or-later
#include "virtualclock.h"

#include <algorithm>

namespace tqm::test {

void VirtualClock::advance(std::uint64_t milliseconds)
{
    const std::uint64_t target = m_now + milliseconds;
    while (true) {
        VirtualTimer *next = nullptr;
        for (VirtualTimer *timer : m_timers) {
            if (!timer->m_active || timer->m_due > target)
                continue;
            if (!next || timer->m_due < next->m_due
                || (timer->m_due == next->m_due && timer->m_sequence < next->m_sequence))
                next = timer;
        }
        if (!next)
            break;
        m_now = next->m_due;
        next->schedule(); // periodic: the next tick one interval on
        ++next->m_ticks;
        next->Tick.raise();
    }
    // A tick may have advanced the clock further itself (a modal box's event loop).
    m_now = std::max(m_now, target);
}

void VirtualClock::remove(VirtualTimer *timer)
{
    m_timers.erase(std::remove(m_timers.begin(), m_timers.end(), timer), m_timers.end());
}

VirtualTimer::VirtualTimer(VirtualClock &clock, int interval)
    : m_clock(clock)
    , m_interval(interval)
{
    m_clock.add(this);
}

VirtualTimer::~VirtualTimer()
{
    m_clock.remove(this);
}

void VirtualTimer::setInterval(int milliseconds)
{
    m_interval = milliseconds;
    // As with QTimer, a running timer restarts with the new interval.
    if (m_active)
        schedule();
}

void VirtualTimer::start()
{
    m_active = true;
    schedule();
}

void VirtualTimer::schedule()
{
    m_due = m_clock.m_now + static_cast<std::uint64_t>(std::max(m_interval, 1));
    m_sequence = m_clock.nextSequence();
}

} // namespace tqm::test
