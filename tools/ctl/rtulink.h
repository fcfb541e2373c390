// One request and its answer on the line, framed by the Modbus RTU rule: an answer
// ends after 3.5 character times of silence, or as soon as the length its request
// calls for has arrived; the response timeout covers the first byte only. Requests
// keep the same silence from the frame before them. Time comes from the Clock.
#pragma once

#include "clock.h"
#include "fault.h"
#include "transport.h"

#include "codec/codec.h"

#include <functional>
#include <optional>
#include <string_view>

namespace tqm::ctl {

struct FrameEvent
{
    enum class Direction { Sent, Received };

    Direction direction;
    const ByteArray &bytes;
    SteadyTime at;         // when the frame went out, or when its last byte came in
    WallTime wallTime;     // the same moment on the wall clock
    std::string_view note; // empty, or why a received frame was refused
};

using FrameObserver = std::function<void(const FrameEvent &)>;

class RtuLink
{
public:
    RtuLink(Transport &transport, Clock &clock, const LineSettings &line, Micros responseTimeout);

    void setObserver(FrameObserver observer) { m_observer = std::move(observer); }
    // The line runs at new settings; the transport must be configured alike.
    void setLine(const LineSettings &line) { m_line = line; }
    const LineSettings &line() const { return m_line; }
    Micros responseTimeout() const { return m_responseTimeout; }

    // Sends one request (CRC included) and returns its answer once it passed every
    // check. One attempt; retries are the caller's.
    Result<ByteArray> exchange(const ByteArray &request);

private:
    void waitForQuietLine();
    // Every byte up to the end of the answer; empty when none came. Nothing when the
    // line failed.
    std::optional<ByteArray> collectAnswer(const ByteArray &request, SteadyTime firstByteDeadline);
    Result<ByteArray> judge(const ByteArray &request, const ByteArray &answer);
    void report(FrameEvent::Direction direction,
                const ByteArray &bytes,
                SteadyTime at,
                std::string_view note = {});
    Fault lineFailed(const char *doing) const;

    Transport &m_transport;
    Clock &m_clock;
    LineSettings m_line;
    Micros m_responseTimeout;
    FrameObserver m_observer;
    // The end of the last frame on the line, sent or received.
    std::optional<SteadyTime> m_lastFrameEnd;
    SteadyTime m_lastByteAt{};
};

} // namespace tqm::ctl
