// SPDX-License-Identifier: GPL-3.0-or-later
// frmMain: the console's main window. It builds the controls, binds them to the
// console fields, and forwards every event to ConsoleController.
#pragma once

#include "ui/consolecontroller.h"

#include <QCoreApplication>
#include <QWidget>

#include <functional>
#include <memory>

class QPlainTextEdit;

namespace tqm::trend {
class TrendWindow;
}

namespace tqm {

class ReadingTrend;

class PlainTextMonitor;
class QtMessageBox;
class WidgetConsoleFields;

struct MainWindowDeps
{
    SerialLibrary &library;
    TickSource &ticks;
    WallClock &wall;
    EventPump &pump;
    SettingsStore &settings;
    TimerFactory makeTimer;
    // Where message boxes go; the window's own modal boxes when empty.
    MessageBox *messages = nullptr;
};

class frmMain final : public QWidget, private ConsoleView
{
public:
    static constexpr int kClientWidth = 582;  // 8730 twips
    static constexpr int kClientHeight = 695; // 10425 twips
    static QString caption();

    explicit frmMain(const MainWindowDeps &deps, QWidget *parent = nullptr);
    ~frmMain() override;

    // Runs the load handler once: before the first showing, which also calls it.
    void ensureLoaded();

    ConsoleController &controller() { return *m_controller; }
    // What 记录… asks for the record's file: a save dialog unless a test says otherwise;
    // empty when the user cancels.
    using RecordPathAsker = std::function<QString(QWidget &window)>;
    void setRecordPathAsker(RecordPathAsker asker) { m_askRecordPath = std::move(asker); }
    // The readings since 开始, whether or not their window is open.
    ReadingTrend &trendRows() { return *m_trendRows; }
    // The window 曲线 opens; none before the first click.
    trend::TrendWindow *trendWindow() const { return m_trend.get(); }
    Timer &timerPCComm() { return *m_timerPCComm; }
    Timer &Timer1() { return *m_timer1; }
    bool AllowMonitor() const;

    ConsoleFields &fields() override;
    Monitor &monitor() override;
    MessageBox &messages() override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setControlEnabled(PanelControl control, bool enabled) override;
    void showReadingInterval(int position) override;
    void showReadingRunning(bool running) override;
    void showRecording(bool recording) override;
    void recordClicked();
    void trendClicked();
    void connectControls();

    std::unique_ptr<Timer> m_timerPCComm;
    std::unique_ptr<Timer> m_timer1;
    std::unique_ptr<WidgetConsoleFields> m_fields;
    std::unique_ptr<PlainTextMonitor> m_monitor;
    std::unique_ptr<QtMessageBox> m_ownMessages;
    MessageBox *m_messages = nullptr;
    std::unique_ptr<ConsoleController> m_controller;
    RecordPathAsker m_askRecordPath;
    // The trend's rows are owned here until its window is made, and by it afterwards.
    std::unique_ptr<ReadingTrend> m_trendRowsOwned;
    ReadingTrend *m_trendRows = nullptr;
    std::unique_ptr<trend::TrendWindow> m_trend;
    Subscription m_readingTaken;
    bool m_loaded = false;
};

// Builds every control of the main window, named after its field or command.
void buildMainWindowControls(QWidget &window);

// The continuous reading's controls, and the captions of its button.
inline constexpr const char *kReadingFrame = "FrameReading";
inline constexpr const char *kReadingIntervalList = "ReadInterval";
inline constexpr const char *kReadingButton = "cmdReading";
inline constexpr const char *kTrendButton = "cmdTrend";
inline constexpr const char *kRecordButton = "cmdRecord";
inline constexpr const char *kReadingStartCaption = QT_TRANSLATE_NOOP("frmMain", "开始");
inline constexpr const char *kReadingStopCaption = QT_TRANSLATE_NOOP("frmMain", "停止");

} // namespace tqm
