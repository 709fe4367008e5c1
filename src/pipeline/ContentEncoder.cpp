/*
 * Builds the compression stage for one entry and writes what it produces to a StoredOutput.
 * Content is pushed through write in order, with last set on the final call so that a codec can
 * end its stream or a partly filled block can go out. Every stage reports a failed output
 * separately from a failed codec. The stages keep references to the output, and the deflate ones
 * also to the scratch's deflater or the whole content, so these must outlive them.
 */
#include "ContentEncoder.h"
#include "WholeContent.h"
#include "../codec/LzmaBlockCodec.h"
#include "../codec/ZipLzmaEncoder.h"
#include "../format/ZipEndian.h"
#include <cstring>
#include <vector>

namespace jovzip {

namespace {

using Status = ContentEncoder::Status;

class StoredEncoder : public ContentEncoder {
public:
    explicit StoredEncoder(StoredOutput& out) : m_out(out) {}
    Status write(const char* data, qint64 length, bool) override
    {
        // An empty write, such as a final call that only carries last, succeeds without touching
        // the output.
        return length == 0 || m_out.write(data, length) ? Status::Ok : Status::OutputFailed;
    }

private:
    StoredOutput& m_out;
};

// Raw deflate data through zlib, as every zip reader expects it.
class DeflateStreamEncoder : public ContentEncoder {
public:
    DeflateStreamEncoder(ZlibDeflater& deflater, StoredOutput& out) : m_deflater(deflater), m_out(out) {}
    Status write(const char* data, qint64 length, bool last) override
    {
        // The constructor cannot report a deflater that failed to initialise, so each write checks
        // before feeding it.
        if (m_deflater.initStatus() != Z_OK)
            return Status::CodecFailed;
        // Remembers that the sink refused, and is tested before the status; otherwise a failed
        // write could pass for a codec failure.
        bool outputFailed = false;
        const ZlibSink sink = [&](const char* bytes, qint64 n) {
            if (!m_out.write(bytes, n)) {
                outputFailed = true;
                return false;
            }
            return true;
        };
        const int status = m_deflater.feed(data, length, last, sink);
        if (outputFailed)
            return Status::OutputFailed;
        // The final call must reach the end of the stream. Before that, Z_BUF_ERROR is let through
        // because zlib uses it for a call that could make no progress, which is not fatal.
        if (last ? status != Z_STREAM_END : (status < 0 && status != Z_BUF_ERROR))
            return Status::CodecFailed;
        return Status::Ok;
    }

private:
    ZlibDeflater& m_deflater;
    StoredOutput& m_out;
};

// Content held whole and compressed already (WholeContent::compress): its output is the data.
class PackedEncoder : public ContentEncoder {
public:
    PackedEncoder(WholeContent& whole, StoredOutput& out) : m_whole(whole), m_out(out) {}
    // The arguments are ignored and the entire packed output is written on each call, so an entry
    // needs exactly one call, even when it has no content to pass.
    Status write(const char*, qint64, bool) override
    {
        return m_out.write(m_whole.output(), m_whole.packed()) ? Status::Ok : Status::OutputFailed;
    }

private:
    WholeContent& m_whole;
    StoredOutput& m_out;
};

// Zip's LZMA (method 14) as it comes, with the end-of-stream marker.
class ZipLzmaStreamEncoder : public ContentEncoder {
public:
    ZipLzmaStreamEncoder(int level, qint64 size, StoredOutput& out) : m_encoder(level, size), m_out(out) {}
    Status write(const char* data, qint64 length, bool last) override
    {
        if (!m_encoder.isValid())
            return Status::CodecFailed;
        const ZlibSink sink = [this](const char* bytes, qint64 n) { return m_out.write(bytes, n); };
        const int status = m_encoder.feed(data, length, last, sink);
        // Here the encoder's status itself tells of a refused sink, so no separate flag is kept.
        if (status == Z_ERRNO)
            return Status::OutputFailed;
        // Z_STREAM_END before the last call is as much a failure as its absence on the last one.
        return status == (last ? Z_STREAM_END : Z_OK) ? Status::Ok : Status::CodecFailed;
    }

private:
    ZipLzmaEncoder m_encoder;
    StoredOutput& m_out;
};

// One block per 65,536 content bytes, each a 32-bit length and raw LZMA data.
class LzmaBlocksEncoder : public ContentEncoder {
public:
    explicit LzmaBlocksEncoder(StoredOutput& out) : m_out(out), m_block(LzmaBlockSize), m_packed(LzmaBlockOutputCapacity) {}
    Status write(const char* data, qint64 length, bool last) override
    {
        while (length > 0) {
            // Takes only what still fits. With 65,000 bytes held and 1,000 arriving, 536 complete
            // the block, it is flushed, and the next round holds the other 464.
            const qint64 n = qMin<qint64>(length, LzmaBlockSize - m_held);
            memcpy(m_block.data() + m_held, data, static_cast<size_t>(n));
            m_held += n;
            data += n;
            length -= n;
            if (m_held == LzmaBlockSize) {
                const Status status = flush();
                if (status != Status::Ok)
                    return status;
            }
        }
        // Content that ends exactly on a block boundary leaves nothing held, so no empty block
        // follows; empty content writes nothing at all.
        return last && m_held > 0 ? flush() : Status::Ok;
    }

private:
    Status flush()
    {
        // Goes in as the room in m_packed and comes back as the compressed length, which is why
        // the length field can only be written after compressing.
        size_t packedLength = m_packed.size();
        if (lzmaCompressBlock(m_block.data(), static_cast<size_t>(m_held), m_packed.data(), &packedLength) != 0)
            return Status::CodecFailed;
        m_held = 0;
        unsigned char length[4];
        put32(length, static_cast<quint32>(packedLength));
        if (!m_out.write(reinterpret_cast<const char*>(length), 4) ||
            !m_out.write(reinterpret_cast<const char*>(m_packed.data()), static_cast<qint64>(packedLength)))
            return Status::OutputFailed;
        return Status::Ok;
    }

    StoredOutput& m_out;
    std::vector<unsigned char> m_block;
    std::vector<unsigned char> m_packed;
    qint64 m_held = 0;
};

} // namespace

std::unique_ptr<ContentEncoder> makeContentEncoder(const EncodePlan& plan, StoredOutput& out, EncodeScratch& scratch,
                                                   WholeContent* whole)
{
    switch (plan.encoding) {
    case Encoding::Stored:
        return std::unique_ptr<ContentEncoder>(new StoredEncoder(out));
    case Encoding::Deflate:
        // Whole content was compressed beforehand, so plan.level no longer matters here. The other
        // encodings ignore whole.
        if (whole)
            return std::unique_ptr<ContentEncoder>(new PackedEncoder(*whole, out));
        return std::unique_ptr<ContentEncoder>(new DeflateStreamEncoder(*scratch.rawDeflater(plan.level), out));
    case Encoding::ZipLzma:
        return std::unique_ptr<ContentEncoder>(new ZipLzmaStreamEncoder(plan.level, plan.size, out));
    case Encoding::LzmaBlocks:
        break;
    }
    return std::unique_ptr<ContentEncoder>(new LzmaBlocksEncoder(out));
}

} // namespace jovzip
