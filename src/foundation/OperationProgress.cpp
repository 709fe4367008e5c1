/*
 * Counts the bytes and entries of one operation and passes bounded totals to a callback.
 * progressStep takes the innermost scope of its thread, adds to the shared in-flight counter, then
 * polls on the owner thread or only checks for cancellation on another. entryFinished moves an
 * entry's bytes from in flight to settled, and finish makes the closing call.
 */
#include "OperationProgress.h"
#include "zipraise.h"
#include <limits>

namespace jovzip {

namespace {
thread_local ProgressScope* currentScope = nullptr;
} // namespace

qint64 addCounts(qint64 a, qint64 b)
{
    a = qMax<qint64>(a, 0);
    b = qMax<qint64>(b, 0);
    // With a not negative, the subtraction cannot overflow, while a + b could. If a is 10 below
    // the maximum and b is 20, then 20 > 10 and the maximum is returned.
    return b > std::numeric_limits<qint64>::max() - a ? std::numeric_limits<qint64>::max() : a + b;
}

OperationProgress::OperationProgress(Report report, const std::atomic<bool>* cancelRequest)
    : m_report(std::move(report)), m_cancelRequest(cancelRequest), m_owner(std::this_thread::get_id())
{
}

void OperationProgress::addTotals(qint64 bytes, int entries)
{
    m_state.bytesTotal = addCounts(m_state.bytesTotal, bytes);
    m_state.entriesTotal += entries;
}

void OperationProgress::entryFinished(qint64 expected, qint64 worked)
{
    // Steps leave the in-flight count before they are settled, or current() would count them
    // twice. Expected 100 and worked 130 adds 30 to the total and settles 130; worked 60 settles
    // the full 100.
    m_inFlight.fetch_sub(worked, std::memory_order_relaxed);
    if (worked > expected)
        m_state.bytesTotal = addCounts(m_state.bytesTotal, worked - expected); // it grew since it was counted
    m_settledBytes = addCounts(m_settledBytes, qMax(expected, worked));
    ++m_state.entriesDone;
    if (m_state.entriesDone > m_state.entriesTotal)
        m_state.entriesTotal = m_state.entriesDone;
    if (m_settledBytes > m_state.bytesTotal)
        m_state.bytesTotal = m_settledBytes;
}

ProgressState OperationProgress::current()
{
    ProgressState state = m_state;
    const qint64 done = addCounts(m_settledBytes, m_inFlight.load(std::memory_order_relaxed));
    // The upper bound is raised to the last reported value so that it never falls below the lower
    // one.
    state.bytesDone = qBound(m_lastBytes, done, qMax(m_lastBytes, state.bytesTotal));
    return state;
}

bool OperationProgress::call(const ProgressState& state)
{
    m_lastBytes = state.bytesDone;
    m_lastEntries = state.entriesDone;
    bool goOn = false;
    try {
        goOn = m_report(state);
    } catch (...) {
        // The callback's own failure stops the operation; the library's code around it is not
        // the place to carry a caller's exception through.
    }
    if (!goOn) {
        m_cancelled.store(true, std::memory_order_relaxed);
        return false;
    }
    return true;
}

void OperationProgress::poll()
{
    raiseIfCancelled();
    if (!m_report)
        return;
    const ProgressState state = current();
    // Everything done is finish()'s call alone.
    if (state.bytesDone >= state.bytesTotal && state.entriesDone >= state.entriesTotal)
        return;
    // Integer division: 250 entries give a step of 2, and fewer than 200 give 1.
    const int entryStep = qMax(1, state.entriesTotal / 100);
    const bool due = state.bytesDone - m_lastBytes >= ByteStep || state.entriesDone - m_lastEntries >= entryStep;
    if (due && !call(state))
        raiseError(JOVZIP_ERROR_CANCELLED);
}

void OperationProgress::raiseIfCancelled() const
{
    if (cancelled())
        raiseError(JOVZIP_ERROR_CANCELLED);
}

void OperationProgress::finish()
{
    if (!m_report)
        return;
    m_state.bytesTotal = addCounts(m_settledBytes, m_inFlight.load(std::memory_order_relaxed));
    m_state.entriesTotal = m_state.entriesDone;
    m_lastBytes = qMin(m_lastBytes, m_state.bytesTotal);
    ProgressState state = m_state;
    state.bytesDone = state.bytesTotal;
    // A stop asked for at 100 % comes too late to undo anything: the operation is done.
    call(state);
    // call() sets this flag when the callback answers false.
    m_cancelled.store(false, std::memory_order_relaxed);
}

ProgressScope::ProgressScope(OperationProgress* progress) : m_progress(progress), m_outer(currentScope)
{
    currentScope = this;
}

// Scopes must end on their own thread in reverse order of creation, or currentScope would point to
// a dead one.
ProgressScope::~ProgressScope() { currentScope = m_outer; }

void progressStep(qint64 bytes)
{
    ProgressScope* scope = currentScope;
    if (!scope || !scope->m_progress)
        return;
    OperationProgress* progress = scope->m_progress;
    // Both counts are made before anything below can raise, so they stay in step when the
    // operation is cancelled.
    scope->m_counted += bytes;
    progress->stepped(bytes);
    if (progress->onOwnerThread())
        progress->poll();
    else
        progress->raiseIfCancelled();
}

} // namespace jovzip
