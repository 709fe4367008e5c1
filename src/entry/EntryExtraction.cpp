// An entry's stored bytes become its content again: one stack per extraction, built in one
// place — stored bytes (decrypted on the way when protected) -> decoder by method -> a sink
// that counts, checksums and writes. The output is bounded by the recorded uncompressed size,
// so damaged or hostile data can never produce more than it claims, and every entry's content
// is checked against its CRC-32, protected or not (AE-2 entries, which record none, by their
// authentication code alone). Content of an AES entry reaches a caller's device only once its
// code checks out, where the staging budget lets it wait in memory.
#include "CJOVZipFileEntry.h"
#include "EntryOwner.h"
#include "../codec/Bzip2Decoder.h"
#include "../codec/DeflateChoice.h"
#include "../codec/IsalInflater.h"
#include "../codec/LibdeflateCodec.h"
#include "../codec/LzmaBlockCodec.h"
#include "../staging/StagingBudget.h"
#include "../staging/StagingDevice.h"
#include "../staging/ThreadScratch.h"
#include "../staging/WholeBuffers.h"
#include "../codec/ZipLzmaDecoder.h"
#include "../codec/ZlibStream.h"
#include "../crypto/AesZipDecryptor.h"
#include "../crypto/JOVZipDecryptEngine_p.h"
#include "../crypto/ZipCryptoPassword.h"
#include "../crypto/crc32table.h"
#include "../filesystem/NewFile.h"
#include "../foundation/zipraise.h"
#include "../format/ZipMethods.h"
#include "../format/ZipNames.h"
#include <jovcommon/jovcommon.h>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace jovzip;

namespace {

constexpr qint64 StoredChunk = 65536;
constexpr int EncryptionHeaderSize = 12;
// An LZMA decoder keeps its dictionary for the next entry only up to this content size: it is
// as large as the content (up to the dictionary size its properties name).
constexpr qint64 KeptLzmaDictionary = 1 << 20;

// Reads the entry's stored bytes from the data device, decrypting them when a cipher is set.
class StoredBytesReader {
public:
    explicit StoredBytesReader(QIODevice* device) : m_device(device), m_use(device)
    {
        if (m_device) {
            m_device->seek(0);
            m_remaining = m_device->size();
        }
    }

    // Reads up to length bytes; a short count only at the end. -1 on a read error, or when the
    // AES decryptor fails (cipherFailed()).
    qint64 read(char* data, qint64 length)
    {
        const qint64 got = readFully(m_device, data, qMin(length, m_remaining));
        if (got < 0)
            return -1;
        m_remaining -= got;
        if (m_engine && got > 0)
            decodeInPieces(data, got);
        if (m_aes && got > 0 && !m_aes->decrypt(data, got)) {
            m_cipherFailed = true;
            return -1;
        }
        return got;
    }

    qint64 remaining() const { return m_remaining; }
    void setEngine(JOVZipDecryptEngine* engine) { m_engine = engine; }
    // From here on only length bytes are data, deciphered by aes; what follows them is read
    // with readTrailer.
    void setAes(AesZipDecryptor* aes, qint64 length)
    {
        m_aes = aes;
        m_trailer = m_remaining - length;
        m_remaining = length;
    }
    // The bytes after the data, as they are stored; false when fewer than length are there.
    bool readTrailer(char* data, qint64 length)
    {
        if (m_remaining > 0 || length > m_trailer || readFully(m_device, data, length) != length)
            return false;
        m_trailer -= length;
        return true;
    }
    bool cipherFailed() const { return m_cipherFailed; }

private:
    void decodeInPieces(char* data, qint64 length)
    {
        while (length > 0) {
            const int piece = static_cast<int>(qMin<qint64>(length, 1 << 30));
            m_engine->decodeBuffer(data, piece);
            data += piece;
            length -= piece;
        }
    }

    QIODevice* m_device;
    const StagingDeviceUse m_use; // a device its caller closed is open while it is read
    qint64 m_remaining = 0;
    qint64 m_trailer = 0; // stored bytes after the data (the AES authentication code)
    JOVZipDecryptEngine* m_engine = nullptr;
    AesZipDecryptor* m_aes = nullptr;
    bool m_cipherFailed = false;
};

// Where the content goes: counts, checksums and writes it, refusing to go past the limit.
// Without a target it only counts and checksums (a trial decoding). Given a gathering buffer,
// it writes in pieces of that size (the decoders produce a window at a time): a file then takes
// a few large writes instead of one per window.
class ContentSink {
public:
    ContentSink(QIODevice* target, qint64 limit, char* gather = nullptr, qint64 gatherSize = 0)
        : m_target(target), m_limit(limit), m_gather(gather), m_gatherSize(gather ? gatherSize : 0)
    {
    }

