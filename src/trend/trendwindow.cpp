// SPDX-License-Identifier: GPL-3.0-or-later
#include "trend/trendwindow.h"

#include "trend/timeaxis.h"
#include "trend/trendpicture.h"
#include "trend/trendview.h"
#include "trend/wholefile.h"

#include "protocol/valuerules.h"

#include <QAction>
#include <QCategoryAxis>
#include <QClipboard>
#include <QDockWidget>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLegendMarker>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSaveFile>
#include <QStatusBar>
#include <QToolBar>

#include <cmath>

namespace tqm::trend {

namespace {

// A change of view is drawn once the wheel or the window's edge has come to rest.
constexpr int kRedrawAfterMs = 60;
// The readout takes the reading drawn within a few pixels of the pointer.
constexpr int kReadoutPixels = 3;
// Caps the progress bar so the readout, which takes the status bar's stretch, keeps most of the
// room.
constexpr int kProgressWidth = 160;
constexpr int kCelsiusFieldWidth = 60;
// A tab stop in pixels, so that the tab-separated columns of the marker table line up in the
// panel.
constexpr int kMarkerColumnWidth = 90;

// One decimal, rounded by QString::number: 21.46f becomes "21.5 °C".
QString degreesText(float celsius)
{
    return QString::number(celsius, 'f', 1) + QStringLiteral(" °C");
}

} // namespace

// m_pass is built from *m_source after m_source has taken the moved pointer, and m_view from
// m_chart's chart; C++ initializes members in their declaration order, so both rely on m_source
// and m_chart being declared before them.
TrendWindow::TrendWindow(std::unique_ptr<RowSource> source,
                         const TrendSettings &settings,
                         QWidget *parent)
    : QMainWindow(parent)
    , m_source(std::move(source))
    , m_settings(settings)
    , m_view(new TrendView(m_chart.chart()))
    , m_readout(new QLabel)
    , m_note(new QLabel)
    , m_progress(new QProgressBar)
    , m_pass(*m_source)
{
    setCentralWidget(m_view);
    statusBar()->addWidget(m_readout, 1);
    statusBar()->addPermanentWidget(m_note);
    statusBar()->addPermanentWidget(m_progress);
    m_progress->setRange(0, 100);
    m_progress->setFormat(tr("reading %p%"));
    m_progress->setMaximumWidth(kProgressWidth);
    m_progress->hide();
    m_readout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Limits and bounds are set before any view is drawn, so the first fit of the °C axis already
    // takes them in.
    m_chart.setLimits(m_settings.limits);
    m_chart.setCelsiusBounds(m_settings.celsius);
    buildActions();
    buildMarkerPanel();

    // Each start() restarts the 60 ms count, so a burst of wheel notches or resize steps ends in a
    // single drawView.
    m_redraw.setSingleShot(true);
    m_redraw.setInterval(kRedrawAfterMs);
    connect(&m_redraw, &QTimer::timeout, this, &TrendWindow::drawView);
    // Every change of the time axis's range, whether from a rubber band, the wheel, a pan or the
    // keys, goes to viewChanged; the window's own changes are filtered there by m_drawing.
    connect(m_chart.timeAxis(), &QValueAxis::rangeChanged, this, &TrendWindow::viewChanged);
    // A new plot width means new thinning, but only a change of more than one pixel from the width
    // last thinned for counts, and none made while the window itself is drawing.
    connect(m_chart.chart(), &QChart::plotAreaChanged, this, [this](const QRectF &area) {
        if (!m_drawing && std::abs(int(area.width()) - m_thinnedWidth) > 1)
            m_redraw.start();
    });
    connect(m_view, &TrendView::pointerMoved, this, &TrendWindow::showReadingsAt);
    connect(m_view, &TrendView::markerClicked, this, [this](QPointF inChart) {
        if (const QString why = placeMarker(inChart); !why.isEmpty())
            showNote(why);
    });
    connect(m_source.get(), &RowSource::rowsChanged, this, &TrendWindow::rowsChanged);
    connect(m_source.get(), &RowSource::noted, this, &TrendWindow::showNote);
    connect(&m_pass, &ViewPass::progressed, m_progress, &QProgressBar::setValue);
    connect(&m_pass, &ViewPass::done, this, &TrendWindow::showRows);

    // A following source starts in follow mode; a user's zoom or pan turns it off in viewChanged.
    m_following = m_source->follows();
    showNote(m_source->lastNote());
    // The first view is drawn once the window is shown and laid out: thinned to the
    // plot's real width.
}

TrendWindow::~TrendWindow() = default;

void TrendWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The constructor draws nothing, and drawView returns while the window is hidden, so the first
    // view waits for this first show, when the plot has its real size.
    if (!m_shownOnce) {
        m_shownOnce = true;
        m_redraw.start();
    }
}

