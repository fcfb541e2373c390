// SPDX-License-Identifier: GPL-3.0-or-later
// The view of a trend's chart, with the ways to look closer: a rectangle dragged with
// the left button zooms to it, the wheel (or + and -) zooms the time about the
// pointer, the middle button (or the arrow keys) pans, the right button zooms out; a
// click with Ctrl held places a marker.
#pragma once

#include <QChartView>

#include <optional>

namespace tqm::trend {

class TrendView : public QChartView
{
    Q_OBJECT

public:
    explicit TrendView(QChart *chart, QWidget *parent = nullptr);

    // Zooms the time axis by `factor` (below 1: closer) about the view's point `at`.
    void zoomTimeAbout(QPointF at, qreal factor);

signals:
    void pointerMoved(QPointF inChart);
    // A click with Ctrl held: a marker there.
    void markerClicked(QPointF inChart);

protected:
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointF inChart(QPointF inView) const;

    std::optional<QPointF> m_panFrom;
};

} // namespace tqm::trend
