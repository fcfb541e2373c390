// SPDX-License-Identifier: GPL-3.0-or-later
// Where a trend window's rows come from. The window asks a source for the rows of a
// span each time it draws, and never keeps them: a log that is done is read again
// from its file, the last stretch of a log still being written or of readings still
// coming is held in memory (LiveRows). The window knows nothing of files.
#pragma once

#include "logcsv/logrow.h"
#include "trend/thinning.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tqm::trend {

// A row, and its line in the log's CSV as it stands (without its newline).
using RowTaker = std::function<void(const logcsv::Row &row, const std::string &line)>;
// Told now and then during a pass the share of it done, from 0 to 1; false stops it.
using PassProgress = std::function<bool(double done)>;

class RowSource : public QObject
{
    Q_OBJECT

public:
    // The rows within `span`, of the station shown, in time order. Empty when all
    // were taken, or the pass was stopped; else why not. `progress` may be empty.
    virtual QString forEachRow(TimeSpan span, const RowTaker &take, const PassProgress &progress) = 0;
    // Whether a pass is slow (a long file read from disk): the window then makes it
    // away from its own thread, so that it stays at the user's hand, and such a
    // source's passes must be safe to make from another thread.
    virtual bool passesAreSlow() const { return false; }
    // What the time axis shows when nobody has zoomed.
    virtual TimeSpan homeSpan() const = 0;
    // Whether the home span moves on as rows come (a log still being written, live
    // readings); else it is the whole of the rows.
    virtual bool follows() const = 0;
    // The chart's title for a view of `span`.
    virtual QString title(TimeSpan span) const = 0;
    virtual logcsv::Layout layout() const = 0;
    // The station of the rows, where the layout names one.
    virtual std::optional<int> station() const = 0;
    // What was noted last, also before a window looked.
    QString lastNote() const { return m_lastNote; }

signals:
    void rowsChanged();
    // Something the user should know, for the window's status bar; empty clears it.
    void noted(const QString &note);

protected:
    void note(const QString &text)
    {
        m_lastNote = text;
        emit noted(text);
    }

private:
    QString m_lastNote;
};

// The rows of `span` thinned to `columns` for `channels`: the source is read once.
struct ThinnedRows
{
    std::vector<ChannelTrace> traces;
    std::vector<logcsv::Row> samples; // a row a column, for the readout
    std::optional<TimeSpan> rowsSpan; // of the rows taken; none when there were none
    QString error;                    // why the source could not be read to its end
};
ThinnedRows thinRows(RowSource &source,
                     TimeSpan span,
                     int columns,
                     const std::vector<int> &channels,
                     const PassProgress &progress = {});

} // namespace tqm::trend