void TrendWindow::buildActions()
{
    const bool follows = m_source->follows();
    QToolBar *tools = addToolBar(tr("View"));
    tools->setMovable(false);
    // Home either follows the newest rows or shows the whole log, depending on the source; the
    // action is the same, home().
    QAction *home = tools->addAction(follows ? tr("Follow") : tr("Whole log"));
    home->setShortcut(Qt::Key_Home);
    home->setToolTip(follows ? tr("Show the newest rows as they come (Home)")
                             : tr("Show the whole log again (Home)"));
    connect(home, &QAction::triggered, this, &TrendWindow::home);
    QAction *picture = tools->addAction(tr("Save picture…"));
    picture->setShortcut(QKeySequence::Save);
    picture->setToolTip(tr("Save what is in view as PNG or SVG"));
    connect(picture, &QAction::triggered, this, &TrendWindow::askToSavePicture);
    QAction *rows = tools->addAction(tr("Save rows…"));
    rows->setToolTip(tr("Save the rows in view as a CSV log"));
    connect(rows, &QAction::triggered, this, &TrendWindow::askToSaveRows);
    tools->addSeparator();
    QAction *fit = tools->addAction(tr("Fit °C"));
    fit->setShortcut(Qt::Key_F);
    fit->setToolTip(tr("Fit the °C axis to the shown channels' readings in view (F)"));
    connect(fit, &QAction::triggered, this, &TrendWindow::fitCelsius);
    buildCelsiusFields(tools);
    tools->addSeparator();
    QAction *copy = tools->addAction(tr("Copy markers"));
    copy->setToolTip(tr("Copy the figures between markers A and B as a table (Ctrl+click "
                        "places a marker)"));
    connect(copy, &QAction::triggered, this, &TrendWindow::copyMarkerFigures);
    QAction *clear = tools->addAction(tr("Clear markers"));
    clear->setShortcut(Qt::Key_Escape);
    connect(clear, &QAction::triggered, this, &TrendWindow::clearMarkers);
}

void TrendWindow::buildMarkerPanel()
{
    m_markerText = new QPlainTextEdit;
    m_markerText->setReadOnly(true);
    m_markerText->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_markerText->setTabStopDistance(kMarkerColumnWidth);
    m_markerPanel = new QDockWidget(tr("Markers"), this);
    m_markerPanel->setWidget(m_markerText);
    m_markerPanel->setFeatures(QDockWidget::DockWidgetClosable);
    addDockWidget(Qt::BottomDockWidgetArea, m_markerPanel);
    m_markerPanel->hide();
}

