#pragma once
// The buffer and decoders of a decoding. Batch work keeps one per thread from one entry to the
// next (ThreadScratchLease); a stream reader, which lives across its caller's calls and may be
// read on any thread, owns one.
#include "PipelineChunk.h"
#include "../codec/Bzip2Decoder.h"
#include "../codec/Deflate64Decoder.h"
#include "../codec/IsalInflater.h"
#include "../codec/LibdeflateCodec.h"
#include "../codec/XzDecoder.h"
#include "../codec/ZipLzmaDecoder.h"
#include "../codec/ZlibStream.h"
#include "../codec/ZstdDecoder.h"
#include <memory>

namespace jovzip {

struct DecodeScratch {
    ChunkBuffer buffer;
    // The LZMA blocks' packed and plain buffers, left uninitialised (made on first use).
    std::unique_ptr<unsigned char[]> lzmaPacked;
    std::unique_ptr<unsigned char[]> lzmaPlain;
    std::unique_ptr<ZlibInflater> inflater;
    std::unique_ptr<IsalInflater> isal;
    std::unique_ptr<LibdeflateDecompressor> wholeInflater;
    std::unique_ptr<Bzip2Decoder> bzip2;
    std::unique_ptr<ZipLzmaDecoder> lzma;
    std::unique_ptr<Deflate64Decoder> deflate64;
    std::unique_ptr<ZstdDecoder> zstd;
    std::unique_ptr<XzDecoder> xz;

    ZlibInflater* rawInflater()
    {
        if (!inflater || !inflater->reset())
            inflater.reset(new ZlibInflater(-15));
        return inflater.get();
    }
    IsalInflater* isalInflater()
    {
        if (!isal || !isal->reset())
            isal.reset(new IsalInflater);
        return isal.get();
    }
    LibdeflateDecompressor* libdeflate()
    {
        if (!wholeInflater)
            wholeInflater.reset(new LibdeflateDecompressor);
        return wholeInflater.get();
    }
    Bzip2Decoder* bzip2Decoder()
    {
        if (!bzip2 || !bzip2->reset())
            bzip2.reset(new Bzip2Decoder);
        return bzip2.get();
    }
    ZipLzmaDecoder* lzmaDecoder(bool endMarker, qint64 uncompressedSize)
    {
        if (!lzma || !lzma->reset(endMarker, uncompressedSize))
            lzma.reset(new ZipLzmaDecoder(endMarker, uncompressedSize));
        return lzma.get();
    }
    Deflate64Decoder* deflate64Decoder()
    {
        if (!deflate64 || !deflate64->reset())
            deflate64.reset(new Deflate64Decoder);
        return deflate64.get();
    }
    ZstdDecoder* zstdDecoder(qint64 uncompressedSize)
    {
        if (!zstd || !zstd->reset(uncompressedSize))
            zstd.reset(new ZstdDecoder(uncompressedSize));
        return zstd.get();
    }
    XzDecoder* xzDecoder()
    {
        if (!xz || !xz->reset())
            xz.reset(new XzDecoder);
        return xz.get();
    }
};

} // namespace jovzip
