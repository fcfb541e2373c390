// SPDX-License-Identifier: GPL-3.0-or-later
// Time as the line sees it: a steady clock for deadlines and silences, the wall clock
// for timestamps, and a way to wait. The framing takes it as an interface, so that
// tests run the 3.5-character rule on a clock of their own without sleeping.
#pragma once

#include <chrono>

namespace tqm::ctl {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Micros = std::chrono::microseconds;

class Clock
{
public:
    virtual ~Clock() = default;

    virtual SteadyTime now() const = 0;
    virtual WallTime wallNow() const = 0;
    // May return early when a signal arrives; callers look at the time again.
    virtual void sleepUntil(SteadyTime until) = 0;
};

class SystemClock final : public Clock
{
public:
    SteadyTime now() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
    void sleepUntil(SteadyTime until) override;
};

} // namespace tqm::ctl
