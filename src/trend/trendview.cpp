// SPDX-License-Identifier: GPL-3.0-or-later
#include "trend/trendview.h"

#include <QKeyEvent>
#include <QValueAxis>
#include <QWheelEvent>

#include <cmath>

namespace tqm::trend {

namespace {

// A notch of the wheel (120 eighths of a degree) brings the time a fifth closer.
constexpr qreal kZoomPerNotch = 0.8;
constexpr qreal kNotch = 120;
// A key pans a tenth of the plot, or zooms as much as a notch.
constexpr qreal kPanPerKey = 0.1;
// Closer than a second across, the axis has nothing left to show.
constexpr qreal kNarrowestMs = 1000;

} // namespace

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
    if (event->button() == Qt::LeftButton && event->modifiers().testFlag(Qt::ControlModifier)) {
        emit markerClicked(inChart(event->position()));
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
    if (event->button() == Qt::LeftButton && event->modifiers().testFlag(Qt::ControlModifier)) {
        event->accept(); // the marker's click, which started no rectangle
        return;
    }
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

} // namespace tqm::trend
