/*
 * Keeps one process-wide count of busy threads, encoding threads and reserved helpers together,
 * and compares it with the source's current thread count. Each successful reserve() needs exactly
 * one release(), also when start() then returns false.
 */
#include "HelperThreads.h"
#include <atomic>

namespace jovzip {

namespace {

std::atomic<const HelperThreadSource*> g_source{nullptr};
std::atomic<int> g_busy{0}; // threads encoding an entry, and helpers
thread_local int t_encodingDepth = 0;

} // namespace

// Release order pairs with the acquire loads below: a thread that sees the pointer also sees the
// filled-in source.
void registerHelperThreads(const HelperThreadSource* source) { g_source.store(source, std::memory_order_release); }

EncodingThread::EncodingThread()
{
    // Encoding threads are counted without regard to the limit, which is how overLimit() can
    // become true.
    if (t_encodingDepth++ == 0)
        g_busy.fetch_add(1, std::memory_order_relaxed);
}

EncodingThread::~EncodingThread()
{
    if (--t_encodingDepth == 0)
        g_busy.fetch_sub(1, std::memory_order_relaxed);
}

namespace helperThreads {

int limit()
{
    const HelperThreadSource* const source = g_source.load(std::memory_order_acquire);
    const int threads = source ? source->threads() : 1;
    return threads < 1 ? 1 : threads;
}

bool reserve()
{
    const int cap = limit();
    int busy = g_busy.load(std::memory_order_relaxed);
    while (busy < cap) {
        // A failed exchange reloads busy, so the loop tests the limit against the fresh count.
        // With a cap of 4 and 3 busy, one of two racing callers wins and the other sees 4 and gets
        // false.
        if (g_busy.compare_exchange_weak(busy, busy + 1, std::memory_order_relaxed))
            return true;
    }
    return false;
}

void release() { g_busy.fetch_sub(1, std::memory_order_relaxed); }

bool overLimit() { return g_busy.load(std::memory_order_relaxed) > limit(); }

bool start(std::function<void()> task)
{
    const HelperThreadSource* const source = g_source.load(std::memory_order_acquire);
    return source && source->start(std::move(task));
}

} // namespace helperThreads

} // namespace jovzip
