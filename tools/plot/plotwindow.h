// SPDX-License-Identifier: GPL-3.0-or-later
// The chart of a log in a window. Qt Charts draws it; the window adds the ways to
// look closer: a rectangle dragged with the left button zooms to it, the wheel zooms
// the time about the pointer, the middle button (or the arrow keys) pans, the right
// button zooms out, Home goes back to the whole log. A click on a channel's legend
// entry hides or shows it. The time and each shown channel's reading under the
// pointer stand in the status bar. What is in view can be saved as a picture (PNG,
// SVG) or as the CSV rows it holds.
//
// A view of a stretch is thinned again from the log, so that a closer look shows
// every row the pixels can. With --follow the window shows the last stretch of a log
// still being written and moves on as rows come; a zoom stops the moving until Home.
#pragma once

#include "logchart.h"
#include "rowsource.h"

#include <QChartView>
#include <QMainWindow>
#include <QTimer>

#include <memory>
#include <optional>
#include <ostream>

class QLabel;

namespace tqm::plot {

class FollowedLog;

class TrendView : public QChartView
{
    Q_OBJECT

public:
    explicit TrendView(QChart *chart, QWidget *parent = nullptr);

    // Zooms the time axis by `factor` (below 1: closer) about the view's point `at`.
    void zoomTimeAbout(QPointF at, qreal factor);

signals:
    void pointerMoved(QPointF inChart);
    void homeAsked();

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

class PlotWindow : public QMainWindow
{
    Q_OBJECT

public:
    PlotWindow(const PlotRequest &request, const QTimeZone &zone, QWidget *parent = nullptr);
    ~PlotWindow() override;

    // Reads the log; says why it cannot be shown.
    std::optional<Failure> open();

    LogChart &chart() { return m_chart; }
    TrendView *view() const { return m_view; }
    // Draws at once what a change of view left to draw.
    void settle();
    // Back to the whole log, or to following it.
    void home();
    bool isFollowing() const { return m_following; }
    // The time and the readings under the pointer, as the status bar shows them.
    QString readout() const;
    QString note() const;
    // Empty when written; else why not.
    QString savePicture(const QString &path);
    QString saveRowsInView(const QString &path);

private:
    void buildActions();
    void redraw(TimeSpan span, bool fitCelsius);
    void drawView();
    void viewChanged();
    void connectLegend();
    void toggleChannel(int channel);
    void showReadingsAt(QPointF inChart);
    void rowsChanged();
    void showNote(const QString &note);
    void askToSavePicture();
    void askToSaveRows();

    PlotRequest m_request;
    QTimeZone m_zone;
    std::unique_ptr<RowSource> m_source;
    FollowedLog *m_followed = nullptr; // m_source, when following
    LogChart m_chart{LogChart::Strokes::Solid};
    TrendView *m_view;
    QLabel *m_readout;
    QLabel *m_note;
    QTimer m_redraw;
    bool m_drawing = false;
    bool m_following = false;
    bool m_fitCelsius = true;
    int m_thinnedWidth = 0;
    std::optional<QPointF> m_pointer;
};

// The window of `request` until it is closed; the exit status.
int runWindow(const PlotRequest &request, std::ostream &err, const QTimeZone &zone);

} // namespace tqm::plot
