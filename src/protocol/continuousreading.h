// SPDX-License-Identifier: GPL-3.0-or-later
// Continuous reading: the read-all request of 读取全部 to one station at a fixed
// interval, through the command exchange, so that its answers fill the ten
// temperature fields as 读取全部 does. While it runs the line carries one request at
// a time: a command clicked while a reading is on the line runs once that reading's
// answer is in or its wait is over, and a reading that falls due while a command's
// answer is awaited is skipped. A wait that ends without an answer is followed by as
// long again in which a late answer is let in and not decoded, so that it cannot be
// taken for the next request's. The monitor gets the start, the stop and each run of
// failed readings instead of every frame.
#pragma once

#include "codec/codec.h"
#include "protocol/catalogue.h"
#include "protocol/consolefields.h"
#include "protocol/registers.h"
#include "serial/signal.h"

#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

namespace tqm {

class CommandExchange;
class Timer;
class WallClock;
class cComm;
enum class AnswerOutcome;

struct ReadingInterval
{
    int milliseconds;
    const char *text; // the source of its translation in "ContinuousReading": "0.5 秒"
};

// The intervals offered, shortest first.
const std::array<ReadingInterval, 7> &readingIntervals();
// The position of 1 秒 in the list, the interval of a first start.
constexpr int kDefaultIntervalPosition = 1;
// "0.5 秒", in the console's language.
QString intervalText(const ReadingInterval &interval);

enum class ReadingFault {
    None,
    NoAnswer,     // nothing taken before the wait was over
    Unreadable,   // bytes too few or failing the CRC
    Refused,      // an exception answer
    NotTheAnswer, // a sound frame that answers another request
};

struct Reading
{
    std::int64_t timeMs = 0; // calendar time when the request went out
    ReadingFault fault = ReadingFault::None;
    std::uint8_t exceptionCode = 0; // of a refusal
    // Tenths of a degree by channel, reg::TemperatureError for a channel in error;
    // meaningful when the reading did not fail.
    std::array<std::int16_t, reg::ChannelCount> tenths{};

    bool ok() const { return fault == ReadingFault::None; }
};

enum class StopCause { User, PortClosed, LineLost, Scan, WindowClosed };

struct ReadingParts
{
    ConsoleFields &fields;
    cComm &comm;
    CommandExchange &exchange;
    RequestCatalogue &catalogue;
    ConsoleState &state;
    Timer &intervalTimer; // ticks at the interval while reading
    Timer &answerTimer;   // the wait for a request's answer
    const WallClock &wall;
};

class ContinuousReading
{
public:
    // The module's time to answer, beyond the wire, the port's silence and the
    // response wait, within which the exchange surely has taken its answer. An answer
    // that has begun to come in when the wait is over is given as long again to be
    // taken; one that has not counts as none.
    static constexpr int kModuleAnswerMs = 200;

    explicit ContinuousReading(const ReadingParts &parts);
    ~ContinuousReading();
    ContinuousReading(const ContinuousReading &) = delete;
    ContinuousReading &operator=(const ContinuousReading &) = delete;

    // Reads now and then every `intervalMs`. With the port closed it says so as any
    // command does, and with a station that is no number it shows the catalogue's
    // message; false then.
    bool Start(int intervalMs);
    // The monitor says why. After the user's stop a reading still on the line is
    // waited for, and the commands clicked meanwhile run after it; every other cause
    // drops them, as the port is gone or the scanner takes the line.
    void Stop(StopCause cause);
    bool IsRunning() const { return m_running; }
    int IntervalMs() const { return m_intervalMs; }

    // Every command click goes through here: it runs at once unless a request is on
    // the line while reading, and then once the line is free.
    void RunCommand(Command command);

    // How long the answer to a request may take to be taken, at `rate` bit/s; also the
    // length of the rest after a wait that ended without an answer.
    static int answerWaitMs(std::int32_t rate);

    // Each reading taken while running, failed ones included.
    Signal<const Reading &> ReadingTaken;
    Signal<bool> RunningChanged;

private:
    enum class OnLine { Nothing, Reading, Command };
    enum class Phase {
        Sending,  // a command is being run; its message box may be open
        Awaiting, // the request is out, its answer awaited
        Arriving, // the wait was over with bytes coming in: they are let finish
        Resting,  // no answer in time; a late one is let in, not decoded
    };

    void onIntervalTick();
    void onAnswerTimeout();
    void onAnswerTaken(AnswerOutcome outcome, const ByteArray &frame);
    void readNow(bool onSchedule);
    bool runCommandNow(Command command);
    void awaitAnswer(OnLine what);
    void armAnswerTimer();
    void waitOverWithoutAnswer();
    void finishReading(ReadingFault fault, const ByteArray &frame);
    void reportReading(ReadingFault fault, const ByteArray &frame);
    void noteFailure(const Reading &reading, const ByteArray &frame);
    void noteRecovery();
    void noteStretch();
    void lineFree(bool afterAnsweredReading = false);
    void blankTemperatures();
    QString intervalLabel() const;

    ReadingParts m_parts;
    bool m_running = false;
    int m_intervalMs = 0;
    QString m_request;
    OnLine m_onLine = OnLine::Nothing;
    Phase m_phase = Phase::Awaiting;
    bool m_due = false;             // a reading fell due while the last was on the line
    bool m_dueWhileAwaited = false; // ... while the reading now on the line was awaited
    bool m_onSchedule = false;      // that reading went out at a tick, or straight after one
    bool m_stretchNoted = false;    // the monitor said so this run
    std::deque<Command> m_held;     // clicked while the line was busy
    std::int64_t m_sentTime = 0;
    int m_failedInRun = 0;
    Subscription m_intervalTick;
    Subscription m_answerTick;
    Subscription m_answerTaken;
};

} // namespace tqm
