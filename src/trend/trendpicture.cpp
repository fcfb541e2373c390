// SPDX-License-Identifier: GPL-3.0-or-later
#include "trend/trendpicture.h"

#include "trend/wholefile.h"

#include <QBuffer>
#include <QChart>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>

namespace tqm::trend {

namespace {

constexpr int kCssDpi = 96;

} // namespace

std::optional<PictureFormat> pictureFormatOf(const QString &path)
{
    const QString name = path.toLower();
    if (name.endsWith(QStringLiteral(".png")))
        return PictureFormat::Png;
    if (name.endsWith(QStringLiteral(".svg")))
        return PictureFormat::Svg;
    return std::nullopt;
}

TrendPicture::TrendPicture(QSize size)
    : m_size(size)
{
    m_scene.addItem(m_chart.chart());
    m_scene.setSceneRect(0, 0, size.width(), size.height());
    m_chart.chart()->setGeometry(0, 0, size.width(), size.height());
}

QImage TrendPicture::image()
{
    m_chart.layOut();
    QImage image(m_size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    render(painter);
    painter.end();
    return image;
}

QString TrendPicture::write(QSaveFile &file, PictureFormat format, const QString &title)
{
    // Made whole in memory first (a few megabytes at most), so that the file's own
    // errors are the only ones left, each with its reason: the encoders' writes say
    // neither that they failed nor why.
    QBuffer picture;
    picture.open(QIODevice::WriteOnly);
    if (const QString why = format == PictureFormat::Svg ? writeSvg(picture, title)
                                                         : writePng(picture);
        !why.isEmpty()) {
        file.cancelWriting();
        return why;
    }
    if (const QString why = writeAll(file, picture.data()); !why.isEmpty()) {
        file.cancelWriting();
        return why;
    }
    return commitWhole(file);
}

QString TrendPicture::writePng(QIODevice &device)
{
    const QImage picture = image();
    QImageWriter writer(&device, "png");
    if (!writer.write(picture))
        return writer.errorString();
    return {};
}

QString TrendPicture::writeSvg(QIODevice &device, const QString &title)
{
    m_chart.layOut();
    QSvgGenerator generator;
    generator.setOutputDevice(&device);
    generator.setSize(m_size);
    // A pixel of the picture is a CSS pixel, a 96th of an inch: the size declared in
    // millimetres is the one a browser or an office suite shows (at the generator's
    // own 72 dpi, 1200 pixels were declared 423 mm wide).
    generator.setResolution(kCssDpi);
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

void TrendPicture::render(QPainter &painter)
{
    const QRectF whole{QPointF(), QSizeF(m_size)};
    m_scene.render(&painter, whole, whole);
}

} // namespace tqm::trend