// The tolerance is three pixels' worth of time: a view of 600000 ms across 600 pixels is 1000 ms a
// pixel, so a row within 3000 ms of the pointer is taken.
QString TrendWindow::placeMarker(QPointF inChart)
{
    if (!m_chart.plotArea().contains(inChart))
        return tr("a marker goes on the plot");
    const TimeSpan range = m_chart.timeRange();
    const std::int64_t msPerPixel = (range.lastMs - range.firstMs) / m_chart.plotWidth();
    const std::int64_t pointerMs = std::llround(m_chart.valueAt(inChart).x());
    const auto row = m_chart.rowNear(pointerMs, kReadoutPixels * msPerPixel);
    if (!row)
        return tr("no row near the pointer for a marker");
    // Markers come in pairs: with A and B placed, a click starts a new A and drops the old B.
    if (m_markers.size() == 2)
        m_markers.clear(); // a third click begins a new pair
    m_markers.push_back(*row);
    updateMarkerFigures();
    return {};
}

void TrendWindow::clearMarkers()
{
    m_markers.clear();
    updateMarkerFigures();
}

// Rebuilds all that depends on the markers: their lines on the chart, the figures (only with two
// markers) and the panel's text; with no marker the panel is hidden.
void TrendWindow::updateMarkerFigures()
{
    std::vector<std::int64_t> times;
    for (const logcsv::Row &row : m_markers)
        times.push_back(row.timeMs);
    m_chart.setMarkers(times);
    // Reset first, so that copyMarkerFigures finds figures only while a full pair stands.
    m_figures.reset();
    if (m_markers.size() == 2) {
        m_figures = figuresBetween(*m_source, m_markers[0], m_markers[1], shownChannels());
        // An error from reading the source is noted, yet the table is still shown with what
        // figuresBetween returned.
        if (!m_figures->error.isEmpty())
            showNote(m_figures->error);
        m_markerText->setPlainText(figuresTable(*m_figures, m_settings.zone));
    } else if (m_markers.size() == 1) {
        m_markerText->setPlainText(
            tr("A at %1: Ctrl+click again for B").arg(localTimeText(times[0], m_settings.zone)));
    }
    m_markerPanel->setVisible(!m_markers.empty());
}

void TrendWindow::copyMarkerFigures()
{
    if (!m_figures) {
        showNote(tr("place markers A and B first: Ctrl+click on the plot"));
        return;
    }
    QGuiApplication::clipboard()->setText(figuresTable(*m_figures, m_settings.zone));
}

// Two fields, lower and upper end; the placeholder "fit" stands for an empty field, which leaves
// that end fitted. Both report to celsiusFieldsEdited when editing finishes.
void TrendWindow::buildCelsiusFields(QToolBar *tools)
{
    const auto field = [this, tools](const std::optional<double> &bound, const QString &tip) {
        auto *edit = new QLineEdit;
        edit->setPlaceholderText(tr("fit"));
        edit->setToolTip(tip);
        edit->setMaximumWidth(kCelsiusFieldWidth);
        if (bound)
            edit->setText(QString::number(*bound, 'f', 1));
        connect(edit, &QLineEdit::editingFinished, this, &TrendWindow::celsiusFieldsEdited);
        tools->addWidget(edit);
        return edit;
    };
    tools->addWidget(new QLabel(tr(" °C from ")));
    m_celsiusLow = field(m_settings.celsius.low, tr("The °C axis's lower end; empty to fit it"));
    tools->addWidget(new QLabel(tr(" to ")));
    m_celsiusHigh = field(m_settings.celsius.high, tr("The °C axis's upper end; empty to fit it"));
}

void TrendWindow::celsiusFieldsEdited()
{
    if (const QString why = setCelsiusBounds(m_celsiusLow->text(), m_celsiusHigh->text());
        !why.isEmpty())
        showNote(why);
}

