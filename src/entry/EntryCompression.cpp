// Content given to an entry becomes its stored bytes: stored, raw deflate data or a sequence of
// LZMA blocks, encrypted when the archive has a password: behind the 12-byte header of the
// traditional cipher, or as WinZip's AES (salt and verifier, the data, the authentication
// code). Everything streams in chunks: the content is read once (twice for the traditional
// cipher, whose header carries the CRC-32) and the stored bytes are written once, straight
// into the data device.
#include "CJOVZipFileEntry.h"
#include "EntryOwner.h"
#include "../codec/DeflateChoice.h"
#include "../codec/LibdeflateCodec.h"
#include "../codec/LzmaBlockCodec.h"
#include "../staging/RegularFileOpen.h"
#include "../staging/StagingBudget.h"
#include "../staging/StagingDevice.h"
#include "../staging/ThreadScratch.h"
#include "../staging/WholeBuffers.h"
#include "../codec/ZlibStream.h"
#include "../crypto/AesZipEncryptor.h"
#include "../crypto/JOVZipEncryptEngine_p.h"
#include "../crypto/ZipCryptoPassword.h"
#include "../crypto/crc32table.h"
#include "../filesystem/SourceFile.h"
#include "../foundation/zipraise.h"
#include "../format/AesExtraField.h"
#include "../format/ExtraField.h"
#include "../format/ZipLimits.h"
#include "../format/ZipNames.h"
#include <jovcommon/jovcommon.h>
#include <jovzip/jovzipcrc32.h>
#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <memory>
#include <vector>

using namespace jovzip;

namespace {

constexpr qint64 ContentChunk = 65536;
// Every deflate entry is made at zlib's default level, by zlib or by libdeflate's equivalent.
constexpr int EntryZlibLevel = Z_DEFAULT_COMPRESSION;
constexpr quint16 VersionNeededDeflate = 20; // APPNOTE 4.4.3.2

// Writes stored bytes to the data device, encrypting them on the way when a cipher is given
// (the traditional engine or the AES encryptor).
class StoredBytesWriter {
public:
    StoredBytesWriter(QIODevice* device, JOVZipEncryptEngine* engine, AesZipEncryptor* aes)
        : m_device(device), m_engine(engine), m_aes(aes)
    {
        if (m_engine || m_aes)
            m_scratch.resize(ContentChunk);
    }

    // False when the device refused bytes or the cipher failed (cipherFailed()).
    bool write(const char* data, qint64 length)
    {
        if (!m_engine && !m_aes)
            return writeFully(m_device, data, length);
        while (length > 0) {
            const int piece = static_cast<int>(qMin<qint64>(length, ContentChunk));
            memcpy(m_scratch.data(), data, static_cast<size_t>(piece));
            if (m_engine) {
                m_engine->encodeBuffer(m_scratch.data(), piece);
            } else if (!m_aes->encrypt(m_scratch.data(), piece)) {
                m_cipherFailed = true;
                return false;
            }
            if (!writeFully(m_device, m_scratch.data(), piece))
                return false;
            data += piece;
            length -= piece;
        }
        return true;
    }
    bool cipherFailed() const { return m_cipherFailed; }

private:
    QIODevice* m_device;
    JOVZipEncryptEngine* m_engine;
    AesZipEncryptor* m_aes;
    std::vector<char> m_scratch;
    bool m_cipherFailed = false;
};

// AE-2 for every entry, as 7-Zip writes it: the records carry 0 instead of the CRC-32 of the
// content. An AE-1 CRC-32 stands in the clear beside the ciphertext and lets anyone test a
// guess at the content without the password (and gives a short content away outright); the
// authentication code over every stored byte already does the CRC's work, and every AES
// reader takes AE-2 at any size.
constexpr quint16 AesVendorWritten = AesVendorAE2;

// The strength of an AES setting; the enum's values are the 0x9901 field's.
AesStrength aesStrengthOf(JOVZipEncryption encryption) { return static_cast<AesStrength>(encryption); }

// Reads the whole content from position 0 in chunks, keeping count and CRC-32.
class ContentReader {
public:
    // buffer: ContentChunk bytes.
    ContentReader(QIODevice* source, char* buffer) : m_source(source), m_buffer(buffer) {}

