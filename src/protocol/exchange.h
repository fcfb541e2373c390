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

namespace tqm {

class cComm;
class Timer;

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
    // Adds `text` and CR LF at the end of the monitor.
    void AppendMonitor(const QString &text);

    // The value texts of the decoder.
    static QString temperatureText(std::int16_t tenths);
    static QString offsetText(std::int16_t tenths);

private:
    void onComm();
    void onTimer1();
    void ParseResponse();
    void decode(const ByteArray &frame);

    ConsoleFields &m_fields;
    Monitor &m_monitor;
    MessageBox &m_messages;
    cComm &m_comm;
    Timer &m_timer1;
    ConsoleState &m_state;
    Subscription m_onComm;
    Subscription m_onTick;
};

} // namespace tqm
