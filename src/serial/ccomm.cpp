// SPDX-License-Identifier: GPL-3.0-or-later
#include "ccomm.h"

#include "global.h"
#include "seriallibrary.h"
#include "timebase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tqm {

namespace {

// Write timeout after opening: three bit times in ms (each rounded, at least 1),
// never below 100 ms. Every rate of the baud table gives at most 3 × 20 = 60 ms, so in
// practice this is always 100 ms.
constexpr std::int32_t kMinWriteTimeoutMs = 100;
// SendData allows 2 × 256 groups: 512 ms from 1000 bit/s up, 853 ms at 600, 1707 ms at 300.
constexpr double kSendTimeoutFactor = 256.0 * 2.0;

std::int32_t roundHalfEven(double value)
{
    return static_cast<std::int32_t>(std::nearbyint(value));
}

} // namespace

cComm::cComm(SerialLibrary &library, const TickSource &ticks)
    : m_library(library)
    , m_ticks(ticks)
{
    Global::InitTables();
    // Both buffers sit on the heap and start zeroed; Poll copies from the read buffer into the
    // store.
    m_readBuff = std::make_unique<std::array<std::uint8_t, kReadBufferSize>>();
    m_recvBuff = std::make_unique<std::array<std::uint8_t, kStoreSize>>();
    m_readBuff->fill(0);
    m_recvBuff->fill(0);
}

cComm::~cComm()
{
    // The poll timer stops and the subscription goes before the port closes, and closePort raises
    // no OnClose while the object is being destroyed.
    stopPoll();
    m_timerSubscription.reset();
    closePort();
}

void cComm::InitObject(Timer &oFrmTimer)
{
    oFrmTimer.stop();
    // The timer is only armed here; OpenComm starts it once a port has opened.
    oFrmTimer.setInterval(kPollIntervalMs);
    m_timer = &oFrmTimer;
    m_timerSubscription = oFrmTimer.Tick.subscribe([this] { Poll(); });
}

std::int32_t cComm::GetComPortList(std::vector<std::int32_t> &outComPortList)
{
    // Ports that open are packed at the front and the rest stay 0; every port is closed again,
    // whether or not it opened.
    outComPortList.assign(kMaxPorts, 0);
    std::int32_t count = 0;
    for (std::int32_t port = 1; port <= kMaxPorts; ++port) {
        if (m_library.sio_open(port) == 0)
            outComPortList[count++] = port;
        m_library.sio_close(port);
    }
    return count;
}

std::int32_t cComm::OpenComm(std::int32_t ComPort,
                             std::int32_t Baudrate,
                             std::int32_t StopBit,
                             std::int32_t Parity)
{
    if (m_settings.PortOpen)
        return AlreadyOpen;

    m_settings.ComPort = ComPort;
    m_settings.BaudCode = static_cast<std::int16_t>(Global::BaudToCode(Baudrate));
    // A stop-bit or parity value outside these cases keeps whatever code was stored before.
    if (StopBit == 0)
        m_settings.StopBitsCode = LineMode::Stop1;
    else if (StopBit == 1)
        m_settings.StopBitsCode = LineMode::Stop2;
    if (Parity == 0)
        m_settings.ParityCode = LineMode::ParityNone;
    else if (Parity == 1)
        m_settings.ParityCode = LineMode::ParityOdd;
    else if (Parity == 2)
        m_settings.ParityCode = LineMode::ParityEven;
    // The port and line settings are already stored before a rate without a baud code is refused,
    // so the library is never touched for it.
    if (m_settings.BaudCode == -1)
        return NoBaudCode;

    // Polling stops while the port opens, and on a refusal the port is closed and the timer stays
    // stopped.
    stopPoll();
    if (m_library.sio_open(m_settings.ComPort) != 0) {
        m_library.sio_close(m_settings.ComPort);
        return LibraryRefused;
    }
    if (!ApplyPortSettings()) {
        m_library.sio_close(m_settings.ComPort);
        return LibraryRefused;
    }
    m_settings.PortOpen = true;
    if (m_timer)
        m_timer->start();
    return Opened;
}

void cComm::CloseComm()
{
    closePort();
    OnClose.raise();
}

void cComm::closePort()
{
    m_library.sio_close(m_settings.ComPort);
    m_settings.PortOpen = false;
}

double cComm::bitTimeMs()
{
    const std::int32_t baud = m_library.sio_getbaud(m_settings.ComPort);
    if (baud <= 0)
        return 1.0;
    return std::max(1000.0 / baud, 1.0);
}

