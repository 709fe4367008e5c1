/*
 * Two process-wide atomics hold the limit and the bytes reserved; reservations are added by
 * compare-and-swap, so two threads cannot both take the last of the budget.
 */
#include "StagingBudget.h"
#include <atomic>

namespace jovzip {

namespace {
std::atomic<qint64> g_limit{StagingBudget::DefaultBudget};
std::atomic<qint64> g_inUse{0};
} // namespace

void StagingBudget::setLimit(qint64 bytes) { g_limit.store(bytes < 0 ? Unlimited : bytes); }

qint64 StagingBudget::limit() { return g_limit.load(); }

qint64 StagingBudget::inUse() { return g_inUse.load(); }

bool StagingBudget::reserve(qint64 bytes, bool force)
{
    qint64 used = g_inUse.load();
    for (;;) {
        const qint64 cap = g_limit.load();
        if (!force && cap >= 0 && used + bytes > cap)
            return false;
        // A failed exchange loads the current total into used, and the limit is checked again.
        if (g_inUse.compare_exchange_weak(used, used + bytes))
            return true;
    }
}

void StagingBudget::release(qint64 bytes) { g_inUse.fetch_sub(bytes); }

} // namespace jovzip
