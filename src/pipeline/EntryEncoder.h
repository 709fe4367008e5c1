#pragma once
// An entry's encode stack, built in one place, the mirror of EntryDecoder: content -> encoder by
// method (stored, deflate streamed by zlib or compressed whole beforehand, zip LZMA, LZMA
// blocks) -> encipher
// (none, traditional, AES) -> the new data device. The content's count and CRC-32 are the
// source's (ContentSource, or the stream writer's own).
#include "ContentEncoder.h"
#include "EncodePlan.h"
#include "EncodeScratch.h"
#include "Encipher.h"
#include "StoredOutput.h"
#include <memory>

namespace jovzip {

class WholeContent;

class EntryEncoder {
public:
    enum class Status {
        Ok,
        CodecFailed,  // the compressor failed
        CipherFailed, // the cipher failed (cipherError())
        OutputFailed  // the data device refused bytes
    };

    // dataDevice: the entry's new, empty data device. whole: as for makeContentEncoder.
    EntryEncoder(const EncodePlan& plan, QIODevice* dataDevice, EncodeScratch& scratch, WholeContent* whole);
    EntryEncoder(const EntryEncoder&) = delete;
    EntryEncoder& operator=(const EntryEncoder&) = delete;

    // Sets the cipher up and writes its header. check: the traditional cipher's check value.
    Status begin(long check);
    Status write(const char* data, qint64 length, bool last);
    // After the last write: the cipher's trailer.
    Status finish();
    QString cipherError() const { return m_encipher ? m_encipher->errorString() : QString(); }
    // The compressed data written so far (before the cipher's header and trailer).
    qint64 dataWritten() const { return m_out ? m_out->written() : 0; }

private:
    Status fromEncoder(ContentEncoder::Status status) const;

    EncodePlan m_plan;
    EncodeScratch& m_scratch;
    WholeContent* m_whole;
    QIODevice* m_device;
    std::unique_ptr<Encipher> m_encipher;
    std::unique_ptr<StoredOutput> m_out;
    std::unique_ptr<ContentEncoder> m_encoder;
};

} // namespace jovzip
