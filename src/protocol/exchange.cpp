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
// The line under the echo of a frame that answers another request than the last one.
const char *const kNotTheAnswerLine = QT_TRANSLATE_NOOP("CommandExchange",
                                                        "应答与所发请求不符, 未解码");
// The line under the echo of a frame taken after the wait for its request was over.
const char *const kUnawaitedLine = QT_TRANSLATE_NOOP("CommandExchange",
                                                     "应答晚于等待时间或无请求, 未解码");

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
// Positions in a request: the count of a read, the address of a write.
constexpr std::size_t kAddress = 2;
constexpr std::size_t kReadCount = 4;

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
    m_onClose = m_comm.OnClose.subscribe([this] { onClose(); });
    m_onTick = m_timer1.Tick.subscribe([this] { onTimer1(); });
}

void CommandExchange::AppendMonitor(const QString &text)
{
    m_monitor.append(text + kCrLf);
}

void CommandExchange::ReportPortClosed()
{
    m_messages.show(kApplicationTitle, translated(kPortClosed), MessageIcon::Information);
}

void CommandExchange::SendHexCommand(const QString &text)
{
    const auto frame = GetFrameForHexString(text.toStdString());
    if (!frame)
        return; // the catalogue only builds well-formed texts
    if (!m_comm.PortOpen()) {
        ReportPortClosed();
        return;
    }
    send(*frame, true);
}

bool CommandExchange::SendQuietly(const QString &text)
{
    const auto frame = GetFrameForHexString(text.toStdString());
    return frame && m_comm.PortOpen() && send(*frame, false);
}

bool CommandExchange::send(const ByteArray &frame, bool echo)
{
    // Bytes from before the request cannot be its answer: left in, they would lead its
    // answer's frame, or be taken for it.
    m_comm.DiscardData();
    m_takePending = false;
    m_request = frame;
    m_echoRequest = echo;
    m_requestForgotten = false;
    m_comm.SendData(frame);
    if (!m_comm.PortOpen())
        return false; // the line was lost during the write: nothing went out to echo
    ++m_requestsSent;
    if (echo && m_state.AllowMonitor)
        AppendMonitor(translated(kSentPrefix) + kCrLf + hexText(frame));
    return true;
}

bool CommandExchange::AnswerArriving() const
{
    return m_comm.DataLen() > 0 || m_takePending;
}

void CommandExchange::ForgetRequest()
{
    m_request.clear();
    m_requestForgotten = true;
}

void CommandExchange::onComm()
{
    if (m_state.PendingRequest == Pending::Scanning)
        return;
    // The answer is taken one full interval after the last burst.
    m_timer1.stop();
    m_timer1.start();
    m_takePending = true;
}

// Bytes from before a close would be taken after the next open as the answer to
// whatever was asked last. A scan closes the port at every try and takes its own
// bytes: those are left to it.
void CommandExchange::onClose()
{
    if (m_state.PendingRequest == Pending::Scanning)
        return;
    m_comm.DiscardData();
    m_takePending = false;
    ForgetRequest();
}

void CommandExchange::onTimer1()
{
    m_timer1.stop();
    // Timer1 is not stopped when a request goes out, as a scan may be using it; its
    // tick then takes nothing.
    if (!m_takePending)
        return;
    m_takePending = false;
    if (m_state.PendingRequest != Pending::Scanning)
        ParseResponse();
}

void CommandExchange::ParseResponse()
{
    if (m_state.PendingRequest == Pending::Scanning)
        return;
    const ByteArray frame = m_comm.GetData();
    const AnswerOutcome outcome = take(frame);
    AnswerTaken.raise(outcome, frame);
}

AnswerOutcome CommandExchange::take(const ByteArray &frame)
{
    if (frame.size() < 2 || !CheckCRC(frame, static_cast<int>(frame.size())))
        return AnswerOutcome::Unreadable; // noise, a cut frame or two answers run together
    // A frame that answers another request (one whose wait was over before its
    // answer came) would put its values into the wrong fields. Before the first
    // request nothing is known to compare with.
    const bool awaited = !m_requestForgotten;
    const bool itsAnswer = awaited && (m_request.empty() || answers(frame, m_request));
    // A refusal carries no value: the fields the request blanked stay blank.
    const bool refused = isException(frame);
    if (itsAnswer && !refused)
        decode(frame);
    if (m_echoRequest && m_state.AllowMonitor) {
        AppendMonitor(translated(kReceivedPrefix) + kCrLf + hexText(frame));
        if (!awaited) {
            AppendMonitor(translated(kUnawaitedLine));
        } else if (!itsAnswer) {
            AppendMonitor(translated(kNotTheAnswerLine));
        } else if (refused) {
            if (const auto line = exceptionLine(frame))
                AppendMonitor(*line);
        }
    }
    if (!awaited)
        return AnswerOutcome::Unawaited;
    if (!itsAnswer)
        return AnswerOutcome::NotTheAnswer;
    return refused ? AnswerOutcome::Refused : AnswerOutcome::Decoded;
}

bool CommandExchange::answers(const ByteArray &frame, const ByteArray &request)
{
    if (frame.size() < modbus::MinFrameSize || request.size() < modbus::MinFrameSize)
        return false;
    if (request[0] != reg::AnyStation && frame[0] != request[0])
        return false;
    const std::uint8_t function = request[kFunction];
    if (frame[kFunction] == (function | modbus::ExceptionFlag))
        return frame.size() == modbus::ExceptionFrameSize;
    if (frame[kFunction] != function)
        return false;
    switch (function) {
    case modbus::ReadHoldingRegisters: {
        if (request.size() != modbus::FixedFrameSize)
            return false;
        const std::size_t count = (request[kReadCount] << 8) | request[kReadCount + 1];
        return frame.size() == modbus::readAnswerSize(count) && frame[kByteCount] == 2 * count;
    }
    case modbus::WriteSingleRegister:
    case modbus::WriteMultipleRegisters:
        return frame.size() == modbus::FixedFrameSize && frame[kAddress] == request[kAddress]
               && frame[kAddress + 1] == request[kAddress + 1];
    default:
        return true;
    }
}

std::optional<QString> CommandExchange::exceptionLine(const ByteArray &frame)
{
    if (frame.size() < modbus::ExceptionFrameSize)
        return std::nullopt;
    const std::uint8_t code = frame[kExceptionCode];
    return translated(kExceptionLine)
        .arg(hexText({code}), QString::fromLatin1(modbus::exceptionName(code)));
}

std::optional<std::int16_t> CommandExchange::registerValue(const ByteArray &frame, int index)
{
    if (frame.size() < modbus::MinFrameSize || index < 0)
        return std::nullopt;
    return registerAt(frame, kFirstRegister + 2 * static_cast<std::size_t>(index));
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
