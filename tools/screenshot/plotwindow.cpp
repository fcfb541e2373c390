// SPDX-License-Identifier: GPL-3.0-or-later
// Renders tqm7205-plot's window on a log to a PNG file, as a user sees it with the
// pointer over the chart and one channel hidden:
//   tqm7205-plot-screenshot LOG.csv FILE.png
// Runs on any Qt platform, offscreen included.
#include "plotwindow.h"

#include "trend/trendview.h"

#include <QApplication>
#include <QChart>
#include <QMouseEvent>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: tqm7205-plot-screenshot LOG.csv FILE.png\n");
        return 2;
    }
    tqm::plot::PlotRequest request;
    request.logPath = argv[1];
    request.channels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    request.size = QSize(1200, 700);
    const auto opened = tqm::plot::openWindow(request, QTimeZone::systemTimeZone());
    if (opened.failure) {
        std::fprintf(stderr, "tqm7205-plot-screenshot: %s\n", opened.failure->message.c_str());
        return 1;
    }
    tqm::trend::TrendWindow &window = *opened.window;
    window.show();
    window.settle();
    window.chart().setChannelShown(9, false);
    // The pointer two thirds across the plot, over the readings there.
    const QRectF area = window.chart().plotArea();
    const QPointF inChart(area.left() + area.width() * 2 / 3, area.center().y());
    const QPointF inView = window.view()->mapFromScene(window.chart().chart()->mapToScene(inChart));
    QMouseEvent move(QEvent::MouseMove,
                     inView,
                     window.view()->viewport()->mapToGlobal(inView),
                     Qt::NoButton,
                     Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(window.view()->viewport(), &move);
    QApplication::processEvents();
    if (!window.grab().save(QString::fromLocal8Bit(argv[2]), "png")) {
        std::fprintf(stderr, "tqm7205-plot-screenshot: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
