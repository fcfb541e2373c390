// SPDX-License-Identifier: GPL-3.0-or-later
#include "continuousreading.h"

#include "exchange.h"
#include "serial/ccomm.h"
#include "serial/global.h"
#include "serial/timebase.h"

#include <QCoreApplication>

#include <cmath>

namespace tqm {

namespace {

// The Chinese texts are the source and what the console shows unless a translation is
// installed (lupdate collects them under "ContinuousReading").
const char *const kStarted = QT_TRANSLATE_NOOP("ContinuousReading", "连续读取开始: 间隔 %1");
const char *const kStoppedByUser = QT_TRANSLATE_NOOP("ContinuousReading", "连续读取停止: 间隔 %1");
const char *const kStoppedPortClosed = QT_TRANSLATE_NOOP("ContinuousReading",
                                                         "串口已关闭, 连续读取停止: 间隔 %1");
const char *const kStoppedLineLost = QT_TRANSLATE_NOOP("ContinuousReading",
                                                       "串口已断开, 连续读取停止: 间隔 %1");
const char *const kStoppedScan = QT_TRANSLATE_NOOP("ContinuousReading",
                                                   "开始自动查找, 连续读取停止: 间隔 %1");
const char *const kStoppedWindowClosed = QT_TRANSLATE_NOOP("ContinuousReading",
                                                           "窗口关闭, 连续读取停止: 间隔 %1");
const char *const kFailing = QT_TRANSLATE_NOOP("ContinuousReading", "连续读取失败: %1");
const char *const kRecovered = QT_TRANSLATE_N_NOOP("ContinuousReading",
                                                   "连续读取恢复: 此前 %n 次读取失败");
const char *const kFailedUntilStop = QT_TRANSLATE_N_NOOP("ContinuousReading",
                                                         "连续读取停止前 %n 次读取失败");
const char *const kStretched
    = QT_TRANSLATE_NOOP("ContinuousReading",
                        "间隔 %1 短于一次读取所需的时间: 每次读取完成后立即读取下一次");
const char *const kNoAnswer = QT_TRANSLATE_NOOP("ContinuousReading", "无应答");
const char *const kUnreadable = QT_TRANSLATE_NOOP("ContinuousReading", "应答不完整或校验错误");
const char *const kNotTheAnswer = QT_TRANSLATE_NOOP("ContinuousReading", "应答与所发请求不符");

QString translated(const char *source)
{
    return QCoreApplication::translate("ContinuousReading", source);
}

// A text with a count in it (%n), in the plural form that the count takes.
QString countedText(const char *source, int count)
{
    return QCoreApplication::translate("ContinuousReading", source, nullptr, count);
}

const char *stopText(StopCause cause)
{
    switch (cause) {
    case StopCause::User:
        return kStoppedByUser;
    case StopCause::PortClosed:
        return kStoppedPortClosed;
    case StopCause::LineLost:
        return kStoppedLineLost;
    case StopCause::Scan:
        return kStoppedScan;
    case StopCause::WindowClosed:
        return kStoppedWindowClosed;
    }
    return kStoppedByUser;
}

ReadingFault faultOf(AnswerOutcome outcome)
{
    switch (outcome) {
    case AnswerOutcome::Decoded:
        return ReadingFault::None;
    case AnswerOutcome::Refused:
        return ReadingFault::Refused;
    case AnswerOutcome::NotTheAnswer:
        return ReadingFault::NotTheAnswer;
    case AnswerOutcome::Unawaited:
        return ReadingFault::NoAnswer;
    case AnswerOutcome::Unreadable:
        break;
    }
    return ReadingFault::Unreadable;
}

// The longest request the console sends (all ten enables at once) and the longest
// answer (all ten temperatures), in characters on the line.
constexpr int kLongestExchangeChars = (7 + 2 * reg::ChannelCount + 2)
                                      + static_cast<int>(modbus::readAnswerSize(reg::ChannelCount));
// Start, eight data bits, parity and two stop bits at most.
constexpr int kBitsPerChar = 12;

} // namespace

const std::array<ReadingInterval, 7> &readingIntervals()
{
    static constexpr std::array<ReadingInterval, 7> intervals = {{
        {500, QT_TRANSLATE_NOOP("ContinuousReading", "0.5 秒")},
        {1000, QT_TRANSLATE_NOOP("ContinuousReading", "1 秒")},
        {2000, QT_TRANSLATE_NOOP("ContinuousReading", "2 秒")},
        {5000, QT_TRANSLATE_NOOP("ContinuousReading", "5 秒")},
        {10000, QT_TRANSLATE_NOOP("ContinuousReading", "10 秒")},
        {30000, QT_TRANSLATE_NOOP("ContinuousReading", "30 秒")},
        {60000, QT_TRANSLATE_NOOP("ContinuousReading", "60 秒")},
    }};
    return intervals;
}

QString intervalText(const ReadingInterval &interval)
{
    return translated(interval.text);
}

ContinuousReading::ContinuousReading(const ReadingParts &parts)
    : m_parts(parts)
{
    m_parts.intervalTimer.stop();
    m_parts.answerTimer.stop();
    m_intervalTick = m_parts.intervalTimer.Tick.subscribe([this] { onIntervalTick(); });
    m_answerTick = m_parts.answerTimer.Tick.subscribe([this] { onAnswerTimeout(); });
    m_answerTaken = m_parts.exchange.AnswerTaken.subscribe(
        [this](AnswerOutcome outcome, const ByteArray &frame) { onAnswerTaken(outcome, frame); });
}

ContinuousReading::~ContinuousReading()
{
    m_parts.intervalTimer.stop();
    m_parts.answerTimer.stop();
}

int ContinuousReading::answerWaitMs(std::int32_t rate)
{
    const double wireMs = rate > 0 ? 1000.0 * kLongestExchangeChars * kBitsPerChar / rate : 0.0;
    // The last bytes wait for the next poll, then the silence that ends a frame and
    // the poll that finds it, then the response wait.
    return static_cast<int>(std::ceil(wireMs)) + kModuleAnswerMs + cComm::kPollIntervalMs
           + static_cast<int>(cComm::kFrameGapMs) + cComm::kPollIntervalMs
           + CommandExchange::kResponseWaitMs;
}

bool ContinuousReading::Start(int intervalMs)
{
    if (m_running)
        return true;
    if (!m_parts.comm.PortOpen()) {
        m_parts.exchange.ReportPortClosed();
        return false;
    }
    const std::optional<QString> request = m_parts.catalogue.requestText(Command::Command45);
    if (!request)
        return false;
    m_request = *request;
    m_intervalMs = intervalMs;
    m_running = true;
    m_stretchNoted = false;
    m_failedInRun = 0;
    m_parts.exchange.AppendMonitor(translated(kStarted).arg(intervalLabel()));
    m_parts.intervalTimer.setInterval(intervalMs);
    m_parts.intervalTimer.start();
    RunningChanged.raise(true);
    if (m_onLine == OnLine::Nothing)
        readNow(true);
    else
        m_due = true; // the answer the user's stop left on the line comes first
    return true;
}

void ContinuousReading::Stop(StopCause cause)
{
    if (cause != StopCause::User) {
        m_held.clear();
        m_onLine = OnLine::Nothing;
        m_parts.answerTimer.stop();
    }
    if (!m_running)
        return;
    m_running = false;
    m_due = false;
    m_parts.intervalTimer.stop();
    if (m_failedInRun > 0)
        m_parts.exchange.AppendMonitor(countedText(kFailedUntilStop, m_failedInRun));
    m_failedInRun = 0;
    m_parts.exchange.AppendMonitor(translated(stopText(cause)).arg(intervalLabel()));
    RunningChanged.raise(false);
}

void ContinuousReading::RunCommand(Command command)
{
    if (m_onLine != OnLine::Nothing) {
        m_held.push_back(command);
        return;
    }
    if (!m_running) {
        m_parts.catalogue.run(command);
        return;
    }
    if (!runCommandNow(command))
        lineFree(); // commands clicked while its message box was open
}

void ContinuousReading::onIntervalTick()
{
    if (!m_running)
        return;
    switch (m_onLine) {
    case OnLine::Nothing:
        readNow(true);
        break;
    case OnLine::Reading:
        // The next reading goes as soon as this one is over.
        m_due = true;
        if (m_phase != Phase::Resting)
            m_dueWhileAwaited = true;
        break;
    case OnLine::Command:
        break; // skipped: the command's answer is awaited
    }
}

void ContinuousReading::readNow(bool onSchedule)
{
    m_parts.state.PendingRequest = Pending::AllChannels;
    m_sentTime = m_parts.wall.currentMSecsSinceEpoch();
    m_onSchedule = onSchedule;
    m_dueWhileAwaited = false;
    awaitAnswer(OnLine::Reading);
    if (m_parts.exchange.SendQuietly(m_request))
        return;
    // The port closed, or its line was lost during the write; the window stops the
    // reading for both, so this only holds if nobody did.
    m_onLine = OnLine::Nothing;
    m_parts.answerTimer.stop();
    if (m_running)
        Stop(StopCause::PortClosed);
}

// True when the command's request went out. The line is the command's from the start:
// a message box that refuses it runs a nested event loop, in which a reading that falls
// due is skipped and a click is held, so that nothing else is sent and taken for the
// command's request.
bool ContinuousReading::runCommandNow(Command command)
{
    m_onLine = OnLine::Command;
    m_phase = Phase::Sending;
    m_parts.answerTimer.stop();
    const std::uint64_t sentBefore = m_parts.exchange.RequestsSent();
    m_parts.catalogue.run(command);
    if (m_onLine != OnLine::Command || m_phase != Phase::Sending)
        return false; // stopped meanwhile: the line is no longer the command's
    if (m_parts.exchange.RequestsSent() != sentBefore) {
        awaitAnswer(OnLine::Command);
        return true;
    }
    m_onLine = OnLine::Nothing;
    return false;
}

void ContinuousReading::awaitAnswer(OnLine what)
{
    m_onLine = what;
    m_phase = Phase::Awaiting;
    armAnswerTimer();
}

void ContinuousReading::armAnswerTimer()
{
    m_parts.answerTimer.stop();
    m_parts.answerTimer.setInterval(
        answerWaitMs(Global::CodeToBaud(m_parts.comm.Settings().BaudCode)));
    m_parts.answerTimer.start();
}

void ContinuousReading::onAnswerTimeout()
{
    m_parts.answerTimer.stop();
    if (m_onLine == OnLine::Nothing)
        return;
    switch (m_phase) {
    case Phase::Sending:
        break;
    case Phase::Awaiting:
        if (m_parts.exchange.AnswerArriving()) {
            m_phase = Phase::Arriving;
            armAnswerTimer();
            break;
        }
        waitOverWithoutAnswer();
        break;
    case Phase::Arriving:
        // Still not taken: a line that keeps babbling.
        waitOverWithoutAnswer();
        break;
    case Phase::Resting:
        lineFree();
        break;
    }
}

// The request counts as unanswered, and the exchange no longer decodes for it; the line
// rests a wait long, so that an answer still on its way comes in before the next
// request and is not taken for that one's.
void ContinuousReading::waitOverWithoutAnswer()
{
    m_parts.exchange.ForgetRequest();
    m_phase = Phase::Resting;
    if (m_onLine == OnLine::Reading)
        reportReading(ReadingFault::NoAnswer, {});
    armAnswerTimer();
}

void ContinuousReading::onAnswerTaken(AnswerOutcome outcome, const ByteArray &frame)
{
    if (m_onLine == OnLine::Nothing || m_phase == Phase::Sending)
        return; // bytes nobody waits for: no request of ours is on the line
    m_parts.answerTimer.stop();
    if (m_onLine == OnLine::Reading && m_phase != Phase::Resting)
        finishReading(faultOf(outcome), frame);
    else
        lineFree(); // a command's answer, or a late one: the line is quiet again
}

void ContinuousReading::finishReading(ReadingFault fault, const ByteArray &frame)
{
    // A frame that comes after the one taken (the right answer after a cut one, or
    // the same answer twice) is not decoded into the fields behind the record's back.
    m_parts.exchange.ForgetRequest();
    reportReading(fault, frame);
    lineFree(fault == ReadingFault::None);
}

void ContinuousReading::reportReading(ReadingFault fault, const ByteArray &frame)
{
    if (!m_running)
        return;
    Reading reading;
    reading.timeMs = m_sentTime;
    reading.fault = fault;
    if (reading.ok()) {
        for (int channel = 0; channel < reg::ChannelCount; ++channel)
            reading.tenths[channel] = CommandExchange::registerValue(frame, channel)
                                          .value_or(reg::TemperatureError);
        noteRecovery();
        noteStretch();
    } else {
        if (fault == ReadingFault::Refused && frame.size() >= modbus::ExceptionFrameSize)
            reading.exceptionCode = frame[2];
        // No old value may stand as current.
        blankTemperatures();
        noteFailure(reading, frame);
    }
    ReadingTaken.raise(reading);
}

// Only an answered reading tells how long a reading takes; a failing one takes its
// waits whatever the interval. A reading that went out off the interval's beat (after
// a command or a failed reading) may see a tick however short it is.
void ContinuousReading::noteStretch()
{
    if (!m_onSchedule || !m_dueWhileAwaited || m_stretchNoted)
        return;
    m_stretchNoted = true;
    m_parts.exchange.AppendMonitor(translated(kStretched).arg(intervalLabel()));
}

void ContinuousReading::noteFailure(const Reading &reading, const ByteArray &frame)
{
    if (m_failedInRun++ > 0)
        return;
    QString cause;
    switch (reading.fault) {
    case ReadingFault::NoAnswer:
        cause = translated(kNoAnswer);
        break;
    case ReadingFault::Refused:
        cause = CommandExchange::exceptionLine(frame).value_or(translated(kUnreadable));
        break;
    case ReadingFault::NotTheAnswer:
        cause = translated(kNotTheAnswer);
        break;
    case ReadingFault::Unreadable:
    case ReadingFault::None:
        cause = translated(kUnreadable);
        break;
    }
    m_parts.exchange.AppendMonitor(translated(kFailing).arg(cause));
}

void ContinuousReading::noteRecovery()
{
    if (m_failedInRun == 0)
        return;
    m_parts.exchange.AppendMonitor(countedText(kRecovered, m_failedInRun));
    m_failedInRun = 0;
}

void ContinuousReading::lineFree(bool afterAnsweredReading)
{
    m_onLine = OnLine::Nothing;
    while (m_onLine == OnLine::Nothing && !m_held.empty()) {
        const Command command = m_held.front();
        m_held.pop_front();
        runCommandNow(command);
    }
    if (m_onLine == OnLine::Nothing && m_running && m_due) {
        m_due = false;
        // Straight after an answered reading, this one keeps the interval's beat.
        readNow(afterAnsweredReading);
    }
}

void ContinuousReading::blankTemperatures()
{
    for (int channel = 0; channel < reg::ChannelCount; ++channel)
        m_parts.fields.setText(temperatureField(channel), kClearedText);
}

QString ContinuousReading::intervalLabel() const
{
    for (const ReadingInterval &interval : readingIntervals()) {
        if (interval.milliseconds == m_intervalMs)
            return intervalText(interval);
    }
    return QString::number(m_intervalMs) + QStringLiteral(" ms");
}

} // namespace tqm
