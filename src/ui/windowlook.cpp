// SPDX-License-Identifier: GPL-3.0-or-later
#include "windowlook.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tqm {

QFont consoleFont(qreal points, bool bold)
{
    QFont font;
    // Qt tries the families in the order given, and the size and weight below apply to whichever
    // one it uses.
    font.setFamilies({QStringLiteral("宋体"),
                      QStringLiteral("SimSun"),
                      QStringLiteral("NSimSun"),
                      QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Source Han Sans SC"),
                      QStringLiteral("Microsoft YaHei")});
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

void centreOnScreen(QWidget &window)
{
    // primaryScreen() can be null when no screen is attached, and the window then stays where it
    // is. Using frameGeometry centres the title bar and borders as well as the client area.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
}

} // namespace tqm
