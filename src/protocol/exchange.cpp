// SPDX-License-Identifier: GPL-3.0-or-later
#include "exchange.h"

#include "registers.h"
#include "serial/ccomm.h"
#include "serial/timebase.h"
#include "valuerules.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace tqm {

namespace {

// The Chinese texts are the source and what the console shows unless a translation is
// installed (lupdate collects them under "CommandExchange").
const char *const kPortClosed = QT_TRANSLATE_NOOP("CommandExchange", "串口未打开!");
const char *const kSentPrefix = QT_TRANSLATE_NOOP("CommandExchange", "发送: ");
const char *const kReceivedPrefix = QT_TRANSLATE_NOOP("CommandExchange", "接收: ");
const char *const kTemperatureError = QT_TRANSLATE_NOOP("CommandExchange", "错误");
// The line under the echo of an exception answer: its code and standard meaning.
const char *const kExceptionLine = QT_TRANSLATE_NOOP("CommandExchange", "异常应答: 异常码 %1 (%2)");

QString translated(const char *source)
{
    return QCoreApplication::translate("CommandExchange", source);
}

// Positions in an answer; a read of holding registers carries its byte count and
// then the registers, high byte first.
constexpr std::size_t kFunction = 1;
constexpr std::size_t kByteCount = 2;
constexpr std::size_t kExceptionCode = 2;
constexpr std::size_t kFirstRegister = 3; // high byte; its low byte follows
constexpr std::size_t kCrcBytes = modbus::CrcSize;

QString hexText(const ByteArray &bytes)
{
    return QString::fromLatin1(GetHEXString(bytes));
}

bool isException(const ByteArray &frame)
{
    return (frame[kFunction] & modbus::ExceptionFlag) != 0;
}

// Where the registers of an answer end: after as many bytes as its byte count says,
// and never in the CRC. A position from here on is missing.
std::size_t registersEnd(const ByteArray &frame)
{
    const std::size_t crcStart = frame.size() - kCrcBytes;
    if (kByteCount >= crcStart)
        return crcStart;
    return std::min(crcStart, kFirstRegister + frame[kByteCount]);
}

std::optional<std::int16_t> registerAt(const ByteArray &frame, std::size_t highPosition)
{
    if (highPosition + 1 >= registersEnd(frame))
        return std::nullopt;
    return static_cast<std::int16_t>((frame[highPosition] << 8) | frame[highPosition + 1]);
}

std::optional<int> byteAt(const ByteArray &frame, std::size_t position)
{
    if (position >= registersEnd(frame))
        return std::nullopt;
    return frame[position];
}

// "异常应答: 异常码 02 (illegal data address)"; nothing when the code is missing.
std::optional<QString> exceptionLine(const ByteArray &frame)
{
    if (kExceptionCode >= frame.size() - kCrcBytes)
        return std::nullopt;
    const std::uint8_t code = frame[kExceptionCode];
    return translated(kExceptionLine)
        .arg(hexText({code}), QString::fromLatin1(modbus::exceptionName(code)));
}

} // namespace

CommandExchange::CommandExchange(ConsoleFields &fields,
                                 Monitor &monitor,
                                 MessageBox &messages,
                                 cComm &oComm,
                                 Timer &timer1,
                                 ConsoleState &state)
    : m_fields(fields)
    , m_monitor(monitor)
    , m_messages(messages)
    , m_comm(oComm)
    , m_timer1(timer1)
    , m_state(state)
{
    m_onComm = m_comm.OnComm.subscribe([this] { onComm(); });
    m_onTick = m_timer1.Tick.subscribe([this] { onTimer1(); });
}

void CommandExchange::AppendMonitor(const QString &text)
{
    m_monitor.append(text + kCrLf);
}

void CommandExchange::SendHexCommand(const QString &text)
{
    const auto frame = GetFrameForHexString(text.toStdString());
    if (!frame)
        return; // the catalogue only builds well-formed texts
    if (!m_comm.PortOpen()) {
        m_messages.show(kApplicationTitle, translated(kPortClosed), MessageIcon::Information);
        return;
    }
    m_comm.SendData(*frame);
    if (!m_comm.PortOpen())
        return; // the line was lost during the write: nothing went out to echo
    if (m_state.AllowMonitor)
        AppendMonitor(translated(kSentPrefix) + kCrLf + hexText(*frame));
}

