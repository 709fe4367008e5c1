#pragma once
// Threads the encode stages borrow to compress one entry's pieces beside the entry's own thread
// (PiecedDeflateEncoder.h). They come from the archive layer's worker pool, which registers
// itself here when the library is loaded (the pool lives above this layer); with none, every
// piece runs on the entry's thread. The entries being encoded anywhere in the process and the
// helpers together stay within the batch operations' thread count: a helper starts only for a
// processor no entry is using, and leaves between pieces once entries want the processors back.
//
// Threads: everything here may be called from any thread.
#include <functional>

namespace jovzip {

struct HelperThreadSource {
    // Runs task on another thread (or, when the process is ending, at once on this one); false
    // when no thread can be had. The task must not throw.
    bool (*start)(std::function<void()> task);
    // The threads the process's operations may use now, at least 1.
    int (*threads)();
};
// source must outlive every encoding.
void registerHelperThreads(const HelperThreadSource* source);

// Counts the calling thread as encoding an entry while it lives (nested scopes count once).
class EncodingThread {
public:
    EncodingThread();
    ~EncodingThread();
    EncodingThread(const EncodingThread&) = delete;
    EncodingThread& operator=(const EncodingThread&) = delete;
};

namespace helperThreads {
// The source's thread count; 1 without a source.
int limit();
// Takes one of the limit's threads for a helper: false when encoding threads and helpers
// already use them all.
bool reserve();
void release();
// Whether encoding threads and helpers use more than the limit (a helper should leave).
bool overLimit();
// Starts a helper through the source: false without one, or when it had no thread.
bool start(std::function<void()> task);
} // namespace helperThreads

} // namespace jovzip
