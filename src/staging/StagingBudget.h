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
};

} // namespace jovzip
