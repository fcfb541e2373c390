/*
 * Runs one request and its answer over a Transport, taking all time from the injected Clock.
 * exchange first waits out the silence after the previous frame and drops stale input. It then
 * writes with a deadline of wire time plus a margin, lets collectAnswer gather the bytes, and lets
 * judge turn them into the answer or a Fault. m_lastFrameEnd carries the end of the last frame
 * from one exchange to the next. Each frame sent, and each answer judged, goes to the observer
 * when one is set.
 */
#include "rtulink.h"

#include "rtuframe.h"

#include "protocol/registers.h"

#include <cstdio>

namespace tqm::ctl {

namespace {

// A write hands the bytes to the driver; beyond their time on the wire this much is
// allowed before the line counts as stuck (flow control, a wedged adapter).
constexpr Micros kWriteMargin{1'000'000};

std::string milliseconds(Micros duration)
{
    const long long micros = duration.count();
    // 1500 µs gives "1.5 ms" and 2000 µs gives "2 ms". For 1025 µs, to_string(2025).substr(1) is
    // "025", which keeps the leading zero, giving "1.025 ms".
    std::string text = std::to_string(micros / 1000);
    if (const long long rest = micros % 1000; rest != 0) {
        std::string fraction = std::to_string(1000 + rest).substr(1);
        while (fraction.back() == '0')
            fraction.pop_back();
        text += '.' + fraction;
    }
    return text + " ms";
}

std::string exceptionText(std::uint8_t station, std::uint8_t code)
{
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", code);
    return "station " + std::to_string(station) + " refused the request: exception " + hex + " ("
           + modbus::exceptionName(code) + ")";
}

} // namespace

RtuLink::RtuLink(Transport &transport,
                 Clock &clock,
                 const LineSettings &line,
                 Micros responseTimeout)
    : m_transport(transport)
    , m_clock(clock)
    , m_line(line)
    , m_responseTimeout(responseTimeout)
{}

Result<ByteArray> RtuLink::exchange(const ByteArray &request)
{
    waitForQuietLine();
    m_transport.discardInput(); // late answers to an earlier request, noise
    const Micros onWire = rtu::wireTime(m_line, request.size());
    if (!m_transport.write(request, m_clock.now() + onWire + kWriteMargin))
        return lineFailed("sending");
    // The send time is read after write returns. The frame is taken to end one wire time later,
    // and the response timeout runs from there.
    const SteadyTime sentAt = m_clock.now();
    report(FrameEvent::Direction::Sent, request, sentAt);
    // This is set before any answer arrives, so a silent or failed exchange still spaces the next
    // request from this frame.
    m_lastFrameEnd = sentAt + onWire;
    const auto answer = collectAnswer(request, sentAt + onWire + m_responseTimeout);
    if (!answer)
        return lineFailed("waiting for the answer");
    return judge(request, *answer);
}

void RtuLink::waitForQuietLine()
{
    if (!m_lastFrameEnd)
        return;
    const SteadyTime quietFrom = *m_lastFrameEnd + rtu::frameSilence(m_line);
    // The sleep repeats until the clock has really passed quietFrom, in case a sleep ends early.
    while (m_clock.now() < quietFrom)
        m_clock.sleepUntil(quietFrom);
}

std::optional<ByteArray> RtuLink::collectAnswer(const ByteArray &request,
                                                SteadyTime firstByteDeadline)
{
    ByteArray answer;
    // The first read may wait the whole response timeout. Once bytes arrive, each further read
    // waits only one frame silence, so the answer ends at a 3.5-character gap or as soon as its
    // expected length is in.
    SteadyTime deadline = firstByteDeadline;
    while (true) {
        const std::size_t before = answer.size();
        if (!m_transport.read(answer, deadline))
            return std::nullopt;
        const SteadyTime now = m_clock.now();
        // No new bytes: before the deadline the wait was cut short, and at the deadline the frame
        // is over. An empty result means nothing came at all.
        if (answer.size() == before) {
            if (now < deadline)
                continue; // a signal woke the wait
            return answer;
        }
        m_lastByteAt = now;
        const auto expected = rtu::expectedAnswerLength(request, answer);
        // Stopping at the expected length avoids waiting out the trailing silence; any extra bytes
        // stay for discardInput before the next request.
        if (expected && answer.size() >= *expected)
            return answer;
        deadline = now + rtu::frameSilence(m_line);
    }
}

Result<ByteArray> RtuLink::judge(const ByteArray &request, const ByteArray &answer)
{
    const std::uint8_t station = request[0];
    if (answer.empty())
        return Fault{FaultKind::Timeout,
                     "no answer from station " + std::to_string(station) + " within "
                         + milliseconds(m_responseTimeout)};
    // Only a frame that actually arrived moves the frame end, so the next request keeps its
    // silence from the answer's last byte.
    m_lastFrameEnd = m_lastByteAt;
    const rtu::AnswerCheck check = rtu::checkAnswer(request, answer);
    switch (check.verdict) {
    case rtu::Verdict::Good:
        report(FrameEvent::Direction::Received, answer, m_lastByteAt);
        return answer;
    case rtu::Verdict::Exception:
        report(FrameEvent::Direction::Received, answer, m_lastByteAt, "exception");
        return Fault{FaultKind::Exception,
                     exceptionText(station, check.exceptionCode),
                     check.exceptionCode};
    case rtu::Verdict::BadCrc:
        report(FrameEvent::Direction::Received, answer, m_lastByteAt, "bad CRC");
        return Fault{FaultKind::BadCrc, check.why};
    case rtu::Verdict::BadAnswer:
        // BadAnswer falls out of the switch to the shared report and Fault below.
        break;
    }
    report(FrameEvent::Direction::Received, answer, m_lastByteAt, "refused");
    return Fault{FaultKind::BadAnswer, check.why};
}

void RtuLink::report(FrameEvent::Direction direction,
                     const ByteArray &bytes,
                     SteadyTime at,
                     std::string_view note)
{
    if (!m_observer)
        return;
    // The wall clock is read now; shift it back to the moment of the frame.
    const auto since = std::chrono::duration_cast<WallTime::duration>(m_clock.now() - at);
    m_observer(FrameEvent{direction, bytes, at, m_clock.wallNow() - since, note});
}

Fault RtuLink::lineFailed(const char *doing) const
{
    // The transport's own error text is appended, so the message says both what the link was doing
    // and why the line failed.
    return Fault{FaultKind::LineFailed,
                 std::string("the line failed while ") + doing + ": " + m_transport.errorString()};
}

} // namespace tqm::ctl