// Both texts are parsed and checked before anything changes, so a bad entry leaves the chart and
// the other field as they were. An empty text gives a free end; "20" gives 20.0, "-3.5" gives
// -3.5; a low of 30 with a high of 20 is refused.
QString TrendWindow::setCelsiusBounds(const QString &low, const QString &high)
{
    const auto boundOf = [](const QString &text, bool &ok) -> std::optional<double> {
        ok = true;
        if (text.trimmed().isEmpty())
            return std::nullopt;
        // degreesAsTenths accepts at most one decimal; the tenths become degrees here, so -35
        // tenths is -3.5 °C.
        const auto tenths = rules::degreesAsTenths(text.trimmed().toStdString());
        ok = tenths.has_value();
        return tenths ? std::optional<double>(*tenths / 10.0) : std::nullopt;
    };
    bool lowOk = false;
    bool highOk = false;
    CelsiusBounds bounds{boundOf(low, lowOk), boundOf(high, highOk)};
    if (!lowOk || !highOk)
        return tr("the ends of the °C axis take degrees with one decimal at most, such as 20 "
                  "or -3.5, or nothing to fit");
    if (bounds.low && bounds.high && *bounds.low >= *bounds.high)
        return tr("the °C axis's lower end must be below its upper end");
    // Fields are rewritten only when the texts came from elsewhere than the fields, leaving the
    // user's cursor alone otherwise.
    if (m_celsiusLow->text() != low)
        m_celsiusLow->setText(low);
    if (m_celsiusHigh->text() != high)
        m_celsiusHigh->setText(high);
    m_chart.setCelsiusBounds(bounds);
    showNote({});
    return {};
}

void TrendWindow::fitCelsius()
{
    m_chart.fitCelsius();
}

// Draws the frame of a view at once and starts the pass that thins its rows; the rows arrive later
// in showRows.
void TrendWindow::redraw(TimeSpan span)
{
    m_redraw.stop();
    m_hasView = true;
    // The guard keeps the axis's rangeChanged and the plot area's change, both caused here, from
    // being taken as the user's zoom or a resize.
    m_drawing = true;
    m_chart.setTitle(m_source->title(span));
    m_chart.setTimeAxis(span, m_settings.zone);
    m_drawing = false;
    // What was drawn stays, to the new scale, until the pass brings the view's rows.
    m_thinnedWidth = m_chart.plotWidth();
    m_pass.start(span, m_thinnedWidth, m_settings.channels);
    // The bar shows only while the pass is still running once started.
    m_progress->setVisible(m_pass.isRunning());
}

// Puts the pass's traces and readout rows on the chart, then checks whether their °C labels moved
// the plot's edge.
void TrendWindow::showRows(const ThinnedRows &thinned)
{
    m_progress->hide();
    if (!thinned.error.isEmpty())
        showNote(thinned.error);
    // setTraces fits the °C axis, which can change the plot area; the guard keeps that from asking
    // for a redraw of its own.
    m_drawing = true;
    // Fitted to the view's readings each time: after a zoom, a pan or new rows.
    m_chart.setTraces(thinned.traces, true);
    m_chart.setSamples(thinned.samples);
    m_drawing = false;
    if (std::abs(m_chart.plotWidth() - m_thinnedWidth) > 1)
        m_redraw.start(); // the °C labels took another width: thinned again for it
    // Legend entries may be new after setTraces, so their clicks are connected again.
    connectLegend();
    if (m_pointer)
        showReadingsAt(*m_pointer);
}

void TrendWindow::drawView()
{
    if (!isVisible())
        return; // drawn when shown, at the size it has then
    // Follow mode, or no view drawn yet, takes the source's home span; otherwise the range now on
    // the axis is drawn again at the current width.
    const bool home = m_following || !m_hasView;
    redraw(home ? m_source->homeSpan() : m_chart.timeRange());
}

void TrendWindow::viewChanged()
{
    if (m_drawing)
        return;
    // A user's zoom or pan stops following, with a note on how to resume.
    if (m_following)
        showNote(tr("Following paused: Home follows again"));
    m_following = false;
    m_redraw.start();
}

void TrendWindow::settle()
{
    // A view's rows may move the plot's edge (the °C labels' width), which asks for
    // the view again at the new width: twice settles it.
    for (int round = 0; round < 3 && (m_redraw.isActive() || m_pass.isRunning()); ++round) {
        if (m_redraw.isActive())
            drawView();
        m_pass.finish();
    }
}

