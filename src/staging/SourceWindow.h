#pragma once
// An archive file read in place, taken by blocks for walks over many small pieces in the order
// they stand (the local headers of a loaded archive): a piece inside the block read last costs
// no read. Blocks grow while the walk keeps within reach of the last one, up to 1 MiB, and
// shrink to a few KiB when it jumps (an archive of large entries), so no more is read than the
// pieces and what stands between near ones.
//
// Threads: one walk, one thread.
#include "ArchiveSource.h"
#include <memory>

namespace jovzip {

class SourceWindow {
public:
    explicit SourceWindow(ArchiveSource* source) : m_source(source) {}
    SourceWindow(const SourceWindow&) = delete;
    SourceWindow& operator=(const SourceWindow&) = delete;

    // The length bytes at offset, valid until the next call; null when the file holds fewer
    // there, or the read failed (failed()).
    const unsigned char* bytesAt(qint64 offset, qint64 length);
    bool failed() const { return m_failed; }
    // Frees the block (the next piece reads a new one).
    void release();

private:
    static constexpr qint64 SmallestBlock = 4 << 10;
    static constexpr qint64 LargestBlock = 1 << 20;

    ArchiveSource* m_source;
    std::unique_ptr<char[]> m_block;
    qint64 m_capacity = 0;
    qint64 m_start = 0; // file position of the block's first byte
    qint64 m_held = 0;  // bytes the block holds
    qint64 m_next = SmallestBlock;
    bool m_failed = false;
};

} // namespace jovzip
