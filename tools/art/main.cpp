// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the console's pictures: the window icon and the 800 x 641 splash.
// tqm7205-art OUTPUT_FOLDER writes icon.png (24 x 24), icon-48.png, icon-256.png,
// icon.svg (the icon drawn at any size) and splash.jpg there; the results are kept
// in src/ui/resources.
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>
#include <QTextStream>

namespace {

// kNavy is used for the name plate and the splash title, kBlue for the icon tile and the subtitle,
// and kSteel and kTerminal for the module's housing and its terminal blocks.
const QColor kNavy(16, 42, 84);
const QColor kBlue(0, 92, 191);
const QColor kSteel(214, 220, 228);
const QColor kTerminal(46, 125, 50);

// The families are tried in turn. The first two carry the Chinese glyphs the splash's subtitle
// needs. The size is set in pixels, so text keeps the same size against the image whatever the
// screen.
QFont font(int pixels, bool bold = false)
{
    QFont f;
    f.setFamilies({"WenQuanYi Micro Hei", "Noto Sans CJK SC", "DejaVu Sans"});
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// A DIN-rail module seen from the front: housing, two rows of five terminals,
// status LEDs and a name plate.
void drawModule(QPainter &p, const QRectF &body, qreal scale)
{
    p.setPen(QPen(QColor(90, 98, 110), 2 * scale));
    p.setBrush(kSteel);
    p.drawRoundedRect(body, 10 * scale, 10 * scale);
    // Six terminal widths span the body. Terminal i starts at 0.5 + i widths and is 0.8 wide, so
    // the fifth ends at 5.3 widths. For the splash's 320-pixel body a width is about 53.3 pixels.
    const qreal terminalWidth = body.width() / 6.0;
    for (int row = 0; row < 2; ++row) {
        // Both rows are 40 units tall. The top row starts 14 below the top edge, and the bottom
        // row ends 14 above the bottom edge, since 54 - 40 = 14.
        const qreal y = row == 0 ? body.top() + 14 * scale : body.bottom() - 54 * scale;
        for (int i = 0; i < 5; ++i) {
            const QRectF terminal(body.left() + terminalWidth * (0.5 + i),
                                  y,
                                  terminalWidth * 0.8,
                                  40 * scale);
            p.setBrush(kTerminal);
            p.setPen(QPen(QColor(27, 94, 32), 1.5 * scale));
            p.drawRect(terminal);
            p.setBrush(QColor(200, 200, 200));
            p.drawEllipse(terminal.center(), 8 * scale, 8 * scale);
        }
    }
    // The plate is 24 units in from each side and 92 units tall, centred on the body's middle
    // height.
    const QRectF plate(body.left() + 24 * scale,
                       body.center().y() - 46 * scale,
                       body.width() - 48 * scale,
                       92 * scale);
    p.setPen(Qt::NoPen);
    p.setBrush(kNavy);
    p.drawRoundedRect(plate, 6 * scale, 6 * scale);
    p.setPen(Qt::white);
    p.setFont(font(int(30 * scale), true));
    // The 92 units split into two bands. The name takes plate.top + 6 to plate.bottom - 40, which
    // is 46 tall, and the sensor line takes 46 to 86 below the top.
    p.drawText(plate.adjusted(0, 6 * scale, 0, -40 * scale), Qt::AlignCenter, "TQM7205");
    p.setFont(font(int(16 * scale)));
    p.drawText(plate.adjusted(0, 46 * scale, 0, -6 * scale), Qt::AlignCenter, "10 × PT100 / PT1000");
    const QColor leds[] = {QColor(67, 160, 71), QColor(255, 179, 0), QColor(67, 160, 71)};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(leds[i]);
        p.setPen(Qt::NoPen);
        // The three LEDs sit 16 units above the plate, at 16, 38 and 60 units in from its right
        // edge.
        p.drawEllipse(QPointF(plate.right() - (16 + 22 * i) * scale, plate.top() - 16 * scale),
                      6 * scale,
                      6 * scale);
    }
}

QImage splash()
{
    // RGB32 has no alpha. The gradient fills every pixel, and JPEG keeps no transparency anyway.
    QImage image(800, 641, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, image.height());
    sky.setColorAt(0, QColor(232, 240, 250));
    sky.setColorAt(1, QColor(176, 200, 228));
    p.fillRect(image.rect(), sky);

    // A thin wave: a temperature trend behind the module.
    QPainterPath trend(QPointF(0, 470));
    // There is a point every 20 pixels from 0 to 800 inclusive. The -0.08x term makes the line
    // climb to the right: at x = 800, y is about 470 - 20.4 - 64 ≈ 386.
    for (int x = 0; x <= 800; x += 20)
        trend.lineTo(x, 470 - 40 * std::sin(x / 90.0) - x * 0.08);
    // Alpha 90 of kBlue's colour keeps the wave faint behind the text and the module.
    p.setPen(QPen(QColor(0, 92, 191, 90), 4));
    p.setBrush(Qt::NoBrush);
    p.drawPath(trend);

    p.setPen(kNavy);
    p.setFont(font(64, true));
    p.drawText(QRectF(40, 40, 720, 80), Qt::AlignLeft | Qt::AlignVCenter, "TQM7205");
    p.setPen(kBlue);
    p.setFont(font(30));
    p.drawText(QRectF(44, 120, 720, 44), Qt::AlignLeft | Qt::AlignVCenter, "温度变送模块 调试软件");
    p.setPen(QColor(60, 70, 90));
    p.setFont(font(18));
    p.drawText(QRectF(44, 168, 720, 30),
               Qt::AlignLeft | Qt::AlignVCenter,
               "十路 PT100 / PT1000 · Modbus RTU");

    // The module fills 420 to 740 across and 220 to 580 down. Scale 1 makes drawModule's units
    // pixels.
    drawModule(p, QRectF(420, 220, 320, 360), 1.0);
    return image;
}

// A thermometer on a blue tile, on a grid of 24 units of `s` pixels each.
void drawIcon(QPainter &p, qreal s)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    // A 23-unit tile inset by half a unit leaves a half-unit margin on each side of the 24-unit
    // grid.
    p.drawRoundedRect(QRectF(0.5 * s, 0.5 * s, 23 * s, 23 * s), 4 * s, 4 * s);
    p.setBrush(Qt::white);
    // The tube runs from 9.5 to 14.5, centred on x = 12 like the bulb. The red column and red bulb
    // are drawn over the white ones, smaller, so a white rim stays.
    p.drawRoundedRect(QRectF(9.5 * s, 3 * s, 5 * s, 13 * s), 2.5 * s, 2.5 * s);
    p.drawEllipse(QPointF(12 * s, 17.5 * s), 4 * s, 4 * s);
    p.setBrush(QColor(229, 57, 53));
    p.drawRect(QRectF(11 * s, 8 * s, 2 * s, 9 * s));
    p.drawEllipse(QPointF(12 * s, 17.5 * s), 2.6 * s, 2.6 * s);
}