bool TrendWindow::isReading() const
{
    return m_pass.isRunning();
}

// -1 while the bar is hidden, else its percentage.
int TrendWindow::readingProgress() const
{
    return m_progress->isVisible() ? m_progress->value() : -1;
}

void TrendWindow::home()
{
    // Following resumes only for a source that follows; its pause note is cleared then.
    m_following = m_source->follows();
    if (m_following)
        showNote({});
    redraw(m_source->homeSpan());
}

void TrendWindow::rowsChanged()
{
    m_redraw.start();
}

void TrendWindow::connectLegend()
{
    for (const int channel : m_settings.channels) {
        QLegendMarker *marker = m_chart.legendMarkerOf(channel);
        if (!marker)
            continue;
        // The entry stays from one view to the next: connected once.
        disconnect(marker, nullptr, this, nullptr);
        connect(marker, &QLegendMarker::clicked, this, [this, channel] { toggleChannel(channel); });
    }
}

// Shows or hides a channel, then refits the °C axis and refreshes the marker figures and the
// readout, which all cover only shown channels.
void TrendWindow::toggleChannel(int channel)
{
    m_chart.setChannelShown(channel, !m_chart.isChannelShown(channel));
    m_chart.fitCelsius(); // to the channels shown now
    if (m_markers.size() == 2)
        updateMarkerFigures(); // of the channels shown now
    if (m_pointer)
        showReadingsAt(*m_pointer);
}

std::vector<int> TrendWindow::shownChannels() const
{
    std::vector<int> shown;
    for (const int channel : m_settings.channels) {
        if (m_chart.isChannelShown(channel))
            shown.push_back(channel);
    }
    return shown;
}

void TrendWindow::showReadingsAt(QPointF inChart)
{
    m_pointer = inChart;
    // Outside the plot the readout is emptied, but the pointer is kept for a later refresh.
    if (!m_chart.plotArea().contains(inChart)) {
        m_readout->clear();
        return;
    }
    // The row nearest the pointer, with its own time: the readings as they were then,
    // not a column's highest or lowest.
    const TimeSpan range = m_chart.timeRange();
    const std::int64_t msPerPixel = (range.lastMs - range.firstMs) / m_chart.plotWidth();
    const std::int64_t pointerMs = std::llround(m_chart.valueAt(inChart).x());
    const auto row = m_chart.rowNear(pointerMs, kReadoutPixels * msPerPixel);
    // The row's own time when one is near; else the pointer's time with a dash for each channel.
    QString text = localTimeText(row ? row->timeMs : pointerMs, m_settings.zone);
    for (const int channel : shownChannels()) {
        QString reading = QStringLiteral("–");
        // Channels count from 1, the row's readings from 0; an empty reading keeps the dash.
        if (row && row->celsius[std::size_t(channel - 1)])
            reading = degreesText(*row->celsius[std::size_t(channel - 1)]);
        text += QStringLiteral("   CH%1 %2").arg(channel).arg(reading);
    }
    m_readout->setText(text);
}

QString TrendWindow::readout() const
{
    return m_readout->text();
}

QString TrendWindow::note() const
{
    return m_note->text();
}

void TrendWindow::showNote(const QString &note)
{
    m_note->setText(note);
}

