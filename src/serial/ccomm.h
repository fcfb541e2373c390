// SPDX-License-Identifier: GPL-3.0-or-later
// cComm: the console's gateway to one serial port. Opens and configures the port,
// writes frames, and polls every 50 ms; a run of received bytes followed by more than
// 100 ms of silence is a frame, announced by OnComm and taken with GetData.
#pragma once

#include "codec/codec.h"
#include "serial/signal.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tqm {

class SerialLibrary;
class TickSource;
class Timer;

struct CommSettings
{
    bool PortOpen = false;
    std::int32_t ComPort = 1;
    std::int16_t BaudCode = 12; // 9600 bit/s
    std::int16_t ParityCode = 0;
    std::int16_t DataBitsCode = 3; // 8 data bits
    std::int16_t StopBitsCode = 0;
    std::int16_t HwFlow = 0;
    std::int16_t SwFlow = 0;
    std::int16_t DtrOn = 1;
    std::int16_t RtsOn = 1;
};

class cComm
{
public:
    enum OpenResult : std::int32_t {
        Opened = 0,
        LibraryRefused = 1,
        AlreadyOpen = 2,
        NoBaudCode = 3,
    };

    static constexpr int kPollIntervalMs = 50;
    static constexpr std::uint32_t kFrameGapMs = 100;
    static constexpr int kReadBufferSize = 1024;
    static constexpr int kStoreSize = 20480;
    static constexpr int kMaxPorts = 100;

    cComm(SerialLibrary &library, const TickSource &ticks);
    ~cComm();
    cComm(const cComm &) = delete;
    cComm &operator=(const cComm &) = delete;

    // Takes over the poll timer: stopped, 50 ms, ticks delivered here. Call once,
    // before OpenComm.
    void InitObject(Timer &oFrmTimer);
    // Fills 100 entries with the numbers of the ports that open, zeros after them.
    std::int32_t GetComPortList(std::vector<std::int32_t> &outComPortList);
    // StopBit: 0 one, 1 two. Parity: 0 none, 1 odd, 2 even. Other values keep the
    // previous code. Returns an OpenResult.
    std::int32_t OpenComm(std::int32_t ComPort,
                          std::int32_t Baudrate,
                          std::int32_t StopBit,
                          std::int32_t Parity);
    // Closes the port and raises OnClose; the poll goes on, so a pending frame is
    // still announced unless a listener discards it.
    void CloseComm();
    // Writes every byte; callers check PortOpen first.
    void SendData(const ByteArray &arrData);
    // The collected bytes (a single byte when there are none); empties the store.
    ByteArray GetData();
    // Forgets the collected bytes, and the frame they were becoming: no OnComm follows
    // for them.
    void DiscardData();

    std::int32_t DataLen() const { return m_dataLen; }
    bool PortOpen() const { return m_settings.PortOpen; }
    const CommSettings &Settings() const { return m_settings; }

    Signal<> OnComm;
    Signal<const ByteArray &> OnSend;
    // The open port's device went away: the port has been closed (PortOpen is false)
    // and opens again with OpenComm once the device is back. Raised once a loss, from
    // the poll or from SendData.
    Signal<> OnLineLost;
    // CloseComm ran (also for a lost line), while the object lives.
    Signal<> OnClose;

private:
    bool ApplyPortSettings();
    void closePort();
    void Poll();
    // Closes the port when the library reports its device lost; true if it did.
    bool closeIfLineLost();
    void stopPoll();
    // Time of one bit in ms, 1000 / rate, at least 1; a rate of 0 or less reads as 1.
    double bitTimeMs();

    SerialLibrary &m_library;
    const TickSource &m_ticks;
    CommSettings m_settings;

    std::unique_ptr<std::array<std::uint8_t, kReadBufferSize>> m_readBuff;
    std::unique_ptr<std::array<std::uint8_t, kStoreSize>> m_recvBuff;
    std::int32_t m_dataLen = 0;
    std::uint32_t m_lastRecvTick = 0;
    bool m_frameReported = true;

    Timer *m_timer = nullptr;
    Subscription m_timerSubscription;
};

} // namespace tqm
