// SPDX-License-Identifier: GPL-3.0-or-later
#include "plotwindow.h"

#include "followedlog.h"
#include "plotcommand.h"
#include "timeaxis.h"

#include <QAction>
#include <QApplication>
#include <QCategoryAxis>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLegendMarker>
#include <QMessageBox>
#include <QSaveFile>
#include <QStatusBar>
#include <QToolBar>
#include <QWheelEvent>

#include <cmath>
#include <sstream>

namespace tqm::plot {

namespace {

// A notch of the wheel (120 eighths of a degree) brings the time a fifth closer.
constexpr qreal kZoomPerNotch = 0.8;
constexpr qreal kNotch = 120;
// A key pans a tenth of the plot, or zooms as much as a notch.
constexpr qreal kPanPerKey = 0.1;
// Closer than a second across, the axis has nothing left to show.
constexpr qreal kNarrowestMs = 1000;
// A change of view is drawn once the wheel or the window's edge has come to rest.
constexpr int kRedrawAfterMs = 60;
// The readout takes the reading drawn within a few pixels of the pointer.
constexpr int kReadoutPixels = 3;

QString degreesText(float celsius)
{
    return QString::number(celsius, 'f', 1) + QStringLiteral(" °C");
}

} // namespace

// --- The view --------------------------------------------------------------------------

TrendView::TrendView(QChart *chart, QWidget *parent)
    : QChartView(chart, parent)
{
    setRubberBand(QChartView::RectangleRubberBand);
    setRenderHint(QPainter::Antialiasing);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

QPointF TrendView::inChart(QPointF inView) const
{
    return chart()->mapFromScene(mapToScene(inView.toPoint()));
}

void TrendView::zoomTimeAbout(QPointF at, qreal factor)
{
    auto *axis = qobject_cast<QValueAxis *>(chart()->axes(Qt::Horizontal).value(0));
    if (!axis)
        return;
    const qreal pivot = chart()->mapToValue(inChart(at)).x();
    qreal low = pivot - (pivot - axis->min()) * factor;
    qreal high = pivot + (axis->max() - pivot) * factor;
    if (high - low < kNarrowestMs) {
        const qreal middle = (low + high) / 2;
        low = middle - kNarrowestMs / 2;
        high = middle + kNarrowestMs / 2;
    }
    axis->setRange(low, high);
}

void TrendView::wheelEvent(QWheelEvent *event)
{
    const qreal notches = event->angleDelta().y() / kNotch;
    if (notches == 0) {
        event->ignore();
        return;
    }
    zoomTimeAbout(event->position(), std::pow(kZoomPerNotch, notches));
    event->accept();
}

void TrendView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton) {
        m_panFrom = event->position();
        event->accept();
        return;
    }
    // QChartView asks the item under the pointer without looking whether there is one
    // (a press beside the chart, while the window grows): nothing to zoom there.
    if (!itemAt(event->position().toPoint())) {
        QGraphicsView::mousePressEvent(event);
        return;
    }
    QChartView::mousePressEvent(event);
}

void TrendView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_panFrom) {
        const QPointF moved = event->position() - *m_panFrom;
        chart()->scroll(-moved.x(), moved.y());
        m_panFrom = event->position();
    }
    emit pointerMoved(inChart(event->position()));
    QChartView::mouseMoveEvent(event);
}

