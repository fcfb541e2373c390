// SPDX-License-Identifier: GPL-3.0-or-later
// A module behind the scripted serial line: it answers each request that reaches
// sio_write after a delay on the virtual clock, by what the request asks (the
// temperatures, one register, the echo of a write), or as a test scripts it.
#pragma once

#include "codec/codec.h"
#include "protocol/registers.h"
#include "support/fakeseriallibrary.h"
#include "support/virtualclock.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tqm::test {

class ScriptedModule
{
public:
    ScriptedModule(VirtualClock &clock, FakeSerialLibrary &library, std::uint8_t station = 1);
    ~ScriptedModule();
    ScriptedModule(const ScriptedModule &) = delete;
    ScriptedModule &operator=(const ScriptedModule &) = delete;

    struct Request
    {
        std::uint64_t time; // virtual time of the write
        ByteArray frame;
    };

    // Tenths of a degree, CH1 … CH10; a read of one register answers from here too.
    std::array<std::int16_t, reg::ChannelCount> tenths{};
    // From the write to the first byte of the answer.
    int delayMs = 20;
    // Whether requests() keeps each request; off for a benchmark of hours.
    bool keepRequests = true;
    // When set, decides the bytes of the answer, CRC included; nothing means none.
    std::function<std::optional<ByteArray>(const ByteArray &request)> script;

    // The answer a module gives to `request` (with its CRC), from `tenths`.
    std::optional<ByteArray> answerTo(const ByteArray &request) const;

    const std::vector<Request> &requests() const { return m_requests; }
    // The times of the requests whose frame begins with `hexPrefix` ("01 03 00 28").
    std::vector<std::uint64_t> timesOf(const std::string &hexPrefix) const;

private:
    void onRequest(const ByteArray &request);

    struct Pending;
    VirtualClock &m_clock;
    FakeSerialLibrary &m_library;
    std::uint8_t m_station;
    std::vector<Request> m_requests;
    std::vector<std::unique_ptr<Pending>> m_pending;
};

} // namespace tqm::test
