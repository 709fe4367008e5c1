#pragma once
#include <QtCore/qglobal.h>

namespace jovzip {

// The process-wide budget for staged bytes held in memory. Memory staging reserves the expected
// size; once the budget is spent, new staging goes to temporary files. A reservation returns
// when its device is destroyed. Thread-safe.
class StagingBudget {
public:
    static constexpr qint64 Unlimited = -1;
    // Chosen by measurement (jovzip-bench, 200 MB tree): 4 MiB cost no time against no budget.
    static constexpr qint64 DefaultBudget = 4LL * 1024 * 1024;

    static void setLimit(qint64 bytes); // Unlimited (any negative value) switches the budget off
    static qint64 limit();
    static qint64 inUse();
    // Reserves bytes when the budget allows it (always when force is set); false otherwise.
    static bool reserve(qint64 bytes, bool force);
    static void release(qint64 bytes);

    // Room for a worker's short-lived buffers (a whole entry and its codec output). Waits while
    // other workers' short-lived room keeps the budget full, but never for the long-lived
    // holders (staging devices, which give theirs back only with their entry): with no other
    // short-lived room taken it goes on at once, so a thread never waits for itself and the
    // short-lived total stays within the limit whenever each request does.
    static void acquireTransient(qint64 bytes);
    static void releaseTransient(qint64 bytes);
};

// Short-lived room held for a scope (see StagingBudget::acquireTransient).
class TransientRoom {
public:
    explicit TransientRoom(qint64 bytes) : m_bytes(bytes) { StagingBudget::acquireTransient(bytes); }
    ~TransientRoom() { StagingBudget::releaseTransient(m_bytes); }
    TransientRoom(const TransientRoom&) = delete;
    TransientRoom& operator=(const TransientRoom&) = delete;

private:
    qint64 m_bytes;
};

} // namespace jovzip