    bool write(const char* data, qint64 length)
    {
        if (length > m_limit - m_total) {
            m_overflow = true;
            return false;
        }
        m_crc = crc32Block(m_crc, data, static_cast<size_t>(length));
        m_total += length;
        if (!m_target)
            return true;
        if (!m_gather)
            return put(data, length);
        while (length > 0) {
            if (m_held == 0 && length >= m_gatherSize)
                return put(data, length); // already a piece of its own
            const qint64 n = qMin(length, m_gatherSize - m_held);
            memcpy(m_gather + m_held, data, static_cast<size_t>(n));
            m_held += n;
            data += n;
            length -= n;
            if (m_held == m_gatherSize && !flush())
                return false;
        }
        return true;
    }
    // Writes what is gathered.
    bool flush()
    {
        const qint64 held = m_held;
        m_held = 0;
        return held == 0 || put(m_gather, held);
    }

    qint64 total() const { return m_total; }
    quint32 crc() const { return m_crc; }
    bool overflow() const { return m_overflow; }
    bool writeFailed() const { return m_writeFailed; }

private:
    bool put(const char* data, qint64 length)
    {
        if (writeFully(m_target, data, length))
            return true;
        m_writeFailed = true;
        return false;
    }

    QIODevice* m_target;
    qint64 m_limit;
    char* m_gather;
    qint64 m_gatherSize;
    qint64 m_held = 0;
    qint64 m_total = 0;
    quint32 m_crc = 0;
    bool m_overflow = false;
    bool m_writeFailed = false;
};

// The gathering buffer of the files an extraction writes, kept by each thread: pieces of this
// size (or the whole content, when smaller) make a file's writes few without holding much.
constexpr qint64 GatherPiece = 1 << 20;
struct WriteGather {
    std::unique_ptr<char[]> bytes;
    qint64 capacity = 0;
    char* reserve(qint64 size)
    {
        if (size > capacity) {
            bytes.reset(new char[static_cast<size_t>(size)]);
            capacity = size;
        }
        return bytes.get();
    }
};

// Refused: ISA-L gave up on deflate data that zlib may still read (see IsalInflater.h); the
// entry is decoded again from its first stored byte. Damage for every other decoder.
enum class DecodeResult { Ok, DataError, SinkStopped, Refused };

// Scratch space for stored bytes, left uninitialised: zeroing 64 KiB for every entry showed in
// profiles of archives with thousands of small entries.
struct StoredBuffer {
    std::unique_ptr<char[]> bytes{new char[StoredChunk]};
    char* data() { return bytes.get(); }
};

// The buffer and decoders of an extraction, kept by each thread from one entry to the next.
struct ExtractionScratch {
    StoredBuffer buffer;
    std::unique_ptr<ZlibInflater> inflater;
    std::unique_ptr<IsalInflater> isal;
    std::unique_ptr<LibdeflateDecompressor> wholeInflater;
    std::unique_ptr<Bzip2Decoder> bzip2;
    std::unique_ptr<ZipLzmaDecoder> lzma;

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
};
using ScratchLease = ThreadScratchLease<ExtractionScratch>;

// How an entry's stored bytes are decoded.
enum class Decoding { Stored, Deflate, Bzip2, ZipLzma, LzmaBlocks };

// Encryption this library cannot read is refused here, in one place, before a password is
// asked for or a target opened.
void refuseUnreadableEncryption(quint16 flags, const QString& name)
{
    // Bit 6 means something only beside bit 0 (APPNOTE 4.4.4).
    if ((flags & GeneralFlag::StrongEncryption) && (flags & GeneralFlag::Encrypted))
        raiseError(JOVZIP_ERROR_UNSUPPORTED_ENCRYPTION,
                   {displayName(name), describeEncryption(UnreadableEncryption::Strong)});
}

// A method-99 entry is read by its 0x9901 field; one that is missing or cannot be read is named.
AesExtraField readableAesField(AesExtraFieldStatus status, const AesExtraField& field, const QString& name)
{
    UnreadableEncryption what = UnreadableEncryption::AesWithoutField;
    switch (status) {
    case AesExtraFieldStatus::Ok:
        return field;
    case AesExtraFieldStatus::Missing:
        break;
    case AesExtraFieldStatus::Malformed:
        what = UnreadableEncryption::AesDamagedField;
        break;
    case AesExtraFieldStatus::UnknownVersion:
        what = UnreadableEncryption::AesUnknownVersion;
        break;
    case AesExtraFieldStatus::UnknownStrength:
        what = UnreadableEncryption::AesUnknownStrength;
        break;
    }
    raiseError(JOVZIP_ERROR_UNSUPPORTED_ENCRYPTION, {displayName(name), describeEncryption(what)});
}

// The decoder for the entry's method (an AES entry's real one); raises for one this library
// cannot read.
Decoding decodingFor(int method, quint16 flags, const QString& name)
{
    refuseUnreadableEncryption(flags, name);
    switch (method) {
    case Method::Stored:
        return Decoding::Stored;
    case Method::Deflate:
        return Decoding::Deflate;
    case Method::Bzip2:
        return Decoding::Bzip2;
    case Method::ZipLzma:
        return Decoding::ZipLzma;
    case Method::Lzma:
        return Decoding::LzmaBlocks;
    default:
        raiseError(JOVZIP_ERROR_UNSUPPORTED_METHOD,
                   {displayName(name), QString::number(method), compressionMethodName(method)});
    }
}

DecodeResult decodeStored(StoredBytesReader& in, ContentSink& sink, StoredBuffer& buffer)
{
    qint64 got;
    while ((got = in.read(buffer.data(), StoredChunk)) > 0)
        if (!sink.write(buffer.data(), got))
            return DecodeResult::SinkStopped;
    return got < 0 ? DecodeResult::DataError : DecodeResult::Ok;
}

// One loop for the streaming decoders (raw deflate, bzip2, zip LZMA), which all report with
// zlib's status values. The data must reach the end of its stream: a stream that runs out first
// is damaged, whatever it produced. Bytes after the end (this library's earlier versions stored
// a zlib Adler-32 trailer after deflate data) are no content; the CRC-32 vouches for what was
// produced.
// skip: bytes of the content the sink already has (from a decoder that gave up part way).
template <typename Decoder>
DecodeResult decodeStream(StoredBytesReader& in, ContentSink& sink, Decoder& decoder, StoredBuffer& buffer,
                          qint64 skip = 0)
{
    if (in.remaining() == 0)
        return DecodeResult::Ok; // no stored bytes at all: how empty entries used to be stored
    if (decoder.initStatus() != Z_OK)
        return DecodeResult::DataError;
    ZlibSink out = [&sink](const char* data, qint64 length) { return sink.write(data, length); };
    if (skip > 0)
        out = skippingFirst(skip, out);
    int status = Z_OK;
    while (status == Z_OK) {
        const qint64 got = in.read(buffer.data(), StoredChunk);
        if (got <= 0)
            return DecodeResult::DataError;
        status = decoder.feed(buffer.data(), got, out);
    }
    switch (status) {
    case Z_STREAM_END:
        return DecodeResult::Ok;
    case Z_ERRNO:
        return DecodeResult::SinkStopped;
    case Z_DATA_ERROR:
        return DecodeResult::Refused;
    default:
        return DecodeResult::DataError;
    }
}

DecodeResult refusalIsDamage(DecodeResult result)
{
    return result == DecodeResult::Refused ? DecodeResult::DataError : result;
}

// Deflate data held whole in memory, read by zlib as the streaming path would: the same bytes
// reach the sink and the same verdict follows.
DecodeResult inflateWithZlib(const char* packed, qint64 length, ContentSink& sink, ZlibInflater& inflater)
{
    if (inflater.initStatus() != Z_OK)
        return DecodeResult::DataError;
    const ZlibSink out = [&sink](const char* data, qint64 n) { return sink.write(data, n); };
    switch (inflater.feed(packed, length, out)) {
    case Z_STREAM_END:
        return DecodeResult::Ok;
    case Z_ERRNO:
        return DecodeResult::SinkStopped;
    default: // Z_OK: the data ran out before the end of its stream
        return DecodeResult::DataError;
    }
}

// A small deflate entry in one call: its stored bytes and content both in memory (buffers
// that the staging budget has room for now). libdeflate's output counts only when it is
// exactly the recorded size; anything else (damage, a stream longer or shorter than the
// records say) is left to zlib, so that hostile data fails exactly as it does when streamed.
DecodeResult inflateSmallEntry(StoredBytesReader& in, ContentSink& sink, qint64 uncompressedSize,
                               ExtractionScratch& scratch, const WholeBuffers& buffers)
{
    const qint64 stored = in.remaining();
    char* const packed = buffers.first();
    char* const plain = buffers.second();
    if (in.read(packed, stored) != stored)
        return DecodeResult::DataError;
    const LibdeflateDecompressor::Result r = scratch.libdeflate()->inflate(packed, stored, plain, uncompressedSize);
    if (r.status == LibdeflateDecompressor::Status::Ok)
        return sink.write(plain, r.produced) ? DecodeResult::Ok : DecodeResult::SinkStopped;
    return inflateWithZlib(packed, stored, sink, *scratch.rawInflater());
}

// A sequence of blocks, each a 32-bit length and raw LZMA data of up to 65,536 content bytes.
// Each block is offered exactly the content it must yield, so a valid block decodes with
// SZ_OK; the walk ends at the recorded uncompressed size.
DecodeResult decodeLzmaBlocks(StoredBytesReader& in, ContentSink& sink, qint64 uncompressedSize)
{
    std::vector<unsigned char> packed(LzmaBlockOutputCapacity);
    std::vector<unsigned char> plain(LzmaBlockSize);
    qint64 produced = 0;
    while (produced < uncompressedSize) {
        unsigned char lengthBytes[4];
        const qint64 got = in.read(reinterpret_cast<char*>(lengthBytes), 4);
        if (got == 0)
            break; // no more blocks: a size mismatch shows in the check after decoding
        if (got != 4)
            return DecodeResult::DataError;
        const quint32 blockLength = get32(lengthBytes);
        if (blockLength == 0 || blockLength > packed.size() || blockLength > in.remaining())
            return DecodeResult::DataError;
        if (in.read(reinterpret_cast<char*>(packed.data()), blockLength) != blockLength)
            return DecodeResult::DataError;
        const size_t expected = static_cast<size_t>(qMin<qint64>(LzmaBlockSize, uncompressedSize - produced));
        size_t decoded = 0;
        if (lzmaDecodeBlock(packed.data(), blockLength, plain.data(), expected, &decoded) != 0 || decoded != expected)
            return DecodeResult::DataError;
        if (!sink.write(reinterpret_cast<const char*>(plain.data()), static_cast<qint64>(decoded)))
            return DecodeResult::SinkStopped;
        produced += static_cast<qint64>(decoded);
    }
    return DecodeResult::Ok;
}

// What the records say about the content, and where its stored bytes are.
struct EntryFacts {
    QIODevice* storedBytes; // the data device; null when the entry has none
    Decoding decoding;
    quint16 flags;
    qint64 uncompressedSize;
    quint32 crc;
    bool crcRecorded; // false for AE-2, whose records carry 0
    long check; // the encryption header's check value
};

// 0: the content was written and checks out; 1: the stored data could not be decoded;
// 2: it decoded to the wrong size or CRC-32.
int verdict(DecodeResult result, const ContentSink& sink, const EntryFacts& facts)
{
    if (result == DecodeResult::DataError || result == DecodeResult::Refused)
        return 1;
    if (result != DecodeResult::Ok || sink.overflow() || sink.total() != facts.uncompressedSize ||
        (facts.crcRecorded && sink.crc() != facts.crc))
        return 2;
    return 0;
}

// An AES entry's decryption, keyed once its verifier passed (PBKDF2 is the costly part: it is
// run once per extraction). finish is set by decodeEntry.
struct AesDecoding {
    AesZipDecryptor decryptor;
    QString password;
    AesStrength strength = AesStrength::Aes256;
    QByteArray header; // salt and verifier
    int headerLength = 0;
    qint64 dataLength = 0;
    AesZipStatus finish = AesZipStatus::InvalidArgument;
    bool cipherFailed = false;
    bool readFailed = false; // the stored bytes could not be read back
};

// Also for stored bytes too short to hold what an AES entry needs besides its data: damaged.
[[noreturn]] void raiseAuthenticationFailure(const QString& name)
{
    raiseError(JOVZIP_ERROR_AUTHENTICATION_FAILED, {displayName(name)});
}

// Salt and verifier read and the keys derived; a verifier that does not match is a wrong
// password (message 11), told apart from damage, which the code reports.
std::unique_ptr<AesDecoding> openAes(QIODevice* storedBytes, const AesExtraField& field, const QString& password,
                                     const QString& name)
{
    const AesStrength strength = static_cast<AesStrength>(field.strength);
    std::unique_ptr<AesDecoding> aes(new AesDecoding);
    StoredBytesReader in(storedBytes); // opens a device its caller closed, then knows its size
    aes->headerLength = aesHeaderLength(strength);
    aes->dataLength = aesDataLength(in.remaining(), strength);
    if (aes->dataLength < 0)
        raiseAuthenticationFailure(name);
    char header[AesMaxSaltLength + AesVerifierLength];
    if (in.read(header, aes->headerLength) != aes->headerLength)
        raiseReadFailure(JOVZIP_ERROR_STORED_DATA_READ_FAILED, storedBytes, {displayName(name)});
    switch (aes->decryptor.begin(password, strength, header, aes->headerLength)) {
    case AesZipStatus::Ok:
        aes->password = password;
        aes->strength = strength;
        aes->header = QByteArray(header, aes->headerLength);
        return aes;
    case AesZipStatus::WrongPassword:
        raiseError(JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD);
    default:
        raiseWithReason(JOVZIP_ERROR_COMPRESSED_DATA, aes->decryptor.errorString());
    }
}

// What the decoder left of an AES entry's data goes through the code as well (it covers all
// the ciphertext), then the stored code is compared.
void finishAes(StoredBytesReader& in, AesDecoding& aes, StoredBuffer& buffer)
{
    qint64 got;
    while ((got = in.read(buffer.data(), StoredChunk)) > 0) {
    }
    char code[AesAuthenticationCodeLength];
    if (got < 0 || !in.readTrailer(code, AesAuthenticationCodeLength)) {
        aes.cipherFailed = in.cipherFailed();
        aes.readFailed = !aes.cipherFailed;
        aes.finish = AesZipStatus::AuthenticationFailed;
        return;
    }
    aes.finish = aes.decryptor.finish(code, AesAuthenticationCodeLength);
}

DecodeResult decodeByMethod(const EntryFacts& facts, StoredBytesReader& in, ContentSink& sink,
                            ExtractionScratch& scratch, qint64 zlibSkip);

// Decodes the entry into sink, decrypting with key when one is given (its header check has
// passed), or with aes (its verifier has passed), whose code it then checks. Deflate data that
// ISA-L refuses is decoded again from the start by zlib, which passes over the content the
// sink already has.
DecodeResult decodeEntry(const EntryFacts& facts, const QByteArray* key, AesDecoding* aes, ContentSink& sink)
{
    if (!facts.storedBytes)
        return DecodeResult::Ok;
    const ScratchLease scratch;
    qint64 zlibSkip = -1; // from 0 on: the second decoding, by zlib
    for (;;) {
        StoredBytesReader in(facts.storedBytes);
        ZipCryptoDecryptor engine;
        if (key) {
            unsigned char header[EncryptionHeaderSize];
            if (in.read(reinterpret_cast<char*>(header), EncryptionHeaderSize) != EncryptionHeaderSize ||
                !engine.verifyHeaderWithKey(header, *key, facts.check))
                return DecodeResult::DataError; // the stored bytes changed since the key was chosen
            in.setEngine(&engine);
        }
        if (aes) {
            // The salt and verifier were read when the keys were made; a second decoding starts
            // the decryption and its code anew.
            if (zlibSkip >= 0 && aes->decryptor.begin(aes->password, aes->strength, aes->header.constData(),
                                                      aes->headerLength) != AesZipStatus::Ok)
                return DecodeResult::DataError;
            if (in.read(scratch->buffer.data(), aes->headerLength) != aes->headerLength)
                return DecodeResult::DataError;
            in.setAes(&aes->decryptor, aes->dataLength);
        }
        const DecodeResult result = decodeByMethod(facts, in, sink, *scratch, zlibSkip);
        if (result == DecodeResult::Refused && zlibSkip < 0) {
            zlibSkip = scratch->isal->produced();
            continue;
        }
        if (aes)
            finishAes(in, *aes, scratch->buffer);
        return refusalIsDamage(result);
    }
}

// zlibSkip: negative for the first decoding; else the bytes of content the sink already has.
DecodeResult decodeDeflate(const EntryFacts& facts, StoredBytesReader& in, ContentSink& sink,
                           ExtractionScratch& scratch, qint64 zlibSkip)
{
    if (in.remaining() == 0)
        return DecodeResult::Ok; // no stored bytes at all: how empty entries used to be stored
    if (zlibSkip >= 0)
        return refusalIsDamage(decodeStream(in, sink, *scratch.rawInflater(), scratch.buffer, zlibSkip));
    if (inflateWhole(facts.uncompressedSize, in.remaining(), StagingBudget::limit())) {
        // Without the room now, the entry streams: the content is the same either way.
        const WholeBuffers buffers(in.remaining(), facts.uncompressedSize, WholeBuffers::Place::MemoryOnly);
        if (buffers.isValid())
            return inflateSmallEntry(in, sink, facts.uncompressedSize, scratch, buffers);
    }
    IsalInflater& isal = *scratch.isalInflater();
    if (isal.initStatus() != Z_OK)
        return refusalIsDamage(decodeStream(in, sink, *scratch.rawInflater(), scratch.buffer));
    return decodeStream(in, sink, isal, scratch.buffer);
}

DecodeResult decodeByMethod(const EntryFacts& facts, StoredBytesReader& in, ContentSink& sink,
                            ExtractionScratch& scratch, qint64 zlibSkip)
{
    ExtractionScratch* const s = &scratch;
    switch (facts.decoding) {
    case Decoding::Stored:
        return decodeStored(in, sink, s->buffer);
    case Decoding::Deflate:
        return decodeDeflate(facts, in, sink, scratch, zlibSkip);
    case Decoding::Bzip2:
        return refusalIsDamage(decodeStream(in, sink, *s->bzip2Decoder(), s->buffer));
    case Decoding::ZipLzma: {
        const bool endMarker = (facts.flags & GeneralFlag::LzmaEndMarker) != 0;
        const DecodeResult result = refusalIsDamage(
            decodeStream(in, sink, *s->lzmaDecoder(endMarker, facts.uncompressedSize), s->buffer));
        if (facts.uncompressedSize > KeptLzmaDictionary)
            s->lzma.reset();
        return result;
    }
    case Decoding::LzmaBlocks:
        break;
    }
    return decodeLzmaBlocks(in, sink, facts.uncompressedSize);
}

// Of the keyings of a password (ZipCryptoPassword.h), those whose header check passes.
QVector<QByteArray> keysPassingHeader(const EntryFacts& facts, const QString& password)
{
    StoredBytesReader in(facts.storedBytes);
    unsigned char header[EncryptionHeaderSize];
    QVector<QByteArray> passing;
    // Fewer than 12 stored bytes cannot even hold the encryption header.
    if (in.read(reinterpret_cast<char*>(header), EncryptionHeaderSize) != EncryptionHeaderSize)
        return passing;
    for (const QByteArray& key : zipCryptoReadKeys(password)) {
        ZipCryptoDecryptor engine;
        if (engine.verifyHeaderWithKey(header, key, facts.check))
            passing.append(key);
    }
    return passing;
}

} // namespace