    // Fills up to want bytes (a short count only at the end of the content).
    qint64 next(qint64 want)
    {
        qint64 got = 0;
        while (got < want) {
            const qint64 r = m_source->read(m_buffer + got, want - got);
            if (r < 0) {
                m_failed = true;
                break;
            }
            if (r == 0)
                break;
            got += r;
        }
        m_crc = crc32Block(m_crc, m_buffer, static_cast<size_t>(got));
        m_total += got;
        return got;
    }
    const char* data() const { return m_buffer; }
    quint32 crc() const { return m_crc; }
    qint64 total() const { return m_total; }
    bool failed() const { return m_failed; }

private:
    QIODevice* m_source;
    char* m_buffer;
    quint32 m_crc = 0;
    qint64 m_total = 0;
    bool m_failed = false;
};

// The content buffer and deflaters of a compression, kept by each thread between entries.
struct CompressionScratch {
    std::unique_ptr<char[]> content{new char[ContentChunk]};
    std::unique_ptr<ZlibDeflater> deflater;
    std::unique_ptr<LibdeflateCompressor> wholeDeflater;

    ZlibDeflater* rawDeflater()
    {
        if (!deflater || !deflater->reset())
            deflater.reset(new ZlibDeflater(EntryZlibLevel, -15));
        return deflater.get();
    }
    LibdeflateCompressor* libdeflate()
    {
        if (!wholeDeflater)
            wholeDeflater.reset(new LibdeflateCompressor(libdeflateLevelFor(EntryZlibLevel)));
        return wholeDeflater.get();
    }
};

// Content small enough to be deflated whole: read at once (which gives its CRC-32 before
// anything is written), compressed by libdeflate in one call. Both buffers are counted in the
// staging budget while they exist (WholeBuffers).
class WholeContent {
public:
    WholeContent(qint64 size, qint64 outputRoom)
        : m_buffers(size + 1, outputRoom, WholeBuffers::Place::MemoryOrFile) // one more: content that grew shows
        , m_size(size)
        , m_outputRoom(outputRoom)
    {
    }
    bool isValid() const { return m_buffers.isValid(); }
    char* input() { return m_buffers.first(); }
    // Reads the content through reader (made over input()); false unless exactly size bytes
    // came (reader tells why).
    bool read(ContentReader& reader) { return reader.next(m_size + 1) == m_size && !reader.failed(); }
    // The raw deflate data of the content, or -1.
    qint64 compress(LibdeflateCompressor& compressor)
    {
        const qint64 n = compressor.compress(m_buffers.first(), m_size, m_buffers.second(), m_outputRoom);
        return n > 0 ? n : -1;
    }
    const char* output() const { return m_buffers.second(); }

private:
    WholeBuffers m_buffers;
    qint64 m_size;
    qint64 m_outputRoom;
};

} // namespace

// New content gets a staging device of its own, chosen by its size: reusing the old one would
// keep a memory stream (outside the memory budget) for content of any size, or a tail of
// longer old bytes.
void CJOVZipFileEntry::prepareDataDevice(qint64 expectedSize)
{
    resetStoredBytes();
    StagingDevice staging(m_name, expectedSize, QString(), true, StagingThreshold, ownerSpill());
    m_data.reset(staging.device);
}