void CommandExchange::onComm()
{
    if (m_state.PendingRequest == Pending::Scanning)
        return;
    // The answer is taken one full interval after the last burst.
    m_timer1.stop();
    m_timer1.start();
}

void CommandExchange::onTimer1()
{
    m_timer1.stop();
    if (m_state.PendingRequest != Pending::Scanning)
        ParseResponse();
}

void CommandExchange::ParseResponse()
{
    if (m_state.PendingRequest == Pending::Scanning)
        return;
    const ByteArray frame = m_comm.GetData();
    if (frame.size() < 2)
        return;
    if (!CheckCRC(frame, static_cast<int>(frame.size())))
        return; // noise, a cut frame or two answers run together: no trace
    // A refusal carries no value: the fields the request blanked stay blank.
    const bool refused = isException(frame);
    if (!refused)
        decode(frame);
    if (!m_state.AllowMonitor)
        return;
    AppendMonitor(translated(kReceivedPrefix) + kCrLf + hexText(frame));
    if (refused) {
        if (const auto line = exceptionLine(frame))
            AppendMonitor(*line);
    }
}

void CommandExchange::decode(const ByteArray &frame)
{
    const std::int32_t code = m_state.PendingRequest;
    const auto setTemperature = [&](TextField field, std::size_t position) {
        if (const auto value = registerAt(frame, position))
            m_fields.setText(field, temperatureText(*value));
    };
    // The decoder reads fixed positions and ignores the station byte. A position
    // beyond the registers the byte count announces, or in the CRC, is missing and
    // leaves its field alone; an index beyond the list's entries is refused by the
    // list and leaves it as it is.
    const auto setIndex = [&](ListField field) {
        if (const auto index = byteAt(frame, kFirstRegister + 1))
            m_fields.setListIndex(field, *index);
    };

    if (code >= Pending::Channel1 && code < Pending::Channel1 + 4) {
        setTemperature(temperatureField(code - Pending::Channel1), kFirstRegister);
        return;
    }
    if (code >= Pending::Channel5 && code < Pending::Channel5 + 6) {
        setTemperature(temperatureField(4 + code - Pending::Channel5), kFirstRegister);
        return;
    }
    switch (code) {
    case Pending::InputType:
        setIndex(ListField::IN_Type);
        break;
    case Pending::BaudCode:
        setIndex(ListField::bt);
        break;
    case Pending::StopBits:
        setIndex(ListField::usart_stop);
        break;
    case Pending::Parity:
        setIndex(ListField::usart_PS);
        break;
    case Pending::IdentityNumber:
        if (const auto value = registerAt(frame, kFirstRegister))
            m_fields.setText(TextField::random_ID,
                             QString::number(static_cast<std::uint16_t>(*value)));
        break;
    case Pending::ChannelOffset:
        if (const auto value = registerAt(frame, kFirstRegister))
            m_fields.setText(TextField::TM_User_revise, offsetText(*value));
        break;
    case Pending::StationAddress:
        if (const auto station = byteAt(frame, kFirstRegister + 1))
            m_fields.setText(TextField::fhGPRSaddr, QString::number(*station));
        break;
    case Pending::DeviceTemperature:
        setTemperature(TextField::device_Temp, kFirstRegister);
        break;
    case Pending::AllChannels:
        for (int channel = 0; channel < reg::ChannelCount; ++channel)
            setTemperature(temperatureField(channel), kFirstRegister + 2 * channel);
        break;
    default: // writes, the restart and the channel-enable read are only echoed
        break;
    }
}

QString CommandExchange::temperatureText(std::int16_t tenths)
{
    if (tenths == reg::TemperatureError)
        return translated(kTemperatureError);
    return QString::fromStdString(rules::tenthsText(tenths));
}

QString CommandExchange::offsetText(std::int16_t tenths)
{
    const int magnitude = std::abs(static_cast<int>(tenths));
    QString text = QString::number(magnitude / 10);
    if (magnitude % 10 != 0)
        text += QLatin1Char('.') + QString::number(magnitude % 10);
    return tenths < 0 ? QLatin1Char('-') + text : text;
}

} // namespace tqm
