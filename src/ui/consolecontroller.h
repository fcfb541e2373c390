// SPDX-License-Identifier: GPL-3.0-or-later
// What the main window does, without its widgets: load and unload, the port panel,
// the stored positions, the monitor's clear button, the command buttons and the
// scanner's start and events. frmMain forwards its events here and implements
// ConsoleView over its controls; tests drive it with in-memory surfaces.
#pragma once

#include "codec/codec.h"
#include "protocol/catalogue.h"
#include "protocol/consolefields.h"
#include "serial/timebase.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tqm {

class BaudListGuard;
class CommandExchange;
class ContinuousReading;
class ReadingRecord;
struct Reading;
class EventPump;
class SerialLibrary;
class cAutoComm;
class cComm;

enum class PanelControl { ComboPort, cmdOpenPort, cmdClosePort, Command1 };

class ConsoleView
{
public:
    virtual ~ConsoleView() = default;
    virtual ConsoleFields &fields() = 0;
    virtual Monitor &monitor() = 0;
    virtual MessageBox &messages() = 0;
    virtual void setControlEnabled(PanelControl control, bool enabled) = 0;
    // The position of the reading interval's list.
    virtual void showReadingInterval(int position) = 0;
    // 开始 or 停止, and the interval fixed while reading.
    virtual void showReadingRunning(bool running) = 0;
    // Whether the readings go into a record.
    virtual void showRecording(bool recording) = 0;
};

// The per-user store of the list positions.
class SettingsStore
{
public:
    virtual ~SettingsStore() = default;
    virtual std::optional<QString> value(const QString &section, const QString &key) const = 0;
    virtual void setValue(const QString &section, const QString &key, const QString &value) = 0;
};

struct ConsolePlatform
{
    SerialLibrary &library;
    TickSource &ticks;
    WallClock &wall;
    EventPump &pump;
    SettingsStore &settings;
    TimerFactory makeTimer; // the continuous reading's timers
};

class ConsoleController
{
public:
    static inline const QString kSection = QStringLiteral("Config");
    static inline const QString kComPortKey = QStringLiteral("ComPort");
    static inline const QString kBaudrateKey = QStringLiteral("Baudrate");
    static inline const QString kReadingIntervalKey = QStringLiteral("ReadingInterval");

    // timerPCComm becomes the port object's poll; Timer1 is the 300 ms response
    // timer, lent to the scanner during a scan.
    ConsoleController(ConsoleView &view,
                      Timer &timerPCComm,
                      Timer &timer1,
                      const ConsolePlatform &platform);
    ~ConsoleController();

    void Load();
    void Unload();

    void OpenPortClicked();
    void ClosePortClicked();
    void ClearMonitorClicked();
    void CommandClicked(Command command);
    void StartScanClicked();
    // The guard on bt for a text change or a loss of focus.
    void BaudListEdited();
    // The user chose an interval: kept for the next start.
    void ReadingIntervalChosen(int position);
    // 开始 starts reading at the interval in that position of the list, 停止 stops.
    void ReadingClicked(int position);
    // 记录… with a file chosen: the readings go into it from now on.
    void RecordClicked(const QString &path);
    // 记录… while recording.
    void StopRecordClicked();
    bool IsRecording() const;

    void SetButtonState();
    void AppendMonitor(const QString &text);

    ConsoleState &state() { return m_state; }
    cComm *comm() const { return m_comm.get(); }
    cAutoComm *scanner() const { return m_scanner.get(); }
    ContinuousReading *reading() const { return m_reading.get(); }

private:
    std::optional<int> storedPosition(const QString &key) const;
    void fillPortList();
    void restorePositions(int portCount);
    void connectScanner();
    void onStartDetect(std::int32_t port, std::int32_t rate);
    void onEndDetect(std::int32_t port, std::int32_t rate, bool ok);
    void onRecvData(const ByteArray &data, bool &isContinue);
    void onAllOK();
    void releaseScanner();
    void onLineLost();
    void restoreReadingInterval();
    void onReadingTaken(const Reading &reading);
    void closeRecord();
    void showRecordFailures();

    ConsoleView &m_view;
    Timer &m_timerPCComm;
    Timer &m_timer1;
    ConsolePlatform m_platform;
    ConsoleState m_state;
    std::unique_ptr<BaudListGuard> m_guard;
    std::shared_ptr<cAutoComm> m_scanner;
    std::unique_ptr<cComm> m_comm;
    std::unique_ptr<CommandExchange> m_exchange;
    std::unique_ptr<RequestCatalogue> m_catalogue;
    std::unique_ptr<Timer> m_readingTimer;
    std::unique_ptr<Timer> m_answerTimer;
    std::unique_ptr<ContinuousReading> m_reading;
    Subscription m_readingRunning;
    std::unique_ptr<ReadingRecord> m_record;
    Subscription m_readingTaken;
    std::unique_ptr<Timer> m_failureBoxTimer; // the record's failures, after the reading
    Subscription m_failureBoxTick;
    std::vector<QString> m_recordFailures;
    std::vector<Subscription> m_scannerEvents;
    Subscription m_lineLost;
};

} // namespace tqm
