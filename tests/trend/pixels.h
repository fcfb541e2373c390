// SPDX-License-Identifier: GPL-3.0-or-later
// Looking at a trend's pixels where the chart says it drew.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdlib>

namespace tqm::trend::test {

// Pixels of one colour, give or take antialiasing, in a rectangle of the picture.
inline int pixelsOf(const QImage &image, const QColor &colour, QRect area)
{
    area = area.intersected(image.rect());
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green())
                    + std::abs(pixel.blue() - colour.blue())
                < 40)
                ++count;
        }
    }
    return count;
}

} // namespace tqm::trend::test