void CJOVZipFileEntry::compressContent(QIODevice* source, QByteArray* bytes)
{
    QBuffer bytesDevice; // shares the array's bytes, no copy
    if (bytes) {
        bytesDevice.setBuffer(bytes);
        bytesDevice.open(QIODevice::ReadOnly);
        source = &bytesDevice;
    }
    if (!source)
        raiseInvalidArgument(__func__);
    // The entry's own device (what data() gives for a stored entry) is replaced below: take
    // the content out of it first.
    std::unique_ptr<KBlockMemoryStream> ownContent;
    if (source == m_data.get()) {
        ownContent.reset(new KBlockMemoryStream(QIODevice::ReadWrite));
        if (!source->seek(0) || ownContent->loadFromStream(source, -1) != source->size())
            raiseError(JOVZIP_ERROR_CONTENT_NOT_REWINDABLE, {displayName(m_name)});
        source = ownContent.get();
    }
    if (!source->isOpen() || !source->isReadable() || !source->seek(0))
        raiseError(JOVZIP_ERROR_CONTENT_NOT_REWINDABLE, {displayName(m_name)});

    // Methods this library reads but does not write take new content as deflate; any other
    // it cannot write is refused before the entry changes at all. An AES entry's method is
    // the one its 0x9901 field names.
    int entryMethod = method();
    AesExtraField loadedAes;
    if (entryMethod == Method::Aes && aesField(&loadedAes) == AesExtraFieldStatus::Ok)
        entryMethod = loadedAes.method;
    const bool becomesDeflate = entryMethod == Method::Bzip2 || entryMethod == Method::ZipLzma;
    if (becomesDeflate)
        entryMethod = Method::Deflate;
    if (entryMethod != Method::Stored && entryMethod != Method::Deflate && entryMethod != Method::Lzma)
        raiseError(JOVZIP_ERROR_UNKNOWN_METHOD, {QString::number(entryMethod)});

    const qint64 size = source->size();
    const QString password = archivePassword();
    const bool encrypt = !password.isEmpty();
    const JOVZipEncryption cipher = encrypt ? archiveEncryption() : zeTraditional;
    const bool aes = cipher != zeTraditional;
    const bool checkFromTime = flags() & GeneralFlag::DataDescriptor;

    const ThreadScratchLease<CompressionScratch> scratch;
    const auto raiseContentReadFailure = [&](const ContentReader& reader) {
        raiseWithReason(JOVZIP_ERROR_CONTENT_READ_FAILED,
                        reader.failed() ? readFailureReason(source) : reasonText(Reason::EndedEarly),
                        {displayName(m_name), QString::number(reader.total()), QString::number(size)});
    };
    // The encryption header carries the CRC-32, and the key stream depends on the header:
    // the CRC must be known before the first stored byte is written. The second pass must then
    // see the same bytes, or the header would vouch for other content than the stored bytes.
    // AES needs no such pass: nothing before the data depends on the content. Content deflated
    // whole is read once, before anything else, and so needs none either. The choice depends
    // on the size and the configured budget alone, so that the archive's bytes do not.
    const bool crcFirst = encrypt && !aes && !checkFromTime;
    std::unique_ptr<WholeContent> whole;
    quint32 wholeCrc = 0;
    if (entryMethod == Method::Deflate) {
        LibdeflateCompressor* const compressor = scratch->libdeflate();
        const qint64 outputRoom = compressor->isValid() ? compressor->bound(size) : 0;
        if (compressor->isValid() && deflateWhole(size, outputRoom, StagingBudget::limit())) {
            whole.reset(new WholeContent(size, outputRoom));
            if (!whole->isValid())
                raiseWithReason(JOVZIP_ERROR_STAGING_FAILED, reasonText(Reason::NoDevice), {displayName(m_name)});
        }
    }
    // Read where the streamed content would be read first, so that a failure leaves the entry
    // as it does there.
    const auto readWhole = [&] {
        ContentReader reader(source, whole->input());
        if (!whole->read(reader))
            raiseContentReadFailure(reader);
        wholeCrc = reader.crc();
    };
    const bool wholeRead = whole != nullptr;
    const bool firstPass = crcFirst && !wholeRead;
    if (wholeRead && crcFirst)
        readWhole();
    quint32 firstPassCrc = wholeCrc;
    if (firstPass) {
        ContentReader pass(source, scratch->content.get());
        while (pass.next(ContentChunk) > 0) {
        }
        if (pass.failed() || pass.total() != size)
            raiseContentReadFailure(pass);
        firstPassCrc = pass.crc();
        if (!source->seek(0))
            raiseError(JOVZIP_ERROR_CONTENT_NOT_REWINDABLE, {displayName(m_name)});
    }

    // From here on the old content is gone: a failure leaves the entry with none, as a new one.
    prepareDataDevice(size);
    struct DropUnlessDone {
        CJOVZipFileEntry* entry;
        bool done = false;
        ~DropUnlessDone()
        {
            if (!done)
                entry->dropContent();
        }
    } dropUnlessDone{this};
    QIODevice* const dataDevice = m_data.get();
    if (!dataDevice)
        raiseError(JOVZIP_ERROR_COMPRESSED_DATA);
    if (method() == Method::Aes) {
        // The old stored bytes are gone: the entry has its real method again, and AES only if
        // it is encrypted so once more (below).
        m_local.method = static_cast<quint16>(entryMethod);
        m_local.versionNeeded = VersionNeededDeflate;
        m_extraField = withoutExtraBlock(m_extraField, AesExtraFieldId);
        m_centralExtra = withoutExtraBlock(m_centralExtra, AesExtraFieldId);
    }
    if (becomesDeflate) {
        // The old stored bytes are gone: the entry is a deflate entry from here on. Flag bit 1
        // said "end marker" for LZMA; for deflate bits 1 and 2 name the level, the default here.
        m_local.method = Method::Deflate;
        m_local.flags &= quint16(~GeneralFlag::DeflateOptions);
        m_local.versionNeeded = VersionNeededDeflate;
    }

    if (wholeRead && !crcFirst)
        readWhole();

    std::unique_ptr<ZipCryptoEncryptor> engine;
    std::unique_ptr<AesZipEncryptor> aesEncryptor;
    if (aes) {
        // Salt and verifier go before the data; a fresh salt for every entry and every content.
        aesEncryptor.reset(new AesZipEncryptor);
        if (aesEncryptor->begin(password, aesStrengthOf(cipher)) != AesZipStatus::Ok)
            raiseWithReason(JOVZIP_ERROR_COMPRESSED_DATA, aesEncryptor->errorString());
        const QByteArray header = aesEncryptor->header();
        if (!writeFully(dataDevice, header.constData(), header.size()))
            raiseWriteFailure(JOVZIP_ERROR_STAGING_FAILED, dataDevice, {displayName(m_name)});
    } else if (encrypt) {
        engine.reset(new ZipCryptoEncryptor);
        unsigned char header[12];
        if (crcFirst)
            m_local.crc32 = firstPassCrc; // the check value, unless a data descriptor makes it the time
        engine->createHeaderWithKey(header, zipCryptoWriteKey(password), static_cast<long>(checkValue()));
        if (!writeFully(dataDevice, reinterpret_cast<const char*>(header), 12))
            raiseWriteFailure(JOVZIP_ERROR_STAGING_FAILED, dataDevice, {displayName(m_name)});
    }
    StoredBytesWriter out(dataDevice, engine.get(), aesEncryptor.get());
    ContentReader in(source, scratch->content.get());
    bool writeFailed = false;

    if (entryMethod == Method::Stored) {
        qint64 got;
        while ((got = in.next(ContentChunk)) > 0)
            if (!out.write(in.data(), got)) {
                writeFailed = true;
                break;
            }
    } else if (whole) {
        const qint64 packed = whole->compress(*scratch->libdeflate());
        if (packed < 0)
            raiseError(JOVZIP_ERROR_COMPRESSED_DATA);
        writeFailed = !out.write(whole->output(), packed);
        whole.reset(); // the room goes back before the entry is finished
    } else if (entryMethod == Method::Deflate) {
        // Raw deflate data at zlib's default level, as every zip reader expects it. Even an
        // empty content gets its two-byte final block, so the stored bytes are always a valid
        // deflate stream.
        ZlibDeflater& deflater = *scratch->rawDeflater();
        if (deflater.initStatus() != Z_OK)
            raiseError(JOVZIP_ERROR_COMPRESSED_DATA);
        const ZlibSink sink = [&](const char* data, qint64 length) {
            if (!out.write(data, length)) {
                writeFailed = true;
                return false;
            }
            return true;
        };
        int status;
        for (;;) {
            const qint64 got = in.next(ContentChunk);
            const bool last = got < ContentChunk || in.total() >= size;
            status = deflater.feed(in.data(), got, last, sink);
            if (last || (status < 0 && status != Z_BUF_ERROR))
                break;
        }
        if (!writeFailed && status != Z_STREAM_END)
            raiseError(JOVZIP_ERROR_COMPRESSED_DATA);
    } else { // LZMA: one block per 65,536 content bytes, each a 32-bit length and raw LZMA data
        std::vector<unsigned char> packed(LzmaBlockOutputCapacity);
        qint64 got;
        while ((got = in.next(LzmaBlockSize)) > 0) {
            size_t packedLength = packed.size();
            if (lzmaCompressBlock(reinterpret_cast<const unsigned char*>(in.data()), static_cast<size_t>(got),
                                  packed.data(), &packedLength) != 0)
                raiseError(JOVZIP_ERROR_COMPRESSED_DATA);
            unsigned char length[4];
            put32(length, static_cast<quint32>(packedLength));
            if (!out.write(reinterpret_cast<const char*>(length), 4) ||
                !out.write(reinterpret_cast<const char*>(packed.data()), static_cast<qint64>(packedLength))) {
                writeFailed = true;
                break;
            }
        }
    }

    if (writeFailed && out.cipherFailed())
        raiseWithReason(JOVZIP_ERROR_COMPRESSED_DATA, aesEncryptor->errorString());
    if (writeFailed)
        raiseWriteFailure(JOVZIP_ERROR_STAGING_FAILED, dataDevice, {displayName(m_name)});
    if (!wholeRead && (in.failed() || in.total() != size))
        raiseContentReadFailure(in);
    if (firstPass && in.crc() != firstPassCrc)
        raiseError(JOVZIP_ERROR_CONTENT_CHANGED, {displayName(m_name)});
    if (aesEncryptor) {
        // The code over all the ciphertext goes after it.
        char code[AesAuthenticationCodeLength];
        if (aesEncryptor->finish(code) != AesZipStatus::Ok)
            raiseWithReason(JOVZIP_ERROR_COMPRESSED_DATA, aesEncryptor->errorString());
        if (!writeFully(dataDevice, code, AesAuthenticationCodeLength))
            raiseWriteFailure(JOVZIP_ERROR_STAGING_FAILED, dataDevice, {displayName(m_name)});
    }
    const qint64 storedSize = dataDevice->size();

    m_local.crc32 = wholeRead ? wholeCrc : in.crc();
    m_local.uncompressedSize = static_cast<quint64>(size);
    m_local.compressedSize = static_cast<quint64>(storedSize);
    // The flag follows the bytes: set exactly when they were encrypted.
    m_local.flags = encrypt ? quint16(m_local.flags | GeneralFlag::Encrypted)
                            : quint16(m_local.flags & ~GeneralFlag::Encrypted);
    if (aes) {
        // Method 99 in both headers, the real method in the 0x9901 field of both (APPNOTE
        // 4.4.3.2: version 5.1 for AES).
        const AesExtraField field{AesVendorWritten, static_cast<quint8>(cipher), static_cast<quint16>(entryMethod)};
        const QByteArray record = aesExtraFieldRecord(field);
        m_extraField += record;
        if (m_hasCentralExtra)
            m_centralExtra += record;
        m_local.method = Method::Aes;
        m_local.versionNeeded = AesVersionNeeded;
        if (AesVendorWritten == AesVendorAE2)
            m_local.crc32 = 0;
    }
    syncCentralWithLocal();
    dataDevice->seek(0);
    dropUnlessDone.done = true;
}

