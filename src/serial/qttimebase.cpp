// SPDX-License-Identifier: GPL-3.0-or-later
#include "qttimebase.h"

#include <QDateTime>

namespace tqm {

// The timer is its own context object for the connection, so the lambda stops being called when
// the member QTimer is destroyed with this object; each timeout raises Tick synchronously.
QtTimer::QtTimer()
{
    // The scanner runs 10 ms steps; a coarse timer could stretch them by 5 %.
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { Tick.raise(); });
}

void QtTimer::setInterval(int milliseconds)
{
    m_timer.setInterval(milliseconds);
}

int QtTimer::interval() const
{
    return m_timer.interval();
}

void QtTimer::start()
{
    m_timer.start();
}

void QtTimer::stop()
{
    m_timer.stop();
}

bool QtTimer::isActive() const
{
    return m_timer.isActive();
}

SteadyTickSource::SteadyTickSource()
{
    // Tick counts start from construction, since the elapsed time is measured from this start().
    m_clock.start();
}

std::uint32_t SteadyTickSource::GetTickCount() const
{
    // elapsed() is 64-bit; the cast keeps the low 32 bits, so the count wraps after 2^32 ms (about
    // 49.7 days), as TickSource requires.
    return static_cast<std::uint32_t>(m_clock.elapsed());
}

std::int64_t SystemWallClock::currentMSecsSinceEpoch() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace tqm
