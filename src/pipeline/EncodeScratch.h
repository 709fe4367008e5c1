#pragma once
// The content buffer and compressors of an encoding, kept by each thread between entries
// (ThreadScratchLease), or owned by a stream writer. A compressor is made again only when the
// level asked for changes.
#include "PipelineChunk.h"
#include "../codec/DeflateChoice.h"
#include "../codec/WholeDeflater.h"
#include "../codec/ZlibStream.h"
#include <memory>

namespace jovzip {

struct EncodeScratch {
    ChunkBuffer content;
    std::unique_ptr<ZlibDeflater> deflater;
    int deflaterLevel = 0;
    std::unique_ptr<WholeDeflater> whole;
    int wholeLevel = 0;

    // Raw deflate through zlib for a streamed entry at a level (1..9).
    ZlibDeflater* rawDeflater(int level)
    {
        const int zlibLevel = zlibLevelFor(level);
        if (!deflater || deflaterLevel != zlibLevel || !deflater->reset()) {
            deflater.reset(new ZlibDeflater(zlibLevel, -15));
            deflaterLevel = zlibLevel;
        }
        return deflater.get();
    }
    // The whole-entry compressor standing in at a level (DeflateChoice.h).
    WholeDeflater* wholeDeflater(int level)
    {
        const int wanted = clampedLevel(level);
        if (!whole || wholeLevel != wanted) {
            whole = makeWholeDeflater(wanted);
            wholeLevel = wanted;
        }
        return whole.get();
    }
};

} // namespace jovzip
