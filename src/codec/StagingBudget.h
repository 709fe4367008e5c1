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

    // Room for a worker's short-lived buffers (a whole entry and its codec output), given back
    // by the thread that took it. With wait set it waits while the budget lacks the room and
    // other threads hold short-lived room (they give it back soon), but never for the
    // long-lived holders (staging devices, which keep theirs as long as their entry) nor for
    // room the thread holds itself: false, with nothing taken, when the room is not there and
    // no other thread holds short-lived room.
    static bool acquireTransient(qint64 bytes, bool wait);
    static void releaseTransient(qint64 bytes);
};

} // namespace jovzip
