// SPDX-License-Identifier: GPL-3.0-or-later
// cAutoComm: searches ports 1 to 16 and, on each, a list of rates from the lowest for
// a module that answers a probe frame. It borrows the window's port object and
// response timer, reports every try by events, and stops at the first answer unless
// the RecvData handler asks it to go on.
#pragma once

#include "codec/codec.h"
#include "serial/signal.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tqm {

class cComm;
class EventPump;
class Timer;

class cAutoComm : public std::enable_shared_from_this<cAutoComm>
{
public:
    enum State : std::int32_t {
        Initialised = 0,
        TryDue = 1,
        AwaitingAnswer = 2,
        AnswerAnnounced = 3,
    };

    static constexpr std::int32_t kLastPort = 16;
    static constexpr int kStartDelayMs = 300;
    static constexpr int kNextTryDelayMs = 10;
    static constexpr int kMinAnswerWaitMs = 100;

    explicit cAutoComm(EventPump &pump);
    ~cAutoComm();
    cAutoComm(const cAutoComm &) = delete;
    cAutoComm &operator=(const cAutoComm &) = delete;

    void InitComm(cComm &oFrmComm, Timer &oFrmTimer, const ByteArray &arrSendBuff);
    void StartAutoDetect();
    // Drops the port object and the timer: no event reaches the scanner any more,
    // and a tick that is running stops at its next step.
    void Release();

    // The frame codec, offered here as well.
    static void GetCRC(const ByteArray &data, int nums, std::uint8_t &crcL, std::uint8_t &crcH);
    static bool CheckCRC(const ByteArray &data, int nums);
    static std::string GetHEXString(const ByteArray &bData);
    static std::optional<ByteArray> GetByteArrForHexString(std::string_view inHexString,
                                                           std::string_view delimiter);

    std::int32_t ComPort() const { return m_comPort; }
    // The rate under test; 0 before the first try of a port has begun.
    std::int32_t Baudrate() const;
    std::int32_t DetectState() const { return m_detectState; }
    const std::vector<std::int32_t> &Rates() const { return m_arrBaudrate; }

    // The answer's bytes, and whether to go on (false on entry).
    Signal<const ByteArray &, bool &> RecvData;
    Signal<std::int32_t, std::int32_t> StartDetect;
    Signal<std::int32_t, std::int32_t, bool> EndDetect;
    Signal<> AllOK;

    // The frame the window hands to InitComm: a read of the probe registers from
    // station 00, which every module answers.
    static ByteArray ProbeFrame();

    // The answer timer of a try: long enough for an answer to its own probe to be
    // announced, and never shorter than 4.5 times the probe's time on the wire.
    static int answerWaitMs(std::size_t probeBytes, std::int32_t baudrate);

private:
    void onComm();
    void onTick();
    void nextTry();
    void noAnswer();
    void answered();
    void restartTimer(int intervalMs);
    bool released() const { return m_comm == nullptr; }

    EventPump &m_pump;
    std::vector<std::int32_t> m_arrBaudrate;
    std::int32_t m_detectState = Initialised;
    std::int32_t m_comPort = 0;
    std::int32_t m_baudIndex = -1;
    ByteArray m_arrSendBuff;
    ByteArray m_arrRecvData;
    bool m_isContinue = false;
    cComm *m_comm = nullptr;
    Timer *m_timer = nullptr;
    Subscription m_onComm;
    Subscription m_onSend;
    Subscription m_onTick;
};

// Splits a text of decimal numbers at every comma; a piece that is not a whole
// number gives 0.
std::vector<std::int32_t> initArr_Long(const QString &sArr);

} // namespace tqm