// Renders the view afresh at the picture's own size, thinned for that picture's plot width rather
// than the window's.
QString TrendWindow::savePicture(const QString &path)
{
    const auto format = pictureFormatOf(path);
    if (!format)
        return tr("a picture's name ends in .png or .svg");
    const std::vector<int> channels = shownChannels();
    if (channels.empty())
        return tr("no channel is shown");
    // The file is opened before the costly thinning, so an unwritable path fails at once.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return tr("cannot write %1: %2").arg(path, file.errorString());
    TrendPicture picture(m_settings.pictureSize);
    const TimeSpan view = m_chart.timeRange();
    // The axis is planned first: its ticks settle the plot width the rows are thinned to.
    picture.chart().setTimeAxis(view, m_settings.zone);
    picture.chart().setLimits(m_settings.limits);
    picture.chart().setCelsiusBounds(m_chart.celsiusBounds());
    const ThinnedRows thinned = thinRows(*m_source, view, picture.chart().plotWidth(), channels);
    if (!thinned.error.isEmpty()) {
        file.cancelWriting();
        return thinned.error;
    }
    // The title names the span the rows actually cover when known, else the view's span.
    const QString title = m_source->title(thinned.rowsSpan.value_or(view));
    picture.chart().setTitle(title);
    picture.chart().setTraces(thinned.traces);
    // On failure write cancels the file itself, so an older picture of that name stays.
    if (const QString why = picture.write(file, *format, title); !why.isEmpty())
        return tr("cannot write %1: %2").arg(path, why);
    return {};
}

// Writes the header and every row of the view's span, as the source's own lines, into a file that
// is committed only when all went well.
QString TrendWindow::saveRowsInView(const QString &path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return tr("cannot write %1: %2").arg(path, file.errorString());
    // Written a megabyte at a time: a view may hold millions of rows.
    constexpr qsizetype kChunk = 1 << 20;
    QByteArray chunk = QByteArray::fromStdString(logcsv::header(m_source->layout()));
    QString writeError;
    long rows = 0;
    const QString readError
        = m_source->forEachRow(m_chart.timeRange(),
                               [&](const logcsv::Row &, const std::string &line) {
                                   chunk.append(line.data(), qsizetype(line.size()));
                                   chunk.append('\n');
                                   ++rows;
                                   // After a write error the rest is still read and counted but no
                                   // longer written.
                                   if (chunk.size() >= kChunk && writeError.isEmpty()) {
                                       writeError = writeAll(file, chunk);
                                       chunk.clear();
                                   }
                               },
                               {});
    if (writeError.isEmpty())
        writeError = writeAll(file, chunk);
    // A read error, no rows or a write error all cancel, so no partial or empty file replaces one
    // of that name; the read error is reported first.
    if (!readError.isEmpty() || rows == 0 || !writeError.isEmpty())
        file.cancelWriting();
    if (!readError.isEmpty())
        return readError;
    if (rows == 0)
        return tr("no rows in view: nothing is written");
    if (writeError.isEmpty())
        writeError = commitWhole(file);
    if (!writeError.isEmpty())
        return tr("cannot write %1: %2").arg(path, writeError);
    return {};
}

// A non-modal dialog that deletes itself once closed; the chosen path goes to savePicture, and any
// failure is shown in a warning.
QFileDialog *TrendWindow::pictureDialog()
{
    auto *dialog = new QFileDialog(this, tr("Save picture"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    const QString png = tr("PNG picture (*.png)");
    const QString svg = tr("SVG picture (*.svg)");
    dialog->setNameFilters({png, svg});
    // A name typed without its ending takes the chosen kind's.
    dialog->setDefaultSuffix(QStringLiteral("png"));
    // Switching the filter switches the ending given to a bare name: SVG gives .svg, anything else
    // .png.
    connect(dialog, &QFileDialog::filterSelected, dialog, [dialog, svg](const QString &filter) {
        dialog->setDefaultSuffix(filter == svg ? QStringLiteral("svg") : QStringLiteral("png"));
    });
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        if (const QString why = savePicture(path); !why.isEmpty())
            QMessageBox::warning(this, tr("Save picture"), why);
    });
    return dialog;
}

void TrendWindow::askToSavePicture()
{
    pictureDialog()->open();
}

void TrendWindow::askToSaveRows()
{
    const QString path = QFileDialog::getSaveFileName(this,
                                                      tr("Save rows in view"),
                                                      QString(),
                                                      tr("CSV log (*.csv)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    if (const QString why = saveRowsInView(path); !why.isEmpty())
        QMessageBox::warning(this, tr("Save rows in view"), why);
}

} // namespace tqm::trend
