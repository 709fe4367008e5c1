#pragma once
// Progress and cancellation of one long operation (a tree added or extracted, entries tested,
// an archive saved or loaded). The operation's thread owns it: it sets the totals, settles
// entries as their outcomes come back, and is the only thread that ever calls the caller's
// callback (poll, finish). The entry loops on any thread report the bytes they handle through
// progressStep, which finds the operation of its thread through a ProgressScope, and raise
// JOVZIP_ERROR_CANCELLED there once the operation is cancelled: a worker stops within one piece.
//
// What is reported: bytes done never go back and never pass the total; the last call (finish)
// has everything done; between, a call comes once 1 MiB more is done or once 1 % more of the
// entries (every entry for up to 100) are, whichever comes first.
#include <QtCore/QString>
#include <atomic>
#include <functional>
#include <thread>

namespace jovzip {

// Totals for progress come from the records of archives that may be hostile: a sum of sizes that
// stops at the largest count (negative sizes count as none) instead of overflowing.
qint64 addCounts(qint64 a, qint64 b);

struct ProgressState {
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0;
    int entriesDone = 0;
    int entriesTotal = 0;
    QString entryName; // the entry under way (the oldest not finished), or the last one
};

class OperationProgress {
public:
    using Report = std::function<bool(const ProgressState&)>; // false: stop the operation
    static constexpr qint64 ByteStep = 1 << 20;

    // report may be empty (the operation can still be cancelled); cancelRequest, when given, is
    // read on every thread and stops the operation once true (the archive's cancel()).
    OperationProgress(Report report, const std::atomic<bool>* cancelRequest);
    OperationProgress(const OperationProgress&) = delete;
    OperationProgress& operator=(const OperationProgress&) = delete;

    bool reports() const { return bool(m_report); }

    // The operation's thread.
    void addTotals(qint64 bytes, int entries);
    void setEntryName(const QString& name) { m_state.entryName = name; }
    // An entry is settled: expected is what the totals counted for it, worked what its steps
    // reported (the rest of expected counts as done: a failed or skipped entry is done too).
    void entryFinished(qint64 expected, qint64 worked);
    // Calls the callback when a call is due; raises JOVZIP_ERROR_CANCELLED once cancelled
    // (by the callback's answer, now or earlier, or by the cancel request).
    void poll();
    void raiseIfCancelled() const;
    // The last call, everything done (the totals become what was done).
    void finish();
    bool onOwnerThread() const { return std::this_thread::get_id() == m_owner; }

    // Any thread.
    bool cancelled() const
    {
        return m_cancelled.load(std::memory_order_relaxed) ||
               (m_cancelRequest && m_cancelRequest->load(std::memory_order_relaxed));
    }
    // Steps of another thread that pass a ByteStep boundary call wake (set before any runs:
    // the batch wakes the operation's thread waiting for its jobs) and make a poll due.
    void stepped(qint64 bytes)
    {
        const qint64 before = m_inFlight.fetch_add(bytes, std::memory_order_relaxed);
        if (m_wake && before / ByteStep != (before + bytes) / ByteStep && !onOwnerThread()) {
            m_due.store(true, std::memory_order_relaxed);
            m_wake();
        }
    }
    void setWake(std::function<void()> wake) { m_wake = std::move(wake); }
    // Whether a worker made a poll due since the last ask.
    bool takeDue() { return m_due.exchange(false, std::memory_order_relaxed); }

private:
    ProgressState current();
    bool call(const ProgressState& state);

    Report m_report;
    const std::atomic<bool>* m_cancelRequest;
    const std::thread::id m_owner;
    std::atomic<bool> m_cancelled{false};
    std::atomic<qint64> m_inFlight{0}; // steps of entries not settled yet
    std::atomic<bool> m_due{false};
    std::function<void()> m_wake;
    qint64 m_settledBytes = 0;
    qint64 m_lastBytes = 0;   // reported last
    int m_lastEntries = 0;
    ProgressState m_state;    // totals, entries done, name
};

// The operation whose steps this thread counts, for as long as the scope lasts (scopes nest:
// a job run on the operation's own thread counts for itself).
class ProgressScope {
public:
    explicit ProgressScope(OperationProgress* progress);
    ~ProgressScope();
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;
    // What the steps under this scope counted since the last take.
    qint64 takeCounted()
    {
        const qint64 n = m_counted;
        m_counted = 0;
        return n;
    }

private:
    friend void progressStep(qint64 bytes);
    OperationProgress* m_progress;
    ProgressScope* m_outer;
    qint64 m_counted = 0;
};

// bytes of content or stored data handled by this thread's operation; nothing without one.
// On the operation's thread the callback may be called from here. Raises JOVZIP_ERROR_CANCELLED
// once the operation is cancelled.
void progressStep(qint64 bytes);

} // namespace jovzip
