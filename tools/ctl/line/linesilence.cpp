// SPDX-License-Identifier: GPL-3.0-or-later
#include "line/linesilence.h"

#include <algorithm>

namespace tqm::ctl {

namespace {

int bitsPerCharacter(const LineSettings &line)
{
    // Start bit, eight data bits, the parity bit if any, the stop bits.
    return 9 + (line.parity == Parity::None ? 0 : 1) + (line.stopBits == StopBits::Two ? 2 : 1);
}

// `tenths` tenths of a character's time, rounded up to the microsecond.
Micros characterTenths(const LineSettings &line, long long tenths)
{
    const long long bitTenthsMicros = 100'000LL * bitsPerCharacter(line) * tenths;
    return Micros((bitTenthsMicros + line.baud - 1) / line.baud);
}

} // namespace

Micros frameSilence(const LineSettings &line)
{
    // Above 19200 bit/s the silence would be shorter than a UART and a PC's timers
    // tell apart; the fixed 1750 µs stands for it.
    if (line.baud > 19200)
        return Micros(1750);
    return characterTenths(line, 35);
}

Micros wireTime(const LineSettings &line, std::size_t bytes)
{
    return characterTenths(line, 10 * static_cast<long long>(bytes));
}

LineSilence::LineSilence(const LineSettings &line, Micros responseTimeout, SteadyTime from)
    : m_line(line)
    , m_responseTimeout(responseTimeout)
    , m_waitFrom(from)
{}

void LineSilence::sent(SteadyTime at, std::size_t bytes)
{
    const SteadyTime end = at + wireTime(m_line, bytes);
    m_lastFrameEnd = std::max(m_lastFrameEnd.value_or(end), end);
}

void LineSilence::received(SteadyTime at, std::size_t bytes)
{
    m_lastFrameEnd = std::max(m_lastFrameEnd.value_or(at), at);
    m_lastReceived = std::max(m_lastReceived.value_or(at), at);
    m_bytesWhileWaiting += bytes;
}

void LineSilence::exchangeEnded(SteadyTime at,
                                bool garbled,
                                std::uint8_t station,
                                std::size_t answerSize)
{
    const Exchange exchange{station, answerSize};
    // An answer taken after a garbled exchange of the same request may be the one
    // that exchange waited for in vain.
    m_quietNeeded = garbled || m_garbled == exchange;
    m_garbled = garbled ? std::optional(exchange) : std::nullopt;
    m_last = exchange;
    m_waitFrom = at;
    m_bytesWhileWaiting = 0;
}

Micros LineSilence::wholeAnswer() const
{
    // An answer that pauses between its pieces does so for less than the response
    // timeout.
    return wireTime(m_line, m_last.answerSize) + m_responseTimeout;
}

SteadyTime LineSilence::quietAt() const
{
    SteadyTime at = m_lastFrameEnd ? *m_lastFrameEnd + frameSilence(m_line) : SteadyTime{};
    if (m_quietNeeded)
        at = std::max(at, std::max(m_waitFrom, m_lastReceived.value_or(m_waitFrom)) + wholeAnswer());
    return at;
}

SteadyTime LineSilence::nextTurn() const
{
    return std::min(quietAt(), m_waitFrom + 2 * wholeAnswer());
}

std::optional<LineSilence::Noise> LineSilence::takeTurn(SteadyTime now)
{
    std::optional<Noise> noise;
    if (quietAt() > now)
        noise = Noise{m_bytesWhileWaiting, std::chrono::duration_cast<Micros>(now - m_waitFrom)};
    m_quietNeeded = false;
    return noise;
}

} // namespace tqm::ctl
