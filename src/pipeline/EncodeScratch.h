#pragma once
// The content buffer and compressors of an encoding, kept by each thread between entries
// (ThreadScratchLease), or owned by a stream writer. A compressor is made again only when the
// level asked for changes.
#include "PipelineChunk.h"
#include "../codec/DeflateChoice.h"
#include "../codec/LibdeflateCodec.h"
#include "../codec/ZlibStream.h"
#include <memory>

namespace jovzip {

struct EncodeScratch {
    ChunkBuffer content;
    std::unique_ptr<ZlibDeflater> deflater;
    int deflaterLevel = 0;
    std::unique_ptr<LibdeflateCompressor> wholeDeflater;

    // Raw deflate at a zlib level.
    ZlibDeflater* rawDeflater(int zlibLevel)
    {
        if (!deflater || deflaterLevel != zlibLevel || !deflater->reset()) {
            deflater.reset(new ZlibDeflater(zlibLevel, -15));
            deflaterLevel = zlibLevel;
        }
        return deflater.get();
    }
    // libdeflate standing in for a zlib level (DeflateChoice.h).
    LibdeflateCompressor* libdeflate(int zlibLevel)
    {
        const int level = libdeflateLevelFor(zlibLevel);
        if (!wholeDeflater || wholeDeflater->level() != level)
            wholeDeflater.reset(new LibdeflateCompressor(level));
        return wholeDeflater.get();
    }
};

} // namespace jovzip