CJOVZipFileEntry::ExtractionTicket CJOVZipFileEntry::prepareExtraction()
{
    checkUsable();
    // An AES entry is decoded by the method its 0x9901 field names.
    if (method() == Method::Aes) {
        AesExtraField aesRecord;
        aesRecord = readableAesField(aesField(&aesRecord), aesRecord, m_name);
        decodingFor(aesRecord.method, flags(), m_name);
    } else {
        decodingFor(method(), flags(), m_name);
    }
    ExtractionTicket ticket;
    if (storedData() && isEncrypted()) { // the device made here, before any worker reads it
        ticket.password = passwordForExtraction();
        if (ticket.password.isEmpty())
            raiseError(JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD);
    }
    return ticket;
}

int CJOVZipFileEntry::extractContent(const ExtractionTicket& ticket, const std::function<QIODevice*()>& openTarget,
                                     ExtractionTarget use, bool checkOnly)
{
    checkUsable();
    checkArchiveUnchanged();
    // An AES entry is decoded by the method its 0x9901 field names.
    const bool isAes = method() == Method::Aes;
    AesExtraField aesRecord;
    if (isAes)
        aesRecord = readableAesField(aesField(&aesRecord), aesRecord, m_name);
    const EntryFacts facts{m_data.get(), decodingFor(isAes ? aesRecord.method : method(), flags(), m_name), flags(),
                           uncompressedSize64(), static_cast<quint32>(crc32()),
                           !isAes || aesRecord.version == AesVendorAE1, static_cast<long>(checkValue())};

    // The key is settled before the target is touched: a wrong password leaves it as it was.
    // AES keys with the password's UTF-8 bytes alone, as every AE-x writer does.
    QByteArray key;
    std::unique_ptr<AesDecoding> aes;
    const bool encrypted = facts.storedBytes && isEncrypted();
    if (encrypted) {
        if (ticket.password.isEmpty())
            raiseError(JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD);
        if (isAes) {
            aes = openAes(facts.storedBytes, aesRecord, ticket.password, m_name);
        } else {
            const QVector<QByteArray> passing = keysPassingHeader(facts, ticket.password);
            if (passing.isEmpty())
                raiseError(JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD);
            key = passing.first();
            if (passing.size() > 1) {
                // A wrong key passes the one-byte header check one time in 256: when both
                // keyings pass, a trial decoding of the first says by its CRC-32 whether it is
                // the one.
                ContentSink trial(nullptr, facts.uncompressedSize);
                if (verdict(decodeEntry(facts, &key, nullptr, trial), trial, facts) != 0)
                    key = passing.last();
            }
        }
    }

    // Without a target (checkOnly) the content is only counted and checked.
    QIODevice* target = nullptr;
    if (!checkOnly) {
        target = openTarget();
        if (!target)
            raiseInvalidArgument(__func__);
        // A file committed only on success shows nothing of a failed entry.
        if (const NewFile* file = dynamic_cast<const NewFile*>(target))
            if (!file->oldContentMayChange())
                use = ExtractionTarget::Discarded;
    }
    // AES content waits in memory until its code checks out, where the budget allows it; a
    // larger entry goes straight to the caller's device, and a failure is raised after it.
    std::unique_ptr<QIODevice> staging;
    if (aes && target && use == ExtractionTarget::Kept)
        staging.reset(newBudgetedMemoryDevice(facts.uncompressedSize, StagingThreshold));
    QIODevice* const sinkDevice = staging ? staging.get() : target;

    // Files of this library's own (extraction to a file or a tree) are written in large pieces;
    // a caller's device gets the content as it comes.
    std::unique_ptr<ThreadScratchLease<WriteGather>> gather;
    char* gatherBytes = nullptr;
    const qint64 gatherSize = qMin(facts.uncompressedSize, GatherPiece);
    if (gatherSize > 0 && !staging && dynamic_cast<NewFile*>(target)) {
        gather.reset(new ThreadScratchLease<WriteGather>);
        gatherBytes = (*gather)->reserve(gatherSize);
    }
    ContentSink sink(sinkDevice, facts.uncompressedSize, gatherBytes, gatherSize);
    const DecodeResult result = decodeEntry(facts, encrypted && !aes ? &key : nullptr, aes.get(), sink);
    if (result == DecodeResult::Ok)
        sink.flush();
    if (aes && aes->finish != AesZipStatus::Ok) {
        if (aes->cipherFailed || aes->finish == AesZipStatus::CryptoFailure)
            raiseWithReason(JOVZIP_ERROR_COMPRESSED_DATA, aes->decryptor.errorString());
        if (aes->readFailed)
            raiseStoredReadFailure(facts.storedBytes);
        raiseAuthenticationFailure(m_name);
    }
    if (sink.writeFailed()) {
        if (staging)
            raiseWriteFailure(JOVZIP_ERROR_STAGING_FAILED, sinkDevice, {displayName(m_name)});
        raiseWriteFailure(JOVZIP_ERROR_CONTENT_WRITE_FAILED, target, {displayName(m_name)});
    }
    const int outcome = verdict(result, sink, facts);
    if (outcome != 0)
        checkArchiveUnchanged(); // cut short or rewritten while it was read
    if (outcome == 0 && staging) {
        staging->seek(0);
        const BlockCopyResult r = copyBlocks(target, staging.get(), static_cast<int>(StoredChunk), sink.total());
        if (r.writeError)
            raiseWriteFailure(JOVZIP_ERROR_CONTENT_WRITE_FAILED, target, {displayName(m_name)});
        if (!r.ok() || r.copied != sink.total())
            raiseWithReason(JOVZIP_ERROR_STAGING_FAILED, r.readError ? readFailureReason(staging.get())
                                                                     : reasonText(Reason::EndedEarly),
                            {displayName(m_name)});
    }
    return outcome;
}

