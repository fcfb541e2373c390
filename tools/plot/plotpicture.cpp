// SPDX-License-Identifier: GPL-3.0-or-later
#include "plotpicture.h"

#include <QChart>
#include <QImageWriter>
#include <QPainter>
#include <QSvgGenerator>

namespace tqm::plot {

PlotPicture::PlotPicture(QSize size)
    : m_size(size)
{
    // The scene takes the chart, and both the scene's rectangle and the chart's geometry are set
    // to the picture's size, so rendering maps the chart one to one onto the picture's pixels.
    m_scene.addItem(m_chart.chart());
    m_scene.setSceneRect(0, 0, size.width(), size.height());
    m_chart.chart()->setGeometry(0, 0, size.width(), size.height());
}

QImage PlotPicture::image()
{
    // The chart is laid out first so that its axes and series fit the size. Format_RGB32 has no
    // transparency, so the image is filled white before painting.
    m_chart.layOut();
    QImage image(m_size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    render(painter);
    // The painter is ended before the image is returned, so every stroke is finished in it.
    painter.end();
    return image;
}

QString PlotPicture::writePng(QIODevice &device)
{
    const QImage picture = image();
    QImageWriter writer(&device, "png");
    // On failure the writer's own error text is returned; an empty string means the PNG was
    // written.
    if (!writer.write(picture))
        return writer.errorString();
    return {};
}

QString PlotPicture::writeSvg(QIODevice &device, const QString &title)
{
    m_chart.layOut();
    QSvgGenerator generator;
    generator.setOutputDevice(&device);
    generator.setSize(m_size);
    // The view box matches the size, so SVG units are the same pixels the PNG would have.
    generator.setViewBox(QRect(QPoint(), m_size));
    generator.setTitle(title);
    generator.setDescription(QStringLiteral("Temperatures of a TQM7205 log, by tqm7205-plot"));
    QPainter painter;
    if (!painter.begin(&generator))
        return device.errorString();
    render(painter);
    if (!painter.end())
        return device.errorString();
    return {};
}

void PlotPicture::render(QPainter &painter)
{
    // Source and target are the same rectangle, so the scene is drawn unscaled.
    const QRectF whole{QPointF(), QSizeF(m_size)};
    m_scene.render(&painter, whole, whole);
}

} // namespace tqm::plot
