// SPDX-License-Identifier: GPL-3.0-or-later
#include "trend/viewpass.h"

#include <QtConcurrent>

namespace tqm::trend {

// Both signals are connected once here, so the watcher keeps reporting to this object for every
// pass that start() hands it.
ViewPass::ViewPass(RowSource &source)
    : m_source(source)
{
    connect(&m_watcher,
            &QFutureWatcher<ThinnedRows>::progressValueChanged,
            this,
            &ViewPass::progressed);
    connect(&m_watcher, &QFutureWatcher<ThinnedRows>::finished, this, &ViewPass::deliver);
}

ViewPass::~ViewPass()
{
    stop();
}

// Any older pass is stopped first, so its rows can never arrive after the rows of a newer view. A
// quick source emits done() before start() returns, so a slot connected to done() runs inside this
// call.
void ViewPass::start(TimeSpan span, int columns, const std::vector<int> &channels)
{
    stop();
    if (!m_source.passesAreSlow()) {
        emit done(thinRows(m_source, span, columns, channels));
        return;
    }
    m_waiting = true;
    emit progressed(0);
    RowSource *source = &m_source;
    m_watcher.setFuture(
        QtConcurrent::run([source, span, columns, channels](QPromise<ThinnedRows> &promise) {
            promise.setProgressRange(0, 100);
            // The callback gets the share of the pass already done, from 0 to 1: 0.37 gives 37
            // percent. It answers false once stop() has cancelled the promise.
            ThinnedRows rows = thinRows(*source, span, columns, channels, [&promise](double done) {
                promise.setProgressValue(int(done * 100));
                return !promise.isCanceled();
            });
            promise.addResult(std::move(rows));
        }));
}

// When nothing is running on the pool this does nothing. Otherwise it blocks and delivers here;
// the queued finished signal that comes later finds m_waiting cleared and emits nothing.
void ViewPass::finish()
{
    if (!m_waiting)
        return;
    m_watcher.waitForFinished();
    deliver();
}

void ViewPass::stop()
{
    // The pass looks at its promise every few thousand rows: it ends within moments.
    m_waiting = false;
    m_watcher.cancel();
    m_watcher.waitForFinished();
}

void ViewPass::deliver()
{
    // A cancelled pass, or one that ended with no result, emits nothing, and m_waiting is cleared
    // before the emit so each pass emits done() at most once.
    if (!m_waiting || m_watcher.isCanceled() || m_watcher.future().resultCount() == 0)
        return;
    m_waiting = false;
    emit done(m_watcher.result());
}

} // namespace tqm::trend
