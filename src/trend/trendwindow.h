// SPDX-License-Identifier: GPL-3.0-or-later
// A trend in a window: the chart of the rows a source gives, with the ways to look
// closer of its view (TrendView); Home goes back to the whole of the rows, or to
// following them. A click on a channel's legend entry hides or shows it. The time
// and each shown channel's reading under the pointer stand in the status bar. What is
// in view can be saved as a picture (PNG, SVG) or as the CSV rows it holds.
//
// A view of a stretch is thinned again from the source, so that a closer look shows
// every row the pixels can. A source that follows its rows (a log still being
// written, live readings) moves the view on as rows come; a zoom stops the moving
// until Home.
#pragma once

#include "trend/markerfigures.h"
#include "trend/rowsource.h"
#include "trend/trendchart.h"
#include "trend/viewpass.h"

#include <QMainWindow>
#include <QSize>
#include <QTimeZone>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

class QDockWidget;
class QFileDialog;
class QPlainTextEdit;
class QLabel;
class QToolBar;
class QLineEdit;
class QProgressBar;

namespace tqm::trend {

class TrendView;

struct TrendSettings
{
    std::vector<int> channels{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}; // 1 to 10, ascending
    QSize pictureSize{1200, 700};                             // of a picture saved from the window
    QTimeZone zone = QTimeZone::systemTimeZone();
    std::vector<LimitLine> limits; // drawn across the chart and its pictures
    CelsiusBounds celsius;         // the ends of the °C axis fixed at the start
};

class TrendWindow : public QMainWindow
{
    Q_OBJECT

public:
    TrendWindow(std::unique_ptr<RowSource> source,
                const TrendSettings &settings,
                QWidget *parent = nullptr);
    ~TrendWindow() override;

    RowSource &source() { return *m_source; }
    TrendChart &chart() { return m_chart; }
    TrendView *view() const { return m_view; }
    // Draws at once what a change of view left to draw, and waits for its rows.
    void settle();
    // Whether the rows of a view are being read (away from the window's thread), and
    // how far, in percent; -1 when not.
    bool isReading() const;
    int readingProgress() const;
    // Back to the whole of the rows, or to following them.
    void home();
    bool isFollowing() const { return m_following; }
    // The time and the readings under the pointer, as the status bar shows them.
    QString readout() const;
    QString note() const;
    // The ends of the °C axis as typed in the tool bar: a number fixes an end, an
    // empty field leaves it to the fit. Empty when taken; else why not.
    QString setCelsiusBounds(const QString &low, const QString &high);
    // The °C axis fitted to the shown channels' readings in view.
    void fitCelsius();
    // Markers A and B on the rows nearest two points of the chart (a click with Ctrl
    // held), in turn; a third click moves A again. Empty when placed; else why not.
    QString placeMarker(QPointF inChart);
    void clearMarkers();
    // What the two markers say, of the shown channels; none until both are placed.
    const std::optional<MarkerFigures> &markerFigures() const { return m_figures; }
    // The figures as a table, copied to the clipboard.
    void copyMarkerFigures();
    void showNote(const QString &note);
    // Empty when written; else why not.
    QString savePicture(const QString &path);
    QString saveRowsInView(const QString &path);
    // The dialog of Save picture…, not yet shown; it saves the picture when accepted.
    QFileDialog *pictureDialog();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildActions();
    void buildCelsiusFields(QToolBar *tools);
    void celsiusFieldsEdited();
    void buildMarkerPanel();
    void updateMarkerFigures();
    void redraw(TimeSpan span);
    void showRows(const ThinnedRows &thinned);
    void drawView();
    void viewChanged();
    void connectLegend();
    void toggleChannel(int channel);
    void showReadingsAt(QPointF inChart);
    void rowsChanged();
    std::vector<int> shownChannels() const;
    void askToSavePicture();
    void askToSaveRows();

    std::unique_ptr<RowSource> m_source;
    TrendSettings m_settings;
    TrendChart m_chart;
    TrendView *m_view;
    QLabel *m_readout;
    QLabel *m_note;
    QProgressBar *m_progress;
    QPlainTextEdit *m_markerText = nullptr;
    QDockWidget *m_markerPanel = nullptr;
    std::vector<logcsv::Row> m_markers; // A, then B
    std::optional<MarkerFigures> m_figures;
    QLineEdit *m_celsiusLow = nullptr;
    QLineEdit *m_celsiusHigh = nullptr;
    ViewPass m_pass;
    QTimer m_redraw;
    bool m_drawing = false;
    bool m_following = false;
    bool m_shownOnce = false;
    bool m_hasView = false; // the time axis shows what a view asked for
    int m_thinnedWidth = 0;
    std::optional<QPointF> m_pointer;
};

} // namespace tqm::trend
