// SPDX-License-Identifier: GPL-3.0-or-later
// The picture of a trend: its chart on a scene of its own (no window), rendered as
// PNG or SVG into a file that is written whole or not at all.
#pragma once

#include "trend/trendchart.h"

#include <QGraphicsScene>
#include <QImage>
#include <QSize>

#include <optional>

class QIODevice;
class QPainter;
class QSaveFile;

namespace tqm::trend {

enum class PictureFormat { Png, Svg };

// PNG or SVG, by the ending of the picture's name.
std::optional<PictureFormat> pictureFormatOf(const QString &path);

class TrendPicture
{
public:
    explicit TrendPicture(QSize size);
    TrendPicture(const TrendPicture &) = delete;
    TrendPicture &operator=(const TrendPicture &) = delete;

    TrendChart &chart() { return m_chart; }
    QImage image();
    // Writes the picture into `file`, opened for writing, and commits it; on failure
    // the file is cancelled, so that an older file of that name stays as it was.
    // Empty when written; else why not.
    QString write(QSaveFile &file, PictureFormat format, const QString &title);

private:
    QString writePng(QIODevice &device);
    QString writeSvg(QIODevice &device, const QString &title);
    void render(QPainter &painter);

    QSize m_size;
    QGraphicsScene m_scene; // owns the chart
    TrendChart m_chart;
};

} // namespace tqm::trend
