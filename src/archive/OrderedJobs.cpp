#include "OrderedJobs.h"
#include "WorkerPool.h"
#include "../foundation/OperationProgress.h"
#include <chrono>

namespace jovzip {

struct OrderedJobs::Shared {
    std::mutex lock;
    std::condition_variable changed;           // for the caller: an item finished, a runner left
    std::condition_variable work;              // for the runners: a job came, or the batch ends
    std::deque<std::shared_ptr<Item>> waiting; // given, not started yet
    int runners = 0;                           // tasks of this batch on the pool
    int resting = 0;                           // runners waiting for a job
    const Item* awaited = nullptr;             // what the caller waits for: signalled only then
    bool awaitsRunners = false;                // abandon() waits for the runners to leave
    bool abandoned = false;
    OperationProgress* progress = nullptr;     // as the batch's, for the runners
};

namespace {
// How often the caller's thread, waiting for a job, looks at the operation's progress.
constexpr std::chrono::milliseconds PollInterval(50);
} // namespace

void OrderedJobs::runJob(Job& job, Outcome& outcome, OperationProgress* progress)
{
    ProgressScope scope(progress);
    try {
        if (progress)
            progress->raiseIfCancelled(); // a job not begun before the stop never begins
        outcome.value = job();
    } catch (...) {
        outcome.error = std::current_exception();
    }
    outcome.worked = scope.takeCounted();
}

OrderedJobs::OrderedJobs(int threads, int window)
    : m_threads(threads < 1 ? 1 : threads), m_window(window < 1 ? 1 : window), m_shared(std::make_shared<Shared>())
{
}

OrderedJobs::~OrderedJobs() { abandon(); }

void OrderedJobs::setProgress(OperationProgress* progress)
{
    m_progress = progress;
    if (m_threads == 1)
        return;
    {
        const std::lock_guard<std::mutex> guard(m_shared->lock);
        m_shared->progress = progress;
    }
    if (!progress)
        return;
    const std::shared_ptr<Shared> shared = m_shared;
    progress->setWake([shared] {
        const std::lock_guard<std::mutex> guard(shared->lock);
        shared->changed.notify_all();
    });
}

void OrderedJobs::submit(int tag, Job job)
{
    auto item = std::make_shared<Item>();
    item->outcome.tag = tag;
    if (m_threads == 1) {
        runJob(job, item->outcome, m_progress);
        item->done = true;
        m_items.push_back(std::move(item));
        return;
    }
    item->job = std::move(job);
    m_items.push_back(item);
    {
        const std::lock_guard<std::mutex> guard(m_shared->lock);
        m_shared->waiting.push_back(std::move(item));
        if (m_shared->resting > 0) {
            m_shared->work.notify_one();
            return;
        }
        if (m_shared->runners >= m_threads)
            return;
        ++m_shared->runners;
    }
    // A runner stays with the batch until it ends: no hand-over to the pool between jobs when
    // the caller is a little behind. Started outside the lock, which the runner takes.
    const std::shared_ptr<Shared> shared = m_shared;
    try {
        WorkerPool::instance().run([shared] { runJobs(*shared, true); });
    } catch (...) {
        // No thread to be had: with none of its own the batch runs the jobs here.
        bool alone;
        {
            const std::lock_guard<std::mutex> guard(m_shared->lock);
            alone = --m_shared->runners == 0;
        }
        if (alone)
            runJobs(*m_shared, false);
    }
}

void OrderedJobs::runJobs(Shared& shared, bool stay)
{
    std::unique_lock<std::mutex> lock(shared.lock);
    if (!stay)
        ++shared.runners; // a runner started by submit() was counted there
    for (;;) {
        if (shared.waiting.empty() && !shared.abandoned) {
            if (!stay)
                break;
            ++shared.resting;
            shared.work.wait(lock, [&shared] { return !shared.waiting.empty() || shared.abandoned; });
            --shared.resting;
        }
        if (shared.abandoned)
            break;
        std::shared_ptr<Item> next = std::move(shared.waiting.front());
        shared.waiting.pop_front();
        OperationProgress* const progress = shared.progress; // read with the lock held
        lock.unlock();
        runJob(next->job, next->outcome, progress);
        next->job = nullptr; // what the job held goes now, outside the lock
        lock.lock();
        next->done = true;
        if (shared.awaited == next.get())
            shared.changed.notify_all();
    }
    --shared.runners;
    if (shared.awaitsRunners)
        shared.changed.notify_all();
}

void OrderedJobs::submitDone(int tag, int value, std::exception_ptr error)
{
    auto item = std::make_shared<Item>();
    item->outcome.tag = tag;
    item->outcome.value = value;
    item->outcome.error = std::move(error);
    item->done = true; // no runner ever sees it: read by this thread only
    m_items.push_back(std::move(item));
}

bool OrderedJobs::shouldTake()
{
    if (m_items.empty()) {
        m_draining = false;
        return false;
    }
    // Once the window is full, half of it is taken back before the caller goes on: it then
    // waits for the workers once per half window, not once per item.
    if (pending() >= window())
        m_draining = true;
    else if (pending() <= window() / 2)
        m_draining = false;
    if (m_draining)
        return true;
    if (m_threads == 1)
        return m_items.front()->done;
    std::lock_guard<std::mutex> guard(m_shared->lock);
    return m_items.front()->done;
}

OrderedJobs::Outcome OrderedJobs::takeOldest()
{
    std::shared_ptr<Item> item = std::move(m_items.front());
    m_items.pop_front();
    if (m_threads > 1) {
        std::unique_lock<std::mutex> lock(m_shared->lock);
        m_shared->awaited = item.get();
        const auto done = [&item] { return item->done; };
        if (!m_progress) {
            m_shared->changed.wait(lock, done);
        } else {
            // The workers' bytes reach the caller's callback from here, on this thread.
            const auto wake = [&item, this] { return item->done || m_progress->takeDue(); };
            while (!m_shared->changed.wait_for(lock, PollInterval, wake) || !item->done) {
                lock.unlock();
                try {
                    m_progress->poll();
                } catch (...) {
                    lock.lock();
                    m_shared->awaited = nullptr;
                    throw;
                }
                lock.lock();
            }
        }
        m_shared->awaited = nullptr;
    }
    return std::move(item->outcome);
}

void OrderedJobs::abandon()
{
    m_abandoned.store(true, std::memory_order_relaxed);
    if (m_threads > 1) {
        std::deque<std::shared_ptr<Item>> dropped;
        std::unique_lock<std::mutex> lock(m_shared->lock);
        m_shared->abandoned = true;
        dropped.swap(m_shared->waiting);
        m_shared->work.notify_all();
        m_shared->awaitsRunners = true;
        m_shared->changed.wait(lock, [this] { return m_shared->runners == 0; });
        m_shared->awaitsRunners = false;
        lock.unlock();
    }
    m_items.clear();
}

} // namespace jovzip
