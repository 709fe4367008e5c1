#pragma once
// Working memory that a pipeline keeps per thread from one entry to the next. Making and
// freeing a codec's state and buffers (a few hundred KB) for every entry of an archive of
// thousands had glibc grow and trim the heap, and fault the pages in again, entry after entry.
#include <memory>

namespace jovzip {

// Lends the calling thread's T for the lifetime of the lease. A nested use on the same thread
// (a target device that itself runs a pipeline in its writes) gets a fresh T of its own.
template <typename T>
class ThreadScratchLease {
public:
    ThreadScratchLease()
    {
        static thread_local Slot slot;
        if (!slot.inUse) {
            slot.inUse = true;
            m_slot = &slot;
            m_item = &slot.item;
        } else {
            m_own.reset(new T);
            m_item = m_own.get();
        }
    }
    ~ThreadScratchLease()
    {
        if (m_slot)
            m_slot->inUse = false;
    }
    ThreadScratchLease(const ThreadScratchLease&) = delete;
    ThreadScratchLease& operator=(const ThreadScratchLease&) = delete;

    T* operator->() const { return m_item; }
    T& operator*() const { return *m_item; }

private:
    struct Slot {
        T item;
        bool inUse = false;
    };
    Slot* m_slot = nullptr;
    std::unique_ptr<T> m_own;
    T* m_item = nullptr;
};

} // namespace jovzip
