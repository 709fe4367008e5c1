#pragma once
// The chunk the stages move bytes in, and a buffer of it left uninitialised: zeroing 64 KiB for
// every entry showed in profiles of archives with thousands of small entries.
#include <QtCore/qglobal.h>
#include <memory>

namespace jovzip {

constexpr qint64 PipelineChunk = 65536;

struct ChunkBuffer {
    std::unique_ptr<char[]> bytes{new char[PipelineChunk]};
    char* data() { return bytes.get(); }
};

} // namespace jovzip
