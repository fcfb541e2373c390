// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmmain.h"

#include "makerinfo.h"
#include "protocol/continuousreading.h"
#include "protocol/exchange.h"
#include "readingtrend.h"
#include "scan/eventpump.h"
#include "serial/timebase.h"
#include "trend/trendwindow.h"
#include "widgetsurfaces.h"
#include "windowlook.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPushButton>

namespace tqm {

namespace {

// The save dialog of 记录…: a file is added to, never replaced, so choosing one that
// exists asks nothing.
QString askRecordPathInDialog(QWidget &window)
{
    QFileDialog dialog(&window,
                       QCoreApplication::translate("frmMain", "记录读数到文件"),
                       QString(),
                       QCoreApplication::translate("frmMain", "CSV 文件 (*.csv)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // A cancel or an empty selection gives an empty path, which recordClicked treats as no file
    // chosen.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

} // namespace

// Members are built in their declared order. The timers exist before the controller that gets
// references to them, and m_trendRows reads m_trendRowsOwned, which is declared before it.
frmMain::frmMain(const MainWindowDeps &deps, QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_timerPCComm(deps.makeTimer())
    , m_timer1(deps.makeTimer())
    , m_askRecordPath(askRecordPathInDialog)
    , m_trendRowsOwned(std::make_unique<ReadingTrend>(QTimeZone::systemTimeZone()))
    , m_trendRows(m_trendRowsOwned.get())
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(caption());
    setWindowIcon(QIcon(QStringLiteral(":/tqm7205/icon.png")));
    setFixedSize(kClientWidth, kClientHeight);
    // The children must exist before the lines below look them up by name: txtMonitor for the
    // monitor, and the buttons and lists for connectControls.
    buildMainWindowControls(*this);

    // Timer1 waits the exchange's response time and stays stopped until a command or a scan starts
    // it.
    m_timer1->setInterval(CommandExchange::kResponseWaitMs);
    m_timer1->stop();
    m_fields = std::make_unique<WidgetConsoleFields>(*this);
    m_monitor = std::make_unique<PlainTextMonitor>(
        *findChild<QPlainTextEdit *>(QStringLiteral("txtMonitor")));
    // A given sink is used but not owned; otherwise the window makes and owns its own modal boxes.
    if (deps.messages) {
        m_messages = deps.messages;
    } else {
        m_ownMessages = std::make_unique<QtMessageBox>(this);
        m_messages = m_ownMessages.get();
    }
    // The view's fields, monitor and messages are all set before the controller is made, so any
    // call it makes through ConsoleView finds them.
    m_controller = std::make_unique<ConsoleController>(static_cast<ConsoleView &>(*this),
                                                       *m_timerPCComm,
                                                       *m_timer1,
                                                       ConsolePlatform{deps.library,
                                                                       deps.ticks,
                                                                       deps.wall,
                                                                       deps.pump,
                                                                       deps.settings,
                                                                       deps.makeTimer});
    // Connected last, because every handler calls into m_controller.
    connectControls();
}

frmMain::~frmMain()
{
    // Dropping the subscription first stops readings from reaching m_trendRows while the
    // controller is torn down.
    m_readingTaken.reset();
    m_controller.reset(); // unloads while the timers and controls still exist
}

QString frmMain::caption()
{
    return QCoreApplication::translate("frmMain", "TQM7205 调试软件 ") + kMakerUrl
           + QLatin1Char(' ') + kVersionText;
}

bool frmMain::AllowMonitor() const
{
    return m_controller->state().AllowMonitor;
}

ConsoleFields &frmMain::fields()
{
    return *m_fields;
}

Monitor &frmMain::monitor()
{
    return *m_monitor;
}

MessageBox &frmMain::messages()
{
    return *m_messages;
}

void frmMain::setControlEnabled(PanelControl control, bool enabled)
{
    // A control with no name in the map looks up an empty name; a control that is not found is
    // skipped.
    static const QHash<PanelControl, QString> names = {
        {PanelControl::ComboPort, QStringLiteral("ComboPort")},
        {PanelControl::cmdOpenPort, QStringLiteral("cmdOpenPort")},
        {PanelControl::cmdClosePort, QStringLiteral("cmdClosePort")},
        {PanelControl::Command1, QStringLiteral("Command1")},
    };
    if (QWidget *widget = findChild<QWidget *>(names.value(control)))
        widget->setEnabled(enabled);
}

void frmMain::showReadingInterval(int position)
{
    findChild<QComboBox *>(QString::fromLatin1(kReadingIntervalList))->setCurrentIndex(position);
}

// The caption is translated here because QT_TRANSLATE_NOOP only marks it. The list is locked while
// reading, and each start restarts the trend's rows at the running reading's interval.
void frmMain::showReadingRunning(bool running)
{
    findChild<QPushButton *>(QString::fromLatin1(kReadingButton))
        ->setText(QCoreApplication::translate("frmMain",
                                              running ? kReadingStopCaption : kReadingStartCaption));
    findChild<QComboBox *>(QString::fromLatin1(kReadingIntervalList))->setEnabled(!running);
    if (running)
        m_trendRows->restart(m_controller->reading()->IntervalMs());
}

// The first click moves the rows into the new window; m_trendRows still points at them, so
// readings keep arriving. Later clicks only bring that window forward.
void frmMain::trendClicked()
{
    if (!m_trend) {
        m_trend = std::make_unique<trend::TrendWindow>(std::move(m_trendRowsOwned),
                                                       trend::TrendSettings{});
        m_trend->setWindowTitle(QCoreApplication::translate("frmMain", "连续读取 - 曲线"));
        m_trend->setWindowIcon(windowIcon());
    }
    m_trend->show();
    m_trend->raise();
    m_trend->activateWindow();
}

void frmMain::showRecording(bool recording)
{
    findChild<QPushButton *>(QString::fromLatin1(kRecordButton))->setChecked(recording);
}

// The button is checkable and flips itself on each click, so after asking for a path its state is
// set again from the controller.
void frmMain::recordClicked()
{
    if (m_controller->IsRecording()) {
        m_controller->StopRecordClicked();
        return;
    }
    const QString path = m_askRecordPath(*this);
    if (!path.isEmpty())
        m_controller->RecordClicked(path);
    showRecording(m_controller->IsRecording()); // a cancel or a refusal leaves it up
}

void frmMain::connectControls()
{
    // Each button is found by its object name, as place gave it.
    const auto onClick = [this](const QString &name, auto handler) {
        connect(findChild<QPushButton *>(name), &QPushButton::clicked, this, handler);
    };
    // Each catalogue button runs its own command, captured by value.
    for (const CatalogueButton &entry : catalogueButtons()) {
        onClick(QString::fromLatin1(entry.name),
                [this, command = entry.command] { m_controller->CommandClicked(command); });
    }
    onClick(QStringLiteral("cmdOpenPort"), [this] { m_controller->OpenPortClicked(); });
    onClick(QStringLiteral("cmdClosePort"), [this] { m_controller->ClosePortClicked(); });
    onClick(QStringLiteral("Command23"), [this] { m_controller->ClearMonitorClicked(); });
    onClick(QStringLiteral("Command1"), [this] { m_controller->StartScanClicked(); });

    auto *interval = findChild<QComboBox *>(QString::fromLatin1(kReadingIntervalList));
    // activated fires only on the user's choice, not on setCurrentIndex, so showReadingInterval
    // does not feed back into ReadingIntervalChosen.
    connect(interval, &QComboBox::activated, this, [this](int position) {
        m_controller->ReadingIntervalChosen(position);
    });
    // The reading starts at whichever interval the list shows when the button is clicked.
    onClick(QString::fromLatin1(kReadingButton),
            [this, interval] { m_controller->ReadingClicked(interval->currentIndex()); });
    onClick(QString::fromLatin1(kRecordButton), [this] { recordClicked(); });
    onClick(QString::fromLatin1(kTrendButton), [this] { trendClicked(); });

    // The guard on bt also runs when its text changes and when it loses the focus.
    QComboBox *bt = m_fields->list(ListField::bt);
    connect(bt, &QComboBox::currentTextChanged, this, [this] { m_controller->BaudListEdited(); });
    // Focus loss is caught in eventFilter, below.
    bt->installEventFilter(this);
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    // The event is still passed on, so bt loses its focus as usual.
    if (event->type() == QEvent::FocusOut && watched == m_fields->list(ListField::bt))
        m_controller->BaudListEdited();
    return QWidget::eventFilter(watched, event);
}

void frmMain::ensureLoaded()
{
    // m_loaded is set before Load, so a show during Load does not load a second time.
    if (m_loaded)
        return;
    m_loaded = true;
    centreOnScreen(*this);
    m_controller->Load();
    // From here on, each reading taken is added to the trend's rows.
    m_readingTaken = m_controller->reading()->ReadingTaken.subscribe(
        [this](const Reading &reading) { m_trendRows->addReading(reading); });
}

void frmMain::showEvent(QShowEvent *event)
{
    ensureLoaded();
    QWidget::showEvent(event);
}

void frmMain::closeEvent(QCloseEvent *event)
{
    // Unloads on every close; the trend window is closed too, since it is a separate top-level
    // window.
    m_controller->Unload();
    if (m_trend)
        m_trend->close(); // the program ends with its main window
    event->accept();
}

} // namespace tqm
