// SPDX-License-Identifier: GPL-3.0-or-later
#include "cautocomm.h"

#include "eventpump.h"
#include "protocol/registers.h"
#include "serial/ccomm.h"
#include "serial/timebase.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace tqm {

namespace {

// 56000 has no baud code: the port object refuses it, which ends a port's tries
// before 57600 and 115200.
const QString kRates = QStringLiteral("300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200");

// What a try allows for, beyond the probe's own time on the wire:
// the answer to the probe: station, function, byte count, the registers, CRC;
constexpr std::size_t kProbeAnswerBytes = modbus::readAnswerSize(reg::ProbeCount);
// the module's pause between the probe's last byte and its answer's first;
constexpr int kModuleTurnaroundMs = 50;
// and the port object's announcement: it reads the answer's last byte at its next
// poll, up to one interval later, and raises OnComm at the first poll more than the
// frame gap after that one, the third: (1 + 3) × 50 = 200 ms.
constexpr int kPollsToAnnounce = static_cast<int>(cComm::kFrameGapMs) / cComm::kPollIntervalMs + 1;
constexpr int kAnnounceDelayMs = (1 + kPollsToAnnounce) * cComm::kPollIntervalMs;

} // namespace

std::vector<std::int32_t> initArr_Long(const QString &sArr)
{
    std::vector<std::int32_t> values;
    for (const QString &piece : sArr.split(QLatin1Char(',')))
        values.push_back(piece.trimmed().toInt());
    return values;
}

cAutoComm::cAutoComm(EventPump &pump)
    : m_pump(pump)
    , m_arrBaudrate(initArr_Long(kRates))
{}

cAutoComm::~cAutoComm()
{
    Release();
}

void cAutoComm::InitComm(cComm &oFrmComm, Timer &oFrmTimer, const ByteArray &arrSendBuff)
{
    oFrmComm.CloseComm();
    oFrmTimer.stop();
    oFrmTimer.setInterval(kStartDelayMs);
    m_comm = &oFrmComm;
    m_timer = &oFrmTimer;
    m_onComm = oFrmComm.OnComm.subscribe([this] { onComm(); });
    m_onSend = oFrmComm.OnSend.subscribe([](const ByteArray &) {});
    m_onTick = oFrmTimer.Tick.subscribe([this] { onTick(); });
    m_arrSendBuff = arrSendBuff;
    m_detectState = Initialised;
    m_comPort = 0;
    m_baudIndex = -1;
}

void cAutoComm::StartAutoDetect()
{
    m_detectState = TryDue;
    m_comPort = 0;
    m_baudIndex = -1;
    if (m_timer)
        m_timer->start();
}

void cAutoComm::Release()
{
    m_onComm.reset();
    m_onSend.reset();
    m_onTick.reset();
    m_comm = nullptr;
    m_timer = nullptr;
}

void cAutoComm::GetCRC(const ByteArray &data, int nums, std::uint8_t &crcL, std::uint8_t &crcH)
{
    tqm::GetCRC(data, nums, crcL, crcH);
}

bool cAutoComm::CheckCRC(const ByteArray &data, int nums)
{
    return tqm::CheckCRC(data, nums);
}

std::string cAutoComm::GetHEXString(const ByteArray &bData)
{
    return tqm::GetHEXString(bData);
}

std::optional<ByteArray> cAutoComm::GetByteArrForHexString(std::string_view inHexString,
                                                           std::string_view delimiter)
{
    return tqm::GetByteArrForHexString(inHexString, delimiter);
}

ByteArray cAutoComm::ProbeFrame()
{
    return AppendCRC({reg::AnyStation,
                      modbus::ReadHoldingRegisters,
                      static_cast<std::uint8_t>(reg::ProbeFirst >> 8),
                      static_cast<std::uint8_t>(reg::ProbeFirst & 0xFF),
                      static_cast<std::uint8_t>(reg::ProbeCount >> 8),
                      static_cast<std::uint8_t>(reg::ProbeCount & 0xFF)});
}

std::int32_t cAutoComm::Baudrate() const
{
    if (m_baudIndex < 0 || m_baudIndex >= static_cast<std::int32_t>(m_arrBaudrate.size()))
        return 0;
    return m_arrBaudrate[m_baudIndex];
}

