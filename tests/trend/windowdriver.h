// SPDX-License-Identifier: GPL-3.0-or-later
// A trend window driven as a user would, on the offscreen platform: the pointer over
// a reading, a rectangle dragged, the wheel, a click on the legend; and its pixels
// looked at where the chart says it drew.
#pragma once

#include "pixels.h"

#include "trend/trendview.h"
#include "trend/trendwindow.h"

#include <QApplication>
#include <QChart>
#include <QGraphicsTextItem>
#include <QImage>
#include <QTest>
#include <QWheelEvent>

namespace tqm::trend::test {

class WindowDriver
{
public:
    explicit WindowDriver(TrendWindow &window)
        : m_window(window)
    {}

    TrendChart &chart() { return m_window.chart(); }
    QWidget *viewport() { return m_window.view()->viewport(); }

    // The viewport's point at which the chart draws `celsius` at `timeMs`.
    QPoint pointOf(std::int64_t timeMs, double celsius)
    {
        return toView(chart().positionOf(timeMs, celsius));
    }
    QPoint toView(QPointF inChart)
    {
        return m_window.view()->mapFromScene(chart().chart()->mapToScene(inChart));
    }

    QImage grab()
    {
        m_window.settle();
        return m_window.view()->grab().toImage();
    }
    QRect plotRect()
    {
        return QRect(toView(chart().plotArea().topLeft()), toView(chart().plotArea().bottomRight()));
    }

    // A rectangle dragged with the left button over the plot's whole height, from one
    // time to another.
    void dragTimes(std::int64_t fromMs, std::int64_t toMs)
    {
        const QRectF area = chart().plotArea();
        const QPointF from = chart().positionOf(fromMs, 0);
        const QPointF to = chart().positionOf(toMs, 0);
        drag(toView({from.x(), area.top() + 2}), toView({to.x(), area.bottom() - 2}));
    }

    // A rectangle dragged with the left button, as QChartView takes it.
    void drag(QPoint from, QPoint to)
    {
        QTest::mousePress(viewport(), Qt::LeftButton, {}, from);
        QTest::mouseMove(viewport(), (from + to) / 2);
        QTest::mouseMove(viewport(), to);
        QTest::mouseRelease(viewport(), Qt::LeftButton, {}, to);
        m_window.settle();
    }

    void wheel(QPoint at, int notches)
    {
        turnWheel(at, notches);
        m_window.settle();
    }

    // The wheel turned, without waiting for what the window makes of it.
    void turnWheel(QPoint at, int notches)
    {
        QWheelEvent event(at,
                          viewport()->mapToGlobal(at),
                          {},
                          QPoint(0, 120 * notches),
                          Qt::NoButton,
                          {},
                          Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(viewport(), &event);
    }

    // The legend entry of a channel, where a user clicks it; null when not shown.
    QPoint legendEntryOf(int channel)
    {
        for (QGraphicsItem *item : m_window.view()->scene()->items()) {
            auto *text = dynamic_cast<QGraphicsTextItem *>(item);
            if (text && text->isVisible()
                && text->toPlainText() == QStringLiteral("CH%1").arg(channel))
                return m_window.view()->mapFromScene(text->sceneBoundingRect().center());
        }
        return {};
    }

private:
    TrendWindow &m_window;
};

} // namespace tqm::trend::test
