// SPDX-License-Identifier: GPL-3.0-or-later
// A pass over a source's rows for a view of the window: thinned at once when the
// source is quick (rows in memory), and on a thread of Qt's pool when it is slow (a
// long file), so that the window stays at the user's hand, showing how far the pass
// has come. A new view stops the pass still running for an older one.
#pragma once

#include "trend/rowsource.h"

#include <QFutureWatcher>
#include <QObject>

#include <vector>

namespace tqm::trend {

class ViewPass : public QObject
{
    Q_OBJECT

public:
    explicit ViewPass(RowSource &source);
    // Stops a pass still running, and waits for its thread to let go of the source.
    ~ViewPass() override;

    // Thins the rows of `span` to `columns` for `channels`; done() brings them.
    void start(TimeSpan span, int columns, const std::vector<int> &channels);
    bool isRunning() const { return m_waiting; }
    // Waits for the pass still running, and brings its rows now.
    void finish();

signals:
    void progressed(int percent);
    void done(const tqm::trend::ThinnedRows &rows);

private:
    void stop();
    void deliver();

    RowSource &m_source;
    QFutureWatcher<ThinnedRows> m_watcher;
    bool m_waiting = false; // for a pass on the pool
};

} // namespace tqm::trend
