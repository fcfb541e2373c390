// SPDX-License-Identifier: GPL-3.0-or-later
// The silences a serial line keeps between exchanges, on the line's clock. A request
// goes 3.5 characters after the frame before it. After an exchange that silence or a
// broken answer ended, it goes once the line has been quiet for a whole answer's time
// (the answer on the wire and the response timeout), so that the rest of a late
// answer is not taken for the next request's; after the exchange that follows such a
// failure and succeeds, once more, as the answer it took may have been the earlier
// attempt's and the retry's own may still come. Bytes that keep coming (noise,
// another master) hold the line for twice that at most: it is then noisy.
#pragma once

#include "line/clock.h"
#include "line/modbusline.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tqm::ctl {

// The silence that ends a frame on a serial line and must come before the next
// one: 3.5 character times, a fixed 1750 µs above 19200 bit/s.
Micros frameSilence(const LineSettings &line);
// How long `bytes` take on a serial line.
Micros wireTime(const LineSettings &line, std::size_t bytes);

class LineSilence
{
public:
    // What kept coming while the line waited to be quiet.
    struct Noise
    {
        std::size_t bytes;
        Micros during;
    };

    // `from`: when the line was opened, the start of its first wait.
    LineSilence(const LineSettings &line, Micros responseTimeout, SteadyTime from);

    // What went over the line: a request as it left, a piece of an answer as it came.
    void sent(SteadyTime at, std::size_t bytes);
    void received(SteadyTime at, std::size_t bytes);
    // An exchange with `station` for an answer of `answerSize` bytes ended at `at`;
    // `garbled` when silence or a broken answer ended it, so that bytes of it may
    // still come.
    void exchangeEnded(SteadyTime at, bool garbled, std::uint8_t station, std::size_t answerSize);

    // When the next request may go.
    SteadyTime nextTurn() const;
    // The next request goes at `now`: what held the line, when the wait gave up on
    // bytes that kept coming.
    std::optional<Noise> takeTurn(SteadyTime now);

private:
    Micros wholeAnswer() const;
    // Without the bound that noise meets.
    SteadyTime quietAt() const;

    // What a request asks of whom: an answer of another could not be taken for it.
    struct Exchange
    {
        std::uint8_t station = 0;
        std::size_t answerSize = 0;

        bool operator==(const Exchange &) const = default;
    };

    LineSettings m_line;
    Micros m_responseTimeout;
    std::optional<SteadyTime> m_lastFrameEnd;
    std::optional<SteadyTime> m_lastReceived;
    SteadyTime m_waitFrom; // the end of the last exchange
    Exchange m_last;
    std::optional<Exchange> m_garbled; // the last exchange, when it was garbled
    bool m_quietNeeded = false;
    std::size_t m_bytesWhileWaiting = 0;
};

} // namespace tqm::ctl
