#pragma once
// The jobs of one batch operation, one per entry: run on up to `threads` threads of the worker
// pool, in the order they were given, and taken back by the calling thread in that same order,
// each with its result or the exception it raised. So whatever the thread count, the caller
// sees the entries' outcomes exactly as one thread would produce them, and can stop at the
// first failure in entry order. With one thread every job runs at once, inside submit(), on
// the calling thread: the library's single-threaded behaviour.
//
// Threads: one OrderedJobs is used by the thread that made it; its jobs run on the pool's
// threads (or that one). What a job touches is the caller's business: here, one entry and its
// own devices.
#include <QtCore/qglobal.h>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace jovzip {

class OperationProgress;

class OrderedJobs {
public:
    using Job = std::function<int()>; // its result, or an exception
    struct Outcome {
        int value = 0;
        std::exception_ptr error; // null when the job returned
        int tag = -1;             // the caller's, as given with the job
        qint64 worked = 0;        // the bytes its progress steps counted
    };

    // window: how many items the caller lets wait before it takes the oldest back (see window()).
    OrderedJobs(int threads, int window);
    ~OrderedJobs(); // abandon()
    OrderedJobs(const OrderedJobs&) = delete;
    OrderedJobs& operator=(const OrderedJobs&) = delete;

    int threads() const { return m_threads; }
    // The operation the jobs count their steps for (OperationProgress.h), set before the first
    // submit: each job runs in its scope, none starts once it is cancelled, and the caller's
    // thread polls it while it waits in takeOldest (which then raises JOVZIP_ERROR_CANCELLED).
    // A worker's steps past each MiB wake the caller's thread to report them.
    void setProgress(OperationProgress* progress);
    // How many items wait before the caller takes the oldest back: one with one thread; with
    // more, enough that the other threads do not run dry while the oldest is a large entry
    // (a walk of small files gets thousands ahead of it), and bounded so that what waits does
    // not grow with the batch.
    int window() const { return m_threads == 1 ? 1 : m_window; }

    void submit(int tag, Job job);
    // An item the caller settled itself (its result or its failure), kept in line with the jobs.
    void submitDone(int tag, int value, std::exception_ptr error = nullptr);

    int pending() const { return static_cast<int>(m_items.size()); } // given and not taken
    // Whether the oldest item should be taken now: it is finished, or the window is full (and
    // then until half of it is taken).
    bool shouldTake();
    // The oldest item not taken yet, waiting until it is finished.
    Outcome takeOldest();

    // Drops the jobs not started and waits for those under way; nothing is taken any more. The
    // batch's threads go back to the pool (also when it is destroyed).
    void abandon();
    // Set once abandon() began: a job still running may skip what would outlast the batch.
    bool abandoned() const { return m_abandoned.load(std::memory_order_relaxed); }

private:
    struct Item {
        Job job;
        Outcome outcome;
        bool done = false;
    };
    struct Shared; // what the runners on the pool's threads and the caller both reach
    // A runner's loop: jobs in order until the batch ends (stay), or until none waits.
    static void runJobs(Shared& shared, bool stay);
    static void runJob(Job& job, Outcome& outcome, OperationProgress* progress);

    OperationProgress* m_progress = nullptr;
    const int m_threads;
    const int m_window;
    std::deque<std::shared_ptr<Item>> m_items; // the caller's: given, not yet taken, in order
    std::shared_ptr<Shared> m_shared;
    std::atomic<bool> m_abandoned{false};
    bool m_draining = false;
};

} // namespace jovzip