int cAutoComm::answerWaitMs(std::size_t probeBytes, std::int32_t baudrate)
{
    // Ten bits a byte: a start bit, eight data bits, a stop bit.
    const auto wireMs = [baudrate](std::size_t bytes) {
        return baudrate > 0 ? bytes * 10.0 * 1000.0 / baudrate : 0.0;
    };
    // The first rule: 4.5 times the probe's time on the wire, at least 100 ms. With the
    // 8-byte probe: 1200 ms at 300 bit/s, 600 at 600, 300 at 1200, 150 at 2400, then
    // 100. From 1200 bit/s up that ends the try before the port object can announce
    // an answer (up to 200 ms after its last byte), which then went to the next try.
    const int firstRule = std::max(static_cast<int>(std::nearbyint(4.5 * wireMs(probeBytes))),
                                   kMinAnswerWaitMs);
    // So a try also waits for its own answer: probe and answer on the wire, the
    // module's turnaround, and the announcement. With the 8-byte probe and its
    // 15-byte answer, 23 bytes on the wire + 50 + 200 ms:
    //   300 bit/s: 767 + 250 = 1017 (the first rule's 1200 holds)
    //   600: 383 + 250 = 634    1200: 192 + 250 = 442    2400: 96 + 250 = 346
    //   4800: 48 + 250 = 298    9600: 24 + 250 = 274     19200: 12 + 250 = 262
    //   38400: 6 + 250 = 256 ms
    const int ownAnswer = static_cast<int>(
        std::ceil(wireMs(probeBytes + kProbeAnswerBytes) + kModuleTurnaroundMs + kAnnounceDelayMs));
    return std::max(firstRule, ownAnswer);
}

void cAutoComm::restartTimer(int intervalMs)
{
    m_timer->stop();
    m_timer->setInterval(intervalMs);
    m_timer->start();
}

void cAutoComm::onComm()
{
    // Any announced bytes count as an answer, in every state; they stay in the port
    // object until the next tick takes them.
    restartTimer(kStartDelayMs);
    m_detectState = AnswerAnnounced;
}

void cAutoComm::onTick()
{
    // The window may release the scanner from one of its events; it must live until
    // this tick has returned.
    const auto keepAlive = weak_from_this().lock();
    m_timer->stop();
    switch (m_detectState) {
    case TryDue:
        nextTry();
        break;
    case AwaitingAnswer:
        noAnswer();
        break;
    case AnswerAnnounced:
        answered();
        break;
    default:
        break;
    }
}

void cAutoComm::nextTry()
{
    const std::int32_t lastIndex = static_cast<std::int32_t>(m_arrBaudrate.size()) - 1;
    if (m_baudIndex == lastIndex || m_comPort == 0) {
        m_baudIndex = -1;
        ++m_comPort;
        if (m_comPort > kLastPort) {
            AllOK.raise();
            return;
        }
    }
    ++m_baudIndex;
    StartDetect.raise(m_comPort, Baudrate());
    if (released())
        return;
    m_comm->CloseComm();
    m_pump.ProcessPendingEvents();
    if (released())
        return;
    m_comm->OpenComm(m_comPort, Baudrate(), 0, 0);
    if (m_comm->PortOpen()) {
        m_comm->SendData(m_arrSendBuff);
        m_pump.ProcessPendingEvents();
        if (released())
            return;
        m_detectState = AwaitingAnswer;
        restartTimer(answerWaitMs(m_arrSendBuff.size(), Baudrate()));
        return;
    }
    EndDetect.raise(m_comPort, Baudrate(), false);
    if (released())
        return;
    m_baudIndex = lastIndex; // the next tick moves on to the next port
    restartTimer(kNextTryDelayMs);
    m_detectState = TryDue;
}

void cAutoComm::noAnswer()
{
    m_comm->CloseComm();
    restartTimer(kNextTryDelayMs);
    m_detectState = TryDue;
    EndDetect.raise(m_comPort, Baudrate(), false);
}

void cAutoComm::answered()
{
    m_arrRecvData = m_comm->GetData();
    m_isContinue = false;
    m_comm->CloseComm();
    RecvData.raise(m_arrRecvData, m_isContinue);
    if (released())
        return;
    EndDetect.raise(m_comPort, Baudrate(), true);
    if (released())
        return;
    if (m_isContinue) {
        restartTimer(kNextTryDelayMs);
        m_detectState = TryDue;
        return;
    }
    AllOK.raise();
}

} // namespace tqm
