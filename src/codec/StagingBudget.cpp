#include "StagingBudget.h"
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace jovzip {

namespace {
std::atomic<qint64> g_limit{StagingBudget::DefaultBudget};
std::atomic<qint64> g_inUse{0};
std::mutex g_transientMutex;
std::condition_variable g_transientReleased;
qint64 g_transient = 0; // guarded by g_transientMutex
thread_local qint64 t_transient = 0; // of g_transient, what this thread holds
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
        // A failed exchange reloads used, so the next pass tests the cap against the current
        // total.
        if (g_inUse.compare_exchange_weak(used, used + bytes))
            return true;
    }
}

void StagingBudget::release(qint64 bytes) { g_inUse.fetch_sub(bytes); }

bool StagingBudget::acquireTransient(qint64 bytes, bool wait)
{
    std::unique_lock<std::mutex> lock(g_transientMutex);
    const auto fits = [bytes] {
        const qint64 cap = g_limit.load();
        return cap < 0 || g_inUse.load() + bytes <= cap;
    };
    // Only another thread's release can end the wait, and each one notifies; room this thread
    // holds itself (a pipeline run inside another's device) is never waited for.
    if (wait)
        g_transientReleased.wait(lock, [&] { return g_transient == t_transient || fits(); });
    if (!fits())
        return false;
    g_transient += bytes;
    t_transient += bytes;
    g_inUse.fetch_add(bytes);
    return true;
}

void StagingBudget::releaseTransient(qint64 bytes)
{
    {
        const std::lock_guard<std::mutex> lock(g_transientMutex);
        g_transient -= bytes;
        t_transient -= bytes;
        g_inUse.fetch_sub(bytes);
    }
    g_transientReleased.notify_all();
}

} // namespace jovzip