QImage icon(int size)
{
    // Filled transparent first, so the tile's rounded corners stay see-through in the PNG.
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // Scale 1, 2 and about 10.67 for the 24, 48 and 256 pixel icons.
    drawIcon(p, size / 24.0);
    return image;
}

bool saveScalableIcon(const QString &path)
{
    QSvgGenerator svg;
    svg.setFileName(path);
    // Size and view box are both 24, so drawIcon's grid at scale 1 maps one unit to one user unit,
    // and viewers scale the vector freely.
    svg.setSize(QSize(24, 24));
    svg.setViewBox(QRect(0, 0, 24, 24));
    svg.setTitle(QStringLiteral("TQM7205 Console"));
    svg.setDescription(QStringLiteral("A thermometer on a blue tile"));
    QPainter p;
    // begin fails when the generator cannot open its file. end's result tells whether the SVG was
    // finished.
    if (!p.begin(&svg))
        return false;
    drawIcon(p, 1.0);
    return p.end();
}

} // namespace

int main(int argc, char **argv)
{
    // Made before any drawing, since fonts and text painting need an application object.
    QApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: tqm7205-art OUTPUT_FOLDER\n";
        // Exit 2 is for usage, 1 for a file not written, and 0 for all written.
        return 2;
    }
    // The folder is not created here. A missing one makes the first save fail.
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // && stops at the first save that fails, so later files are not written. PNG is chosen by
    // suffix; the JPEG gets its format and quality 90 explicitly.
    const bool written = icon(24).save(out.filePath("icon.png"))
                         && icon(48).save(out.filePath("icon-48.png"))
                         && icon(256).save(out.filePath("icon-256.png"))
                         && saveScalableIcon(out.filePath("icon.svg"))
                         && splash().save(out.filePath("splash.jpg"), "JPG", 90);
    return written ? 0 : 1;
}