void CJOVZipFileEntry::extractPrepared(const ExtractionTicket& ticket, const std::function<QIODevice*()>& openTarget)
{
    if (extractContent(ticket, openTarget, ExtractionTarget::Kept) != 0)
        raiseError(JOVZIP_ERROR_CRC32_CHECK, {m_name});
}

void CJOVZipFileEntry::checkPrepared(const ExtractionTicket& ticket)
{
    if (extractContent(ticket, nullptr, ExtractionTarget::Discarded, true) != 0)
        raiseError(JOVZIP_ERROR_CRC32_CHECK, {m_name});
}

void CJOVZipFileEntry::extractTo(QIODevice* target)
{
    extractContentChecked([target] { return target; }, ExtractionTarget::Discarded);
}

QIODevice* CJOVZipFileEntry::data()
{
    checkUsable();
    // Only the content of a stored entry is its device: no other needs one kept.
    const bool ownContent = method() == Method::Stored && !isEncrypted();
    QIODevice* const dataDevice = ownContent ? storedData() : nullptr;
    if (ownContent && dataDevice) {
        // The entry's own device is the content: check it and hand it out at position 0, open.
        if (!dataDevice->isOpen())
            dataDevice->open(QIODevice::ReadWrite);
        StoredBytesReader in(dataDevice);
        StoredBuffer buffer;
        qint64 got;
        quint32 crc = 0;
        qint64 total = 0;
        while ((got = in.read(buffer.data(), StoredChunk)) > 0) {
            crc = crc32Block(crc, buffer.data(), static_cast<size_t>(got));
            total += got;
        }
        if (got < 0 || total != uncompressedSize64() || crc != crc32()) {
            checkArchiveUnchanged();
            raiseError(JOVZIP_ERROR_CRC32_CHECK, {m_name});
        }
        dataDevice->seek(0);
        return dataDevice;
    }
    std::unique_ptr<KBlockMemoryStream> result(new KBlockMemoryStream(QIODevice::ReadWrite));
    extractTo(result.get());
    result->seek(0);
    return result.release();
}