void CJOVZipFileEntry::dropContent()
{
    resetStoredBytes();
    m_local.crc32 = 0;
    m_local.compressedSize = 0;
    m_local.uncompressedSize = 0;
    m_local.flags = quint16(m_local.flags & ~GeneralFlag::Encrypted);
    syncCentralWithLocal();
}

void CJOVZipFileEntry::setData(QIODevice* device) { compressContent(device, nullptr); }

void CJOVZipFileEntry::setData(QByteArray data) { compressContent(nullptr, &data); }

void CJOVZipFileEntry::loadFromStream(QIODevice* device) { compressContent(device, nullptr); }

void CJOVZipFileEntry::loadFromFile(QString fileName)
{
    // A FIFO or device would block the open or never end: only regular files are content.
    QFile file;
    openRegularFileForReading(file, fileName);
    compressContent(&file, nullptr);
}

void CJOVZipFileEntry::loadFromTreeFile(const QString& path)
{
#if JOVZIP_POSIX_FILESYSTEM
    const auto record = [this](const SourceFacts& facts) {
        m_local.dosDateTime = static_cast<quint32>(DateTimeToFileDate(facts.localDateTime));
        syncCentralWithLocal();
        recordFileMetadata(facts.unixMode, facts.modifiedUtc);
    };
    SourceFile file;
    QString reason;
    switch (file.openFile(path, &reason)) {
    case SourceFile::Opened::Ok:
        break;
    case SourceFile::Opened::NotRegular: // the walk passes them by; this one came meanwhile
        record(file.facts());
        raiseError(JOVZIP_ERROR_NOT_A_REGULAR_FILE, {path});
    case SourceFile::Opened::Failed: {
        SourceFacts facts;
        if (SourceFile::factsOf(path, &facts)) // an unreadable file is still described as it is
            record(facts);
        raiseOpenFailure(reason, path);
    }
    }
    record(file.facts());
    compressContent(&file, nullptr);
#else
    const QFileInfo info(path);
    const QDateTime modified = info.lastModified();
    m_local.dosDateTime = static_cast<quint32>(DateTimeToFileDate(dateTimeToDouble(modified)));
    syncCentralWithLocal();
    recordFileMetadata(unixModeOf(info), modified.toSecsSinceEpoch());
    loadFromFile(path);
#endif
}

void CJOVZipFileEntry::compressFromFile(QString fileName)
{
    if (!archivePassword().isEmpty() || method() != Method::Deflate)
        raiseError(JOVZIP_ERROR_COMPRESS_FROM_FILE_ONLY_ZLIB);
    QFile file;
    try {
        openRegularFileForReading(file, fileName);
    } catch (JOVException& e) {
        if (e.kind == JOVZIP_ERROR_OPEN_FAILED)
            e.code = -1; // here, unlike the other open failures
        throw;
    }
    // Without a password the ordinary pipeline is already the large-file form: one pass,
    // straight from the file into the data device (a temporary file above 16 MiB).
    compressContent(&file, nullptr);
}
