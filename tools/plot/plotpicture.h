// SPDX-License-Identifier: GPL-3.0-or-later
// The picture of a log: its chart on a scene of its own (no window), rendered as PNG
// or SVG.
#pragma once

#include "logchart.h"

#include <QGraphicsScene>
#include <QImage>
#include <QSize>

class QIODevice;
class QPainter;

namespace tqm::plot {

class PlotPicture
{
public:
    explicit PlotPicture(QSize size);
    PlotPicture(const PlotPicture &) = delete;
    PlotPicture &operator=(const PlotPicture &) = delete;

    LogChart &chart() { return m_chart; }
    QImage image();
    // Empty when written; else why not.
    QString writePng(QIODevice &device);
    QString writeSvg(QIODevice &device, const QString &title);

private:
    void render(QPainter &painter);

    QSize m_size;
    QGraphicsScene m_scene; // owns the chart
    LogChart m_chart;
};

} // namespace tqm::plot
