// SPDX-License-Identifier: GPL-3.0-or-later
// Production time sources: QTimer on the GUI thread and a monotonic clock.
#pragma once

#include "serial/timebase.h"

#include <QElapsedTimer>
#include <QTimer>

namespace tqm {

class QtTimer final : public Timer
{
public:
    QtTimer();

    void setInterval(int milliseconds) override;
    int interval() const override;
    void start() override;
    void stop() override;
    bool isActive() const override;

private:
    QTimer m_timer;
};

class SteadyTickSource final : public TickSource
{
public:
    SteadyTickSource();
    std::uint32_t GetTickCount() const override;

private:
    QElapsedTimer m_clock;
};

class SystemWallClock final : public WallClock
{
public:
    std::int64_t currentMSecsSinceEpoch() const override;
};

} // namespace tqm
