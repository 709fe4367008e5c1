#pragma once
// The threads the batch operations (a tree added, an archive extracted or tested) run entries
// on. One cache of threads for the whole process: a thread that finishes a task waits for the
// next one, so the pipelines' per-thread scratch (staging/ThreadScratch.h) serves entry after
// entry and batch after batch, and a thread left idle for IdleSeconds ends, giving its scratch
// back. How many threads one batch uses is the batch's choice (OrderedJobs); the cache only
// starts a thread when every one it has is busy.
//
// Threads: everything here may be called from any thread at any time.
#include <QtCore/qglobal.h>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace jovzip {

// The process-wide thread count of the batch operations: 1 runs every entry on the calling
// thread, as the library always did. A value below 1 means the default: the machine's ideal
// thread count, no more than the processors this process may run on. A batch never uses more
// threads than that default, whatever the setting.
constexpr int MaxEntryThreads = 256;
void setEntryThreadCount(int threads); // kept up to MaxEntryThreads
int entryThreadCount(); // what a batch starting now uses: the setting, at most the default, at least 1
int defaultEntryThreadCount(); // the processors this thread may run on now (at most Qt's ideal count)

class WorkerPool {
public:
    static constexpr int IdleSeconds = 30;

    // The process's pool.
    static WorkerPool& instance();

    // Runs task on a thread of the pool (an idle one, or a new one); raises std::system_error,
    // keeping nothing, when no thread can be started. The task must not throw.
    void run(std::function<void()> task);

    ~WorkerPool(); // waits for the tasks under way and ends every thread
    bool madeHere() const; // by this process, not copied into it by fork()

private:
    WorkerPool();
    struct Worker {
        std::thread thread;
        bool finished = false; // its loop has returned: joining it does not wait
    };
    void loop(Worker* self);
    void joinFinished(); // with m_lock held

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::list<Worker> m_workers;
    int m_idle = 0;
    bool m_stopping = false;
    const qint64 m_owner; // the process that made it: fork() copies the object, not its threads
};

} // namespace jovzip
