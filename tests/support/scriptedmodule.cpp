// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/scriptedmodule.h"

namespace tqm::test {

// An answer on its way: queued on the line when its timer ticks.
struct ScriptedModule::Pending
{
    // The timer ticks delayMs after start. `tick` is declared after `timer`, so it is destroyed
    // first and the subscription ends before its timer does.
    Pending(VirtualClock &clock, int delayMs)
        : timer(clock, delayMs)
    {}
    VirtualTimer timer;
    Subscription tick;
};

ScriptedModule::ScriptedModule(VirtualClock &clock, FakeSerialLibrary &library, std::uint8_t station)
    : m_clock(clock)
    , m_library(library)
    , m_station(station)
{
    // Every sio_write on this library reaches onRequest; a second module on the same library
    // replaces this hook.
    m_library.onWrite = [this](std::int32_t, const ByteArray &request) { onRequest(request); };
}

ScriptedModule::~ScriptedModule()
{
    // Clearing the hook keeps the library from calling into a destroyed module.
    m_library.onWrite = nullptr;
}

std::optional<ByteArray> ScriptedModule::answerTo(const ByteArray &request) const
{
    // A frame that is too short, or one for another station, gets no answer, as from a silent
    // module; AnyStation is answered.
    if (request.size() < modbus::FixedFrameSize)
        return std::nullopt;
    if (request[0] != reg::AnyStation && request[0] != m_station)
        return std::nullopt;
    const std::uint8_t function = request[1];
    // Address and count are big-endian in bytes 2–5.
    const int address = (request[2] << 8) | request[3];
    const int count = (request[4] << 8) | request[5];
    if (function != modbus::ReadHoldingRegisters)
        return AppendCRC(ByteArray(request.begin(), request.begin() + 6)); // a write's echo
    ByteArray answer = {m_station, function, static_cast<std::uint8_t>(2 * count)};
    for (int i = 0; i < count; ++i) {
        // Registers map to channels from reg::FirstTemperature on, so FirstTemperature+2 answers
        // tenths[2]. Registers outside the channels answer 0. A negative value goes out in two's
        // complement: −15 becomes FF F1.
        const int channel = address + i - reg::FirstTemperature;
        const std::int16_t value = channel >= 0 && channel < reg::ChannelCount ? tenths[channel]
                                                                               : 0;
        answer.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8));
        answer.push_back(static_cast<std::uint8_t>(value));
    }
    return AppendCRC(answer);
}

std::vector<std::uint64_t> ScriptedModule::timesOf(const std::string &hexPrefix) const
{
    std::vector<std::uint64_t> times;
    for (const Request &request : m_requests) {
        // A prefix test on the hex text, so `hexPrefix` must be spelt as GetHEXString spells it.
        if (GetHEXString(request.frame).rfind(hexPrefix, 0) == 0)
            times.push_back(request.time);
    }
    return times;
}

void ScriptedModule::onRequest(const ByteArray &request)
{
    // Kept before the answer is decided, so unanswered requests are listed too.
    if (keepRequests)
        m_requests.push_back({m_clock.now(), request});
    // Answers delivered: no tick of theirs is running now, as only writes come here.
    std::erase_if(m_pending, [](const auto &pending) { return !pending->timer.isActive(); });
    // A script replaces answerTo entirely; its nullopt means silence.
    std::optional<ByteArray> answer = script ? script(request) : answerTo(request);
    if (!answer)
        return;
    // With no delay, the answer is on the line as soon as sio_write returns.
    if (delayMs <= 0) {
        m_library.queueReceived(*answer);
        return;
    }
    // Each Pending lives on the heap, so `on` stays valid when m_pending grows.
    auto pending = std::make_unique<Pending>(m_clock, delayMs);
    Pending &on = *pending;
    // The lambda copies the answer. It stops the timer before queueing, so this periodic timer
    // delivers once; a stopped timer is then pruned by the next onRequest.
    on.tick = on.timer.Tick.subscribe([this, &on, bytes = *answer] {
        on.timer.stop();
        m_library.queueReceived(bytes);
    });
    on.timer.start();
    m_pending.push_back(std::move(pending));
}

} // namespace tqm::test
