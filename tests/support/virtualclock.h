// SPDX-License-Identifier: GPL-3.0-or-later
// One virtual clock drives every timer and the tick count of a test. advance(ms)
// fires the due ticks in time order (ties in the order the timers were armed); a timer
// restarted inside a tick is rescheduled from the current virtual time. Nothing sleeps.
#pragma once

#include "serial/timebase.h"

#include <cstdint>
#include <vector>

namespace tqm::test {

class VirtualTimer;

class VirtualClock final : public TickSource, public WallClock
{
public:
    // The calendar time at virtual time 0: 2024-05-01T12:00:00Z.
    static constexpr std::int64_t kWallOrigin = 1714564800000;

    // `origin` is the tick count at virtual time 0, to put the counter near its wrap.
    explicit VirtualClock(std::uint32_t origin = 0)
        : m_origin(origin)
    {}

    std::uint32_t GetTickCount() const override
    {
        return static_cast<std::uint32_t>(m_origin + m_now);
    }
    std::int64_t currentMSecsSinceEpoch() const override
    {
        return kWallOrigin + static_cast<std::int64_t>(m_now);
    }
    std::uint64_t now() const { return m_now; }
    void advance(std::uint64_t milliseconds);

private:
    friend class VirtualTimer;
    void add(VirtualTimer *timer) { m_timers.push_back(timer); }
    void remove(VirtualTimer *timer);
    std::uint64_t nextSequence() { return ++m_sequence; }

    std::uint32_t m_origin;
    std::uint64_t m_now = 0;
    std::uint64_t m_sequence = 0;
    std::vector<VirtualTimer *> m_timers;
};

class VirtualTimer final : public Timer
{
public:
    explicit VirtualTimer(VirtualClock &clock, int interval = 0);
    ~VirtualTimer() override;

    void setInterval(int milliseconds) override;
    int interval() const override { return m_interval; }
    void start() override;
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    // Virtual time of the next tick; meaningful while active.
    std::uint64_t due() const { return m_due; }
    int ticks() const { return m_ticks; }

private:
    friend class VirtualClock;
    void schedule();

    VirtualClock &m_clock;
    int m_interval;
    bool m_active = false;
    std::uint64_t m_due = 0;
    std::uint64_t m_sequence = 0;
    int m_ticks = 0;
};

} // namespace tqm::test
