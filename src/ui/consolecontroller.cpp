// SPDX-License-Identifier: GPL-3.0-or-later
#include "consolecontroller.h"

#include "protocol/baudguard.h"
#include "protocol/continuousreading.h"
#include "protocol/exchange.h"
#include "readingrecord.h"
#include "scan/cautocomm.h"
#include "serial/ccomm.h"
#include "serial/timebase.h"

#include <QCoreApplication>

#include <utility>
#include <vector>

namespace tqm {

namespace {

QString portEntry(std::int32_t port)
{
    // Port 3 gives "COM3". OpenPortClicked reads the number back from the fourth character on, and
    // onRecvData finds the list entry by this same text.
    return QStringLiteral("COM") + QString::number(port);
}

} // namespace

ConsoleController::ConsoleController(ConsoleView &view,
                                     Timer &timerPCComm,
                                     Timer &timer1,
                                     const ConsolePlatform &platform)
    : m_view(view)
    , m_timerPCComm(timerPCComm)
    , m_timer1(timer1)
    , m_platform(platform)
    , m_guard(std::make_unique<BaudListGuard>(view.fields()))
    , m_readingTimer(platform.makeTimer())
    , m_answerTimer(platform.makeTimer())
    , m_record(std::make_unique<ReadingRecord>())
    , m_failureBoxTimer(platform.makeTimer())
{
    // An interval of 0 fires on the event loop's next pass after start(), once the notification
    // that started it has returned.
    m_failureBoxTimer->setInterval(0);
    // The subscription lives as long as the controller, so failures queued after Unload are still
    // shown.
    m_failureBoxTick = m_failureBoxTimer->Tick.subscribe([this] { showRecordFailures(); });
}

ConsoleController::~ConsoleController()
{
    Unload();
}

void ConsoleController::Load()
{
    m_state.AllowMonitor = true;
    // A scanner exists from Load on but has no handlers. StartScanClicked releases and replaces
    // it.
    m_scanner = std::make_shared<cAutoComm>(m_platform.pump);
    m_comm = std::make_unique<cComm>(m_platform.library, m_platform.ticks);
    m_comm->InitObject(m_timerPCComm);
    // Kept in m_lineLost so that Unload can drop the handler before the port object goes.
    m_lineLost = m_comm->OnLineLost.subscribe([this] { onLineLost(); });
    // Subscribed to Timer1 before any scanner, so the window's tick handler runs first.
    m_exchange = std::make_unique<CommandExchange>(m_view.fields(),
                                                   m_view.monitor(),
                                                   m_view.messages(),
                                                   *m_comm,
                                                   m_timer1,
                                                   m_state);
    // The catalogue holds the exchange, and the reading holds the comm, exchange and catalogue.
    // Unload resets them in the reverse order.
    m_catalogue = std::make_unique<RequestCatalogue>(m_view.fields(),
                                                     m_view.messages(),
                                                     *m_exchange,
                                                     m_state);
    m_reading = std::make_unique<ContinuousReading>(ReadingParts{m_view.fields(),
                                                                 *m_comm,
                                                                 *m_exchange,
                                                                 *m_catalogue,
                                                                 m_state,
                                                                 *m_readingTimer,
                                                                 *m_answerTimer,
                                                                 m_platform.wall});
    m_readingRunning = m_reading->RunningChanged.subscribe(
        [this](bool running) { m_view.showReadingRunning(running); });
    m_readingTaken = m_reading->ReadingTaken.subscribe(
        [this](const Reading &reading) { onReadingTaken(reading); });
    ConsoleFields &fields = m_view.fields();
    // OpenComm passes these list positions as they are, so the first entries are what a port opens
    // with until changed.
    fields.setListIndex(ListField::StopBit, 0);
    fields.setListIndex(ListField::Parity, 0);
    SetButtonState();
    fillPortList();
    restoreReadingInterval();
}

void ConsoleController::restoreReadingInterval()
{
    // A stored text that is not a whole number, or a position past the list (7 when there are 5
    // intervals), falls back to the default position.
    const std::optional<int> stored = storedPosition(kReadingIntervalKey);
    const bool valid = stored && *stored >= 0
                       && *stored < static_cast<int>(readingIntervals().size());
    m_view.showReadingInterval(valid ? *stored : kDefaultIntervalPosition);
}

void ConsoleController::fillPortList()
{
    std::vector<std::int32_t> ports;
    // Only the first `count` entries of the vector are used. A count of zero or less shows the
    // warning and leaves the list as it was.
    const std::int32_t count = m_comm->GetComPortList(ports);
    if (count <= 0) {
        m_view.messages().show(QCoreApplication::translate("ConsoleController", "警告"),
                               QCoreApplication::translate("ConsoleController", "未发现串口!"),
                               MessageIcon::Information);
    } else {
        QStringList entries;
        for (std::int32_t i = 0; i < count; ++i)
            entries << portEntry(ports[i]);
        m_view.fields().setListItems(ListField::ComboPort, entries);
    }
    // Called even with no ports, so the baud rate is still restored.
    restorePositions(count);
}

std::optional<int> ConsoleController::storedPosition(const QString &key) const
{
    const auto text = m_platform.settings.value(kSection, key);
    if (!text)
        return std::nullopt;
    bool whole = false;
    // Surrounding spaces are dropped, so " 2 " reads as 2. Text such as "2.5" or an empty value is
    // not taken.
    const int position = text->trimmed().toInt(&whole);
    return whole ? std::optional<int>(position) : std::nullopt;
}

void ConsoleController::restorePositions(int portCount)
{
    ConsoleFields &fields = m_view.fields();
    if (portCount > 0) {
        // The position of the entry that was opened; one that no longer exists
        // selects nothing.
        const int port = storedPosition(kComPortKey).value_or(0);
        if (port >= 0 && port < portCount)
            fields.setListIndex(ListField::ComboPort, port);
    }
    std::optional<int> baud = storedPosition(kBaudrateKey);
    // An out-of-range or unreadable baud position falls back to the first entry of the rate list.
    if (baud && (*baud < 0 || *baud >= info(ListField::Combt).items.size()))
        baud.reset();
    fields.setListIndex(ListField::Combt, baud.value_or(0));
}

void ConsoleController::Unload()
{
    // m_comm is set only by Load and cleared at the end of this method, so a second Unload, or the
    // destructor after an explicit one, does nothing.
    if (!m_comm)
        return;
    // The reading is stopped while the port and the objects it refers to still exist.
    m_reading->Stop(StopCause::WindowClosed);
    m_comm->CloseComm();
    releaseScanner();
    m_lineLost.reset();
    // The reading handler is dropped before the record closes, so no reading reaches a closed
    // record.
    m_readingTaken.reset();
    m_record->Close();
    m_readingRunning.reset();
    m_reading.reset();
    m_catalogue.reset();
    m_exchange.reset();
    m_comm.reset();
}

void ConsoleController::SetButtonState()
{
    // Without a comm object the port counts as closed.
    const bool open = m_comm && m_comm->PortOpen();
    m_view.setControlEnabled(PanelControl::ComboPort, !open);
    m_view.setControlEnabled(PanelControl::cmdOpenPort, !open);
    m_view.setControlEnabled(PanelControl::cmdClosePort, open);
}

void ConsoleController::OpenPortClicked()
{
    if (!m_comm)
        return;
    ConsoleFields &fields = m_view.fields();
    const QString portText = fields.listText(ListField::ComboPort);
    if (portText.isEmpty())
        return;
    // "COM12" gives 12. Text that is not a number gives 0.
    const int port = portText.mid(3).toInt();
    // "不支持" is no rate: it opens like a rate without a baud code, and stays closed.
    const int baud = fields.listText(ListField::Combt).toInt();
    m_comm->OpenComm(port,
                     baud,
                     fields.listIndex(ListField::StopBit),
                     fields.listIndex(ListField::Parity));
    SetButtonState();
    // Both positions are stored whether or not the port opened, so the next Load selects them
    // again.
    m_platform.settings.setValue(kSection,
                                 kComPortKey,
                                 QString::number(fields.listIndex(ListField::ComboPort)));
    m_platform.settings.setValue(kSection,
                                 kBaudrateKey,
                                 QString::number(fields.listIndex(ListField::Combt)));
    m_view.setControlEnabled(PanelControl::Command1, false);
}

void ConsoleController::ClosePortClicked()
{
    if (!m_comm)
        return;
    // The reading is stopped before its port closes under it.
    m_reading->Stop(StopCause::PortClosed);
    m_comm->CloseComm();
    SetButtonState();
    m_view.setControlEnabled(PanelControl::Command1, true);
}

// The device went away under an open port; the port object has closed it, so the
// panel shows the closed state and 打开 opens it again once the device is back.
void ConsoleController::onLineLost()
{
    SetButtonState();
    AppendMonitor(QCoreApplication::translate("ConsoleController", "串口已断开!"));
    // The panel already shows the closed port before the reading is told why it stopped.
    m_reading->Stop(StopCause::LineLost);
}

void ConsoleController::ClearMonitorClicked()
{
    m_view.monitor().setText(kClearedText);
}

void ConsoleController::CommandClicked(Command command)
{
    // There is no reading object before Load or after Unload; a command then does nothing.
    if (m_reading)
        m_reading->RunCommand(command);
}

void ConsoleController::ReadingIntervalChosen(int position)
{
    // Only positions inside the interval list are stored.
    if (position >= 0 && position < static_cast<int>(readingIntervals().size()))
        m_platform.settings.setValue(kSection, kReadingIntervalKey, QString::number(position));
}

void ConsoleController::ReadingClicked(int position)
{
    if (!m_reading)
        return;
    // The same button stops a running reading, and the position is then ignored.
    if (m_reading->IsRunning()) {
        m_reading->Stop(StopCause::User);
        return;
    }
    // An invalid position starts with the default interval instead.
    if (position < 0 || position >= static_cast<int>(readingIntervals().size()))
        position = kDefaultIntervalPosition;
    m_reading->Start(readingIntervals()[position].milliseconds);
}

void ConsoleController::BaudListEdited()
{
    m_guard->apply();
}

void ConsoleController::RecordClicked(const QString &path)
{
    // A click while a record is open stops it instead.
    if (m_record->IsOpen())
        return StopRecordClicked();
    // Open answers with an empty text on success, and otherwise with the reason, which is shown in
    // a box.
    const QString refused = m_record->Open(path);
    if (!refused.isEmpty()) {
        m_view.showRecording(false);
        m_view.messages().show(kApplicationTitle, refused, MessageIcon::Information);
        return;
    }
    m_view.showRecording(true);
    AppendMonitor(QCoreApplication::translate("ConsoleController", "开始记录到 %1").arg(path));
}

void ConsoleController::StopRecordClicked()
{
    if (m_record->IsOpen())
        closeRecord();
}

bool ConsoleController::IsRecording() const
{
    return m_record->IsOpen();
}

void ConsoleController::closeRecord()
{
    // Path and RowsWritten are read after Close, for the line in the monitor.
    m_record->Close();
    m_view.showRecording(false);
    AppendMonitor(QCoreApplication::translate("ConsoleController", "停止记录到 %1: 共 %2 行")
                      .arg(m_record->Path())
                      .arg(m_record->RowsWritten()));
}

// A record that cannot be written stops; the readings go on.
void ConsoleController::onReadingTaken(const Reading &reading)
{
    const bool written = m_record->Add(reading);
    // A file change is reported whether or not this reading was written.
    if (!m_record->FileChange().isEmpty())
        AppendMonitor(m_record->FileChange());
    if (written)
        return;
    closeRecord();
    // Shown once this notification is over: the box is modal, and opened from here it
    // would hold the line, and so the readings, until it is closed.
    m_recordFailures.push_back(m_record->WriteFailure());
    m_failureBoxTimer->start();
}

void ConsoleController::showRecordFailures()
{
    // Stopped so that one start shows its boxes only once. The list is emptied before the first
    // box, so a failure queued while a modal box is open waits for the next tick rather than being
    // shown twice.
    m_failureBoxTimer->stop();
    const std::vector<QString> failures = std::exchange(m_recordFailures, {});
    for (const QString &failure : failures)
        m_view.messages().show(kApplicationTitle, failure, MessageIcon::Information);
}

void ConsoleController::AppendMonitor(const QString &text)
{
    if (m_exchange)
        m_exchange->AppendMonitor(text);
}

void ConsoleController::StartScanClicked()
{
    if (!m_comm)
        return;
    // The reading is stopped before the scanner takes the line.
    m_reading->Stop(StopCause::Scan);
    ConsoleFields &fields = m_view.fields();
    fields.setListIndex(ListField::bt, 0);
    fields.setText(TextField::fhGPRSaddr, kClearedText);
    m_view.setControlEnabled(PanelControl::Command1, false);
    m_state.PendingRequest = Pending::Scanning;
    // The old scanner's subscriptions go before the new one is made, so none of its events reach
    // these handlers.
    releaseScanner();
    m_scanner = std::make_shared<cAutoComm>(m_platform.pump);
    connectScanner();
    m_scanner->InitComm(*m_comm, m_timer1, cAutoComm::ProbeFrame());
    m_scanner->StartAutoDetect();
}

void ConsoleController::connectScanner()
{
    cAutoComm &scanner = *m_scanner;
    m_scannerEvents.push_back(scanner.StartDetect.subscribe(
        [this](std::int32_t port, std::int32_t rate) { onStartDetect(port, rate); }));
    m_scannerEvents.push_back(scanner.EndDetect.subscribe(
        [this](std::int32_t port, std::int32_t rate, bool ok) { onEndDetect(port, rate, ok); }));
    m_scannerEvents.push_back(scanner.RecvData.subscribe(
        [this](const ByteArray &data, bool &isContinue) { onRecvData(data, isContinue); }));
    m_scannerEvents.push_back(scanner.AllOK.subscribe([this] { onAllOK(); }));
}

void ConsoleController::releaseScanner()
{
    // Subscriptions are dropped before Release, so no event reaches the controller while the
    // scanner lets go.
    m_scannerEvents.clear();
    if (m_scanner)
        m_scanner->Release();
    // A scanner whose tick is running keeps itself alive until the tick returns.
    m_scanner.reset();
}

void ConsoleController::onStartDetect(std::int32_t port, std::int32_t rate)
{
    AppendMonitor(QCoreApplication::translate("ConsoleController", "开始检测: COM-%1, 波特率 = %2")
                      .arg(port)
                      .arg(rate));
}

void ConsoleController::onEndDetect(std::int32_t port, std::int32_t rate, bool ok)
{
    AppendMonitor(
        QCoreApplication::translate("ConsoleController", "完成检测: COM-%1, 波特率 = %2, %3")
            .arg(port)
            .arg(rate)
            .arg(ok ? QCoreApplication::translate("ConsoleController", "通讯正常")
                    : QCoreApplication::translate("ConsoleController", "通讯超时")));
}

void ConsoleController::onRecvData(const ByteArray &data, bool &isContinue)
{
    AppendMonitor(QCoreApplication::translate("ConsoleController", "收到: \r\n    ")
                  + QString::fromStdString(cAutoComm::GetHEXString(data)));
    // The scanner is told not to go on, and the panel takes the port and rate that answered.
    isContinue = false;
    ConsoleFields &fields = m_view.fields();
    // The list holds only the ports present, so the entry is found by its text.
    const int portEntryIndex = fields.listItems(ListField::ComboPort)
                                   .indexOf(portEntry(m_scanner->ComPort()));
    if (portEntryIndex >= 0)
        fields.setListIndex(ListField::ComboPort, portEntryIndex);
    const QStringList rates = fields.listItems(ListField::Combt);
    // Entries are compared as numbers. Entries that are not numbers, such as "不支持", are skipped,
    // and the first match is selected.
    for (int i = 0; i < rates.size(); ++i) {
        bool number = false;
        const int rate = rates[i].toInt(&number);
        if (number && rate == m_scanner->Baudrate()) {
            fields.setListIndex(ListField::Combt, i);
            break;
        }
    }
}

void ConsoleController::onAllOK()
{
    AppendMonitor(QCoreApplication::translate("ConsoleController", "检测完成!"));
    // The scan is over: the scanner is let go, and Command1 is enabled again, as after
    // ClosePortClicked.
    releaseScanner();
    m_view.setControlEnabled(PanelControl::Command1, true);
}

} // namespace tqm
