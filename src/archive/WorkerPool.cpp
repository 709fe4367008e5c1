#include "WorkerPool.h"
#include "../crypto/CryptoLibrary.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <atomic>
#include <chrono>
#include <vector>
#if defined(Q_OS_LINUX)
#include <sched.h>
#endif

namespace jovzip {

namespace {

std::atomic<int> g_threads{0}; // 0: the default

// The processors this thread may run on (its CPU affinity, which threads it starts inherit); 0
// where the system does not say.
int allowedProcessors()
{
#if defined(Q_OS_LINUX)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
#endif
    return 0;
}

} // namespace

int defaultEntryThreadCount()
{
    static const int ideal = QThread::idealThreadCount();
    // Qt counts the machine's processors; a process confined to fewer (taskset, a container's
    // CPU set) would only have its threads take turns on them. Read each time: a batch takes
    // the count when it starts, and the affinity may have changed since the last one.
    int count = ideal;
    const int allowed = allowedProcessors();
    if (allowed > 0 && (count < 1 || allowed < count))
        count = allowed;
    return count < 1 ? 1 : count;
}

void setEntryThreadCount(int threads) { g_threads.store(threads < 1 ? 0 : qMin(threads, MaxEntryThreads)); }

int entryThreadCount()
{
    // More workers than processors only take turns, each holding its entry's buffers and
    // scratch meanwhile: memory grows with the count and the time does not shrink (15 threads
    // on 5 processors created and extracted a tree no faster than 5, with up to a third more
    // memory).
    const int threads = g_threads.load();
    const int processors = defaultEntryThreadCount();
    return threads > 0 && threads < processors ? threads : processors;
}

namespace {

// Ends the process's pool with the process (or the library): its threads are joined, before
// libcrypto's exit handler (the holder is made after libcrypto registers it), so that what
// they keep of libcrypto's state can still be freed. A child
// made by fork() has none of its parent's threads; it makes a pool of its own, and the
// parent's copy is left alone there, since ending it would wait for threads that do not exist.
struct PoolHolder {
    PoolHolder() { initCryptoLibrary(); }
    std::atomic<WorkerPool*> pool{nullptr};
    std::mutex making;
    ~PoolHolder()
    {
        WorkerPool* current = pool.load();
        if (current && current->madeHere())
            delete current;
    }
};
PoolHolder& poolHolder()
{
    static PoolHolder holder;
    return holder;
}

} // namespace

WorkerPool& WorkerPool::instance()
{
    PoolHolder& holder = poolHolder();
    WorkerPool* current = holder.pool.load(std::memory_order_acquire);
    if (current && current->madeHere())
        return *current;
    const std::lock_guard<std::mutex> guard(holder.making);
    current = holder.pool.load(std::memory_order_acquire);
    if (!current || !current->madeHere()) {
        current = new WorkerPool;
        holder.pool.store(current, std::memory_order_release);
    }
    return *current;
}

WorkerPool::WorkerPool() : m_owner(QCoreApplication::applicationPid()) {}

bool WorkerPool::madeHere() const { return m_owner == QCoreApplication::applicationPid(); }

WorkerPool::~WorkerPool()
{
    // The workers' entries stay until every thread is joined: each marks its own as it ends.
    std::vector<std::thread> threads;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
        m_wake.notify_all();
        for (Worker& worker : m_workers)
            threads.push_back(std::move(worker.thread));
    }
    for (std::thread& thread : threads)
        if (thread.joinable())
            thread.join();
}

void WorkerPool::joinFinished()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->finished) {
            it->thread.join(); // its loop has returned: only the thread's exit is left
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void WorkerPool::run(std::function<void()> task)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_stopping) { // the process is ending and its threads with it: the caller's does it
        lock.unlock();
        task();
        return;
    }
    m_tasks.push_back(std::move(task));
    // Every waiting thread takes one task; a busy one may never come back in time.
    if (m_tasks.size() <= size_t(m_idle)) {
        m_wake.notify_one();
        return;
    }
    joinFinished();
    m_workers.emplace_back();
    Worker* worker = &m_workers.back();
    try {
        worker->thread = std::thread([this, worker] { loop(worker); });
    } catch (...) { // no thread to be had (a process limit): the caller learns it, the task is not kept
        m_workers.pop_back();
        m_tasks.pop_back();
        throw;
    }
}

void WorkerPool::loop(Worker* self)
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        while (!m_tasks.empty()) {
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr; // what it holds is released here, not under the lock
            lock.lock();
        }
        if (m_stopping)
            break;
        ++m_idle;
        const bool work = m_wake.wait_for(lock, std::chrono::seconds(IdleSeconds),
                                          [this] { return !m_tasks.empty() || m_stopping; });
        --m_idle;
        if (!work || m_tasks.empty())
            break; // idle too long, or the pool is going
    }
    self->finished = true;
}

} // namespace jovzip