bool cComm::ApplyPortSettings()
{
    const std::int32_t port = m_settings.ComPort;
    // Parity, data bits and stop bits are flags that are combined into one line mode.
    const std::int32_t mode = m_settings.ParityCode | m_settings.DataBitsCode
                              | m_settings.StopBitsCode;
    if (m_library.sio_ioctl(port, m_settings.BaudCode, mode) != 0)
        return false;
    const std::int32_t flow = (m_settings.HwFlow == 1 ? FlowMode::Hardware : 0)
                              | (m_settings.SwFlow == 1 ? FlowMode::Software : 0);
    if (m_library.sio_flowctrl(port, flow) != 0)
        return false;
    if (m_library.sio_DTR(port, m_settings.DtrOn) != 0)
        return false;
    // RTS is set by hand only without hardware flow control.
    if (m_settings.HwFlow == 0 && m_library.sio_RTS(port, m_settings.RtsOn) != 0)
        return false;

    // Rounded before the floor of 1, as the timeout always was.
    const std::int32_t baud = m_library.sio_getbaud(port);
    // At 9600 bit/s, 1000/9600 rounds to 0, the floor raises it to 1, three times that is 3, and
    // the minimum makes the timeout 100 ms.
    std::int32_t timeout = baud > 0 ? roundHalfEven(1000.0 / baud) : 1;
    timeout = 3 * std::max(timeout, 1);
    m_library.sio_SetWriteTimeouts(port, std::max(timeout, kMinWriteTimeoutMs));
    return true;
}

void cComm::SendData(const ByteArray &arrData)
{
    const std::int32_t port = m_settings.ComPort;
    std::int32_t saved = 0;
    m_library.sio_GetWriteTimeouts(port, saved);
    // The write timeout is widened only for this write and put back afterwards; at 600 bit/s,
    // 1.667 ms × 512 rounds to 853 ms.
    m_library.sio_SetWriteTimeouts(port, roundHalfEven(bitTimeMs() * kSendTimeoutFactor));
    m_library.sio_write(port, arrData.data(), static_cast<std::int32_t>(arrData.size()));
    m_library.sio_SetWriteTimeouts(port, saved);
    if (closeIfLineLost())
        return; // the bytes went nowhere
    OnSend.raise(arrData);
}

bool cComm::closeIfLineLost()
{
    // Acts only on an open port whose line the library reports as lost; CloseComm raises OnClose
    // before OnLineLost.
    if (!m_settings.PortOpen || !m_library.lineLost(m_settings.ComPort))
        return false;
    CloseComm();
    OnLineLost.raise();
    return true;
}

void cComm::Poll()
{
    // The clamp guards the copy below in case the library reports more bytes than the read buffer
    // holds.
    const std::int32_t n = std::min<std::int32_t>(m_library.sio_read(m_settings.ComPort,
                                                                     m_readBuff->data(),
                                                                     kReadBufferSize),
                                                  kReadBufferSize);
    if (n > 0) {
        // A full store drops what does not fit; the silence rule then runs on what
        // was stored, so a line that keeps babbling cannot hold a frame back.
        const std::int32_t stored = std::min(n, kStoreSize - m_dataLen);
        if (stored > 0) {
            std::memcpy(m_recvBuff->data() + m_dataLen, m_readBuff->data(), stored);
            m_dataLen += stored;
            // New bytes rearm the announcement and restart the silence clock.
            m_frameReported = false;
            m_lastRecvTick = m_ticks.GetTickCount();
        }
    }
    // Bytes that came in before the loss are still announced below.
    closeIfLineLost();
    // Unsigned difference: correct across the wrap of the 32-bit tick count.
    if (!m_frameReported && m_ticks.GetTickCount() - m_lastRecvTick > kFrameGapMs) {
        // OnComm is raised once per burst, at the first poll with more than kFrameGapMs of silence
        // since the last stored byte.
        m_frameReported = true;
        OnComm.raise();
    }
}

ByteArray cComm::GetData()
{
    // An empty store still yields one byte, whatever the store's first byte holds.
    const std::int32_t count = std::max(m_dataLen, 1);
    ByteArray result(m_recvBuff->begin(), m_recvBuff->begin() + count);
    m_dataLen = 0;
    return result;
}

void cComm::DiscardData()
{
    m_dataLen = 0;
    // Marking the frame as reported keeps the silence rule from announcing the dropped bytes.
    m_frameReported = true;
}

void cComm::stopPoll()
{
    if (m_timer)
        m_timer->stop();
}

} // namespace tqm
