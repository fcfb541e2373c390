// SPDX-License-Identifier: GPL-3.0-or-later
// The command exchange: frames and sends a request text, waits for the port object
// to announce an answer, lets the response timer run out, then checks the answer's
// CRC, decodes it by PendingRequest into the console fields, and echoes both frames
// in the monitor.
#pragma once

#include "codec/codec.h"
#include "protocol/catalogue.h"
#include "protocol/consolefields.h"
#include "serial/signal.h"

#include <optional>

namespace tqm {

class cComm;
class Timer;

// What became of the bytes that a response wait took.
enum class AnswerOutcome {
    Unreadable,   // too short, or failing the CRC: dropped without a trace
    Decoded,      // the answer to the request on the line, decoded into the fields
    Refused,      // the module's exception answer to that request
    NotTheAnswer, // a sound frame that does not answer that request: not decoded
    Unawaited,    // a sound frame taken while no request awaits an answer: not decoded
};

class CommandExchange final : public RequestSender
{
public:
    static constexpr int kResponseWaitMs = 300; // Timer1's interval, set by the window

    // Subscribes to oComm's OnComm and to Timer1's ticks; the window builds this
    // before any scanner subscribes, so its tick handler always runs first.
    CommandExchange(ConsoleFields &fields,
                    Monitor &monitor,
                    MessageBox &messages,
                    cComm &oComm,
                    Timer &timer1,
                    ConsoleState &state);

    void SendHexCommand(const QString &text) override;
    // Sends a request whose frames the monitor does not show (the continuous
    // reading's); false when it did not go out (the port is closed, or was lost during
    // the write). Shows no message.
    bool SendQuietly(const QString &text);
    // "串口未打开!", the message of a request with the port closed.
    void ReportPortClosed();
    // How many requests went out since the exchange was built.
    std::uint64_t RequestsSent() const { return m_requestsSent; }
    // Bytes have come in since the last request and are not taken yet.
    bool AnswerArriving() const;
    // The wait for the last request is over: whatever is taken before the next
    // request is shown (if that request was) and not decoded. Closing the port does
    // the same, and drops the bytes collected.
    void ForgetRequest();
    // Adds `text` and CR LF at the end of the monitor.
    void AppendMonitor(const QString &text);

    // The value texts of the decoder.
    static QString temperatureText(std::int16_t tenths);
    static QString offsetText(std::int16_t tenths);
    // Register `index` (from 0) of an answer to a read, when the answer holds it.
    static std::optional<std::int16_t> registerValue(const ByteArray &frame, int index);
    // Whether a frame that passed its CRC answers `request` (a frame with its CRC):
    // from the station asked (every station answers station 00), with the request's
    // function, of that function's size, for the registers asked; or the exception
    // answer to it.
    static bool answers(const ByteArray &frame, const ByteArray &request);
    // The line under the echo of an exception answer, nothing when its code is
    // missing: "异常应答: 异常码 02 (illegal data address)".
    static std::optional<QString> exceptionLine(const ByteArray &frame);

    // Raised by every response wait outside a scan, after the decoding and the echo.
    Signal<AnswerOutcome, const ByteArray &> AnswerTaken;

private:
    void onComm();
    void onClose();
    void onTimer1();
    void ParseResponse();
    bool send(const ByteArray &frame, bool echo);
    AnswerOutcome take(const ByteArray &frame);
    void decode(const ByteArray &frame);

    ConsoleFields &m_fields;
    Monitor &m_monitor;
    MessageBox &m_messages;
    cComm &m_comm;
    Timer &m_timer1;
    ConsoleState &m_state;
    // The last request that went out, and whether its frames are echoed.
    ByteArray m_request;
    bool m_echoRequest = true;
    bool m_requestForgotten = false;
    // Timer1 was started by an OnComm for the bytes now collected; a tick left over
    // from before a request or a close takes nothing.
    bool m_takePending = false;
    std::uint64_t m_requestsSent = 0;
    Subscription m_onComm;
    Subscription m_onClose;
    Subscription m_onTick;
};

} // namespace tqm
