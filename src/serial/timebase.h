// SPDX-License-Identifier: GPL-3.0-or-later
// The two ways time enters the console: timers that tick, and the millisecond tick
// count. Production wraps QTimer and a steady clock; tests drive a virtual clock.
#pragma once

#include "serial/signal.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace tqm {

class Timer
{
public:
    virtual ~Timer() = default;

    virtual void setInterval(int milliseconds) = 0;
    virtual int interval() const = 0;
    // Starts the timer, or restarts it when it runs: the next tick comes one interval
    // from now, and then every interval until stop().
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

    Signal<> Tick;
};

class TickSource
{
public:
    virtual ~TickSource() = default;
    // Milliseconds since an arbitrary origin; wraps at 2^32. Differences are taken in
    // unsigned 32-bit arithmetic.
    virtual std::uint32_t GetTickCount() const = 0;
};

// The calendar clock, for the times a record of readings carries.
class WallClock
{
public:
    virtual ~WallClock() = default;
    virtual std::int64_t currentMSecsSinceEpoch() const = 0;
};

// Makes a stopped timer, a QTimer in production and a virtual one in tests.
using TimerFactory = std::function<std::unique_ptr<Timer>()>;

} // namespace tqm