void CJOVZipFileEntry::saveToStream(QIODevice* device)
{
    extractContentChecked([device] { return device; }, ExtractionTarget::Kept);
}

void CJOVZipFileEntry::extractTo(const std::function<QIODevice*()>& openTarget)
{
    extractContentChecked(openTarget, ExtractionTarget::Kept);
}

void CJOVZipFileEntry::extractContentChecked(const std::function<QIODevice*()>& openTarget, ExtractionTarget use)
{
    const TransientDevice transient(this);
    if (extractContent(prepareExtraction(), openTarget, use) != 0)
        raiseError(JOVZIP_ERROR_CRC32_CHECK, {m_name});
}

namespace {
// Readers of the archive file that fileName may be must have their bytes before it changes:
// where a replaced file does not stay readable, they copy them out before extraction begins.
void protectInPlaceReaders(EntryOwner* owner, const QString& fileName)
{
    if (owner && !NewFile::keepsOldFilesReadable())
        owner->releaseInPlaceSource(fileName);
}
} // namespace

// The file that takes fileName's place once the content is whole and checks out: a failure
// leaves no file of its own and an earlier one of that name as it was. It is made only once
// the stored bytes can be read (the password checked).
void CJOVZipFileEntry::saveToFile(QString fileName)
{
    protectInPlaceReaders(ownerArchive(), fileName);
    std::unique_ptr<NewFile> file;
    extractTo([&] {
        file = NewFile::replacing(fileName, NewFile::Unbuffered);
        return file.get();
    });
    file->setMetadata(extractionMetadata());
    file->commit();
}

void CJOVZipFileEntry::decompressToFile(QString fileName)
{
    if (isEncrypted() || method() != Method::Deflate)
        raiseError(JOVZIP_ERROR_DECOMPRESS_TO_FILE_ONLY_ZLIB);
    protectInPlaceReaders(ownerArchive(), fileName);
    std::unique_ptr<NewFile> file;
    const int verdict = extractContent(
        prepareExtraction(),
        [&] {
            file = NewFile::replacing(fileName, NewFile::Unbuffered);
            return file.get();
        },
        ExtractionTarget::Kept);
    switch (verdict) {
    case 1:
        raiseError(JOVZIP_ERROR_EXTRACT_TO_FILE);
    case 2: // the large form is checked like every other extraction
        raiseError(JOVZIP_ERROR_CRC32_CHECK, {m_name});
    default:
        break;
    }
    file->setMetadata(extractionMetadata());
    file->commit();
}