void TrendView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton && m_panFrom) {
        m_panFrom.reset();
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void TrendView::keyPressEvent(QKeyEvent *event)
{
    const QRectF area = chart()->plotArea();
    const QPointF middle = mapFromScene(chart()->mapToScene(area.center()));
    switch (event->key()) {
    case Qt::Key_Left:
        chart()->scroll(-area.width() * kPanPerKey, 0);
        break;
    case Qt::Key_Right:
        chart()->scroll(area.width() * kPanPerKey, 0);
        break;
    case Qt::Key_Up:
        chart()->scroll(0, area.height() * kPanPerKey);
        break;
    case Qt::Key_Down:
        chart()->scroll(0, -area.height() * kPanPerKey);
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomTimeAbout(middle, kZoomPerNotch);
        break;
    case Qt::Key_Minus:
        zoomTimeAbout(middle, 1 / kZoomPerNotch);
        break;
    default:
        QChartView::keyPressEvent(event);
        return;
    }
    event->accept();
}

// --- The window ------------------------------------------------------------------------

PlotWindow::PlotWindow(const PlotRequest &request, const QTimeZone &zone, QWidget *parent)
    : QMainWindow(parent)
    , m_request(request)
    , m_zone(zone)
    , m_view(new TrendView(m_chart.chart()))
    , m_readout(new QLabel)
    , m_note(new QLabel)
{
    setWindowTitle(QStringLiteral("%1 – tqm7205-plot").arg(fileNameOf(request.logPath)));
    setCentralWidget(m_view);
    statusBar()->addWidget(m_readout, 1);
    statusBar()->addPermanentWidget(m_note);
    m_readout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    resize(request.size);
    buildActions();

    m_redraw.setSingleShot(true);
    m_redraw.setInterval(kRedrawAfterMs);
    connect(&m_redraw, &QTimer::timeout, this, &PlotWindow::drawView);
    connect(m_chart.timeAxis(), &QValueAxis::rangeChanged, this, &PlotWindow::viewChanged);
    connect(m_chart.chart(), &QChart::plotAreaChanged, this, [this](const QRectF &area) {
        if (!m_drawing && m_source && std::abs(int(area.width()) - m_thinnedWidth) > 1)
            m_redraw.start();
    });
    connect(m_view, &TrendView::pointerMoved, this, &PlotWindow::showReadingsAt);
}

PlotWindow::~PlotWindow() = default;

void PlotWindow::buildActions()
{
    QToolBar *tools = addToolBar(QStringLiteral("View"));
    tools->setMovable(false);
    QAction *home = tools->addAction(m_request.follow ? QStringLiteral("Follow")
                                                      : QStringLiteral("Whole log"));
    home->setShortcut(Qt::Key_Home);
    home->setToolTip(m_request.follow ? QStringLiteral("Show the newest rows as they come (Home)")
                                      : QStringLiteral("Show the whole log again (Home)"));
    connect(home, &QAction::triggered, this, &PlotWindow::home);
    QAction *picture = tools->addAction(QStringLiteral("Save picture…"));
    picture->setShortcut(QKeySequence::Save);
    picture->setToolTip(QStringLiteral("Save what is in view as PNG or SVG"));
    connect(picture, &QAction::triggered, this, &PlotWindow::askToSavePicture);
    QAction *rows = tools->addAction(QStringLiteral("Save rows…"));
    rows->setToolTip(QStringLiteral("Save the rows in view as a CSV log"));
    connect(rows, &QAction::triggered, this, &PlotWindow::askToSaveRows);
}

std::optional<Failure> PlotWindow::open()
{
    if (m_request.follow) {
        auto followed = std::make_unique<FollowedLog>(m_request, m_zone);
        m_followed = followed.get();
        connect(m_followed, &FollowedLog::rowsChanged, this, &PlotWindow::rowsChanged);
        connect(m_followed, &FollowedLog::noted, this, &PlotWindow::showNote);
        m_source = std::move(followed);
    } else {
        m_source = std::make_unique<StaticLog>(m_request, m_zone);
    }
    if (auto failure = m_source->open())
        return failure;
    m_following = m_request.follow;
    redraw(m_source->homeSpan(), true);
    if (!m_request.follow) {
        const auto *log = static_cast<StaticLog *>(m_source.get());
        showNote(QString::fromStdString(log->skippedLinesNote()));
    }
    return std::nullopt;
}

void PlotWindow::redraw(TimeSpan span, bool fitCelsius)
{
    m_redraw.stop();
    m_drawing = true;
    m_chart.setTitle(m_source->title(span));
    const int width = m_chart.plotWidth();
    m_chart.setTimeAxis(span, planTimeAxis(span, std::max(2, width / kPixelsPerTick), m_zone));
    ColumnThinner thinner(span, width, m_request.channels);
    const auto failure = m_source->forEachRow(
        [&thinner](const LogRow &row, const std::string &) { thinner.add(row); });
    if (failure)
        showNote(QString::fromStdString(failure->message));
    m_chart.setTraces(thinner.traces(), fitCelsius);
    connectLegend();
    m_thinnedWidth = m_chart.plotWidth();
    m_drawing = false;
    if (m_pointer)
        showReadingsAt(*m_pointer);
}

void PlotWindow::drawView()
{
    redraw(m_following ? m_source->homeSpan() : m_chart.timeRange(), m_fitCelsius);
}

void PlotWindow::viewChanged()
{
    if (m_drawing)
        return;
    if (m_following)
        showNote(QStringLiteral("Following paused: Home follows again"));
    m_following = false;
    m_fitCelsius = false;
    m_redraw.start();
}

void PlotWindow::settle()
{
    if (m_followed)
        m_followed->readMore();
    if (m_redraw.isActive())
        drawView();
}

void PlotWindow::home()
{
    m_following = m_request.follow;
    m_fitCelsius = true;
    if (m_following)
        showNote({});
    redraw(m_source->homeSpan(), true);
}

void PlotWindow::rowsChanged()
{
    if (m_following)
        m_fitCelsius = true;
    m_redraw.start();
}

void PlotWindow::connectLegend()
{
    for (const int channel : m_request.channels) {
        if (QLegendMarker *marker = m_chart.legendMarkerOf(channel))
            connect(marker, &QLegendMarker::clicked, this, [this, channel] {
                toggleChannel(channel);
            });
    }
}

void PlotWindow::toggleChannel(int channel)
{
    m_chart.setChannelShown(channel, !m_chart.isChannelShown(channel));
    if (m_pointer)
        showReadingsAt(*m_pointer);
}

void PlotWindow::showReadingsAt(QPointF inChart)
{
    m_pointer = inChart;
    if (!m_chart.plotArea().contains(inChart)) {
        m_readout->clear();
        return;
    }
    const TimeSpan range = m_chart.timeRange();
    const std::int64_t msPerPixel = (range.lastMs - range.firstMs) / m_chart.plotWidth();
    const std::int64_t timeMs = std::llround(m_chart.valueAt(inChart).x());
    const auto readings = m_chart.readingsAt(timeMs, kReadoutPixels * msPerPixel);
    QString text = localTimeText(timeMs, m_zone);
    for (const int channel : m_request.channels) {
        if (!m_chart.isChannelShown(channel))
            continue;
        const auto &reading = readings[std::size_t(channel - 1)];
        text += QStringLiteral("   CH%1 %2")
                    .arg(channel)
                    .arg(reading ? degreesText(*reading) : QStringLiteral("–"));
    }
    m_readout->setText(text);
}

QString PlotWindow::readout() const
{
    return m_readout->text();
}

QString PlotWindow::note() const
{
    return m_note->text();
}

void PlotWindow::showNote(const QString &note)
{
    m_note->setText(note);
}

QString PlotWindow::savePicture(const QString &path)
{
    PlotRequest request = m_request;
    request.picturePath = path.toStdString();
    request.follow = false;
    const auto format = pictureFormatOf(request.picturePath);
    if (!format)
        return QStringLiteral("a picture's name ends in .png or .svg");
    request.format = *format;
    const TimeSpan view = m_chart.timeRange();
    request.fromMs = view.firstMs;
    request.toMs = view.lastMs;
    request.station = m_source->station();
    request.channels.clear();
    for (const int channel : m_request.channels) {
        if (m_chart.isChannelShown(channel))
            request.channels.push_back(channel);
    }
    if (request.channels.empty())
        return QStringLiteral("no channel is shown");
    std::ostringstream err;
    if (LogPlotter(request, err, m_zone).run() == int(PlotExit::Plotted))
        return {};
    return QString::fromStdString(err.str()).trimmed();
}

QString PlotWindow::saveRowsInView(const QString &path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    const TimeSpan view = m_chart.timeRange();
    file.write(QByteArray::fromStdString(logcsv::header(m_source->layout())));
    long rows = 0;
    const auto failure = m_source->forEachRow([&](const LogRow &row, const std::string &line) {
        if (!view.contains(row.timeMs))
            return;
        file.write(line.data(), qint64(line.size()));
        file.write("\n", 1);
        ++rows;
    });
    if (failure || rows == 0) {
        file.cancelWriting();
        return failure ? QString::fromStdString(failure->message)
                       : QStringLiteral("no rows in view: nothing is written");
    }
    if (!file.commit())
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return {};
}

void PlotWindow::askToSavePicture()
{
    const QString path
        = QFileDialog::getSaveFileName(this,
                                       QStringLiteral("Save picture"),
                                       QString(),
                                       QStringLiteral("PNG picture (*.png);;SVG picture (*.svg)"));
    if (path.isEmpty())
        return;
    if (const QString why = savePicture(path); !why.isEmpty())
        QMessageBox::warning(this, QStringLiteral("Save picture"), why);
}

void PlotWindow::askToSaveRows()
{
    const QString path = QFileDialog::getSaveFileName(this,
                                                      QStringLiteral("Save rows in view"),
                                                      QString(),
                                                      QStringLiteral("CSV log (*.csv)"));
    if (path.isEmpty())
        return;
    if (const QString why = saveRowsInView(path); !why.isEmpty())
        QMessageBox::warning(this, QStringLiteral("Save rows in view"), why);
}

int runWindow(const PlotRequest &request, std::ostream &err, const QTimeZone &zone)
{
    PlotWindow window(request, zone);
    if (const auto failure = window.open()) {
        err << "tqm7205-plot: " << failure->message << '\n';
        return int(failure->code);
    }
    window.show();
    return QApplication::exec() == 0 ? int(PlotExit::Plotted) : int(PlotExit::Internal);
}

} // namespace tqm::plot
