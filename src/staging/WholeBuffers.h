#pragma once
// The two buffers of a whole-entry codec call (its input and its output), counted in the
// staging budget while they exist. Where the budget has no room they may live in a mapping of
// an unlinked temporary file instead, as staging goes to temporary files once the budget is
// spent: the codec's result is the same wherever its buffers are. Each thread keeps its
// mapping for the next entry: making one per entry made compressing the benchmark tree 13 %
// slower.
#include <QtCore/qglobal.h>
#include <memory>

namespace jovzip {

struct MappedScratch;
template <typename T>
class ThreadScratchLease;

class WholeBuffers {
public:
    enum class Place {
        MemoryOrFile, // memory if the budget has the room now, else a file
        MemoryOnly    // memory if the budget has the room now; else none (isValid() false)
    };
    WholeBuffers(qint64 firstSize, qint64 secondSize, Place place);
    ~WholeBuffers();
    WholeBuffers(const WholeBuffers&) = delete;
    WholeBuffers& operator=(const WholeBuffers&) = delete;

    bool isValid() const { return m_first != nullptr; }
    bool inFile() const { return m_mapped != nullptr; }
    char* first() const { return m_first; }
    char* second() const { return m_second; }

private:
    qint64 m_reserved = 0; // of the budget: its room, or taken by force where no file could be had
    std::unique_ptr<char[]> m_memory;
    std::unique_ptr<ThreadScratchLease<MappedScratch>> m_mapped;
    char* m_first = nullptr;
    char* m_second = nullptr;
};

} // namespace jovzip
