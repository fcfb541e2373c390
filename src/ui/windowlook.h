// SPDX-License-Identifier: GPL-3.0-or-later
// What the console's windows share in their look: the font and the place on screen.
#pragma once

#include <QFont>

class QWidget;

namespace tqm {

// "宋体" at `points`; where it is not installed, the first of the other families
// listed that is, each of which shows Simplified Chinese.
QFont consoleFont(qreal points, bool bold = false);

// Moves the window, frame included, to the middle of the primary screen's free area.
void centreOnScreen(QWidget &window);

} // namespace tqm
