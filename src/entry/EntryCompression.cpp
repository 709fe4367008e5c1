// Content given to an entry becomes its stored bytes through the encode stages
// (src/pipeline/EntryEncoder.h): stored, raw deflate data or a sequence of LZMA blocks,
// encrypted when the archive has a password: behind the 12-byte header of the traditional
// cipher, or as WinZip's AES (salt and verifier, the data, the authentication code). Here the
// entry plans the encoding, gives up its old content, runs the stack and commits its records.
// Everything streams in chunks: the content is read once (twice for the traditional cipher,
// whose header carries the CRC-32) and the stored bytes are written once, straight into the
// data device.
#include "CJOVZipFileEntry.h"
#include "EncodeOutput.h"
#include "EntryOwner.h"
#include "JOVZipEntryWriter_p.h"
#include <jovzip/JOVZipEntryWriter.h>
#include "../codec/DeflateChoice.h"
#include "../crypto/AesZipFormat.h"
#include "../filesystem/SourceFile.h"
#include "../foundation/OperationProgress.h"
#include "../filesystem/SourceLink.h"
#include "../foundation/zipraise.h"
#include "../format/AesExtraField.h"
#include "../format/ExtraField.h"
#include "../format/ZipLimits.h"
#include "../format/ZipNames.h"
#include "../pipeline/ContentSource.h"
#include "../pipeline/EncodePlan.h"
#include "../pipeline/EncodeScratch.h"
#include "../pipeline/EntryEncoder.h"
#include "../pipeline/WholeContent.h"
#include "../staging/RegularFileOpen.h"
#include "../staging/StagingDevice.h"
#include "../staging/ThreadScratch.h"
#include <jovcommon/jovcommon.h>
#include <jovzip/jovzipcrc32.h>
#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <memory>

using namespace jovzip;

namespace {

// APPNOTE 4.4.3.2: 6.3 for LZMA; 2.0 for the others, as the library has always written them
// (stored content needs only 1.0; Python writes 2.0 for it too).
quint16 versionNeededFor(int method) { return method == Method::ZipLzma ? 63 : 20; }

// AE-2 for every entry, as 7-Zip writes it: the records carry 0 instead of the CRC-32 of the
// content. An AE-1 CRC-32 stands in the clear beside the ciphertext and lets anyone test a
// guess at the content without the password (and gives a short content away outright); the
// authentication code over every stored byte already does the CRC's work, and every AES
// reader takes AE-2 at any size.
constexpr quint16 AesVendorWritten = AesVendorAE2;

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

void CJOVZipFileEntry::raiseEncodeFailure(int status, QIODevice* dataDevice, const QString& cipherError) const
{
    switch (static_cast<EntryEncoder::Status>(status)) {
    case EntryEncoder::Status::Ok:
        return;
    case EntryEncoder::Status::CodecFailed:
        raiseError(JOVZIP_ERROR_COMPRESSED_DATA);
    case EntryEncoder::Status::CipherFailed:
        raiseWithReason(JOVZIP_ERROR_COMPRESSED_DATA, cipherError);
    case EntryEncoder::Status::OutputFailed:
        break;
    }
    raiseWriteFailure(JOVZIP_ERROR_STAGING_FAILED, dataDevice, {displayName(m_name)});
}

int CJOVZipFileEntry::contentMethod() const
{
    // An AES entry's method is the one its 0x9901 field names.
    AesExtraField loadedAes;
    if (method() == Method::Aes && aesField(&loadedAes) == AesExtraFieldStatus::Ok)
        return loadedAes.method;
    return method();
}

void CJOVZipFileEntry::takeEncodedMethod(const EncodePlan& plan, int contentMethod)
{
    const bool wasAes = method() == Method::Aes;
    if (wasAes) {
        // The old stored bytes are gone: the entry has its real method again, and AES only if
        // it is encrypted so once more (commitEncoded).
        m_extraField = withoutExtraBlock(m_extraField, AesExtraFieldId);
        m_centralExtra = withoutExtraBlock(m_centralExtra, AesExtraFieldId);
    }
    if (wasAes || contentMethod != plan.method || method() != plan.method)
        m_local.versionNeeded = versionNeededFor(plan.method);
    m_local.method = static_cast<quint16>(plan.method);
    // Bits 1 and 2 name the level for deflate and say "end marker" (bit 1) for LZMA.
    m_local.flags &= quint16(~GeneralFlag::DeflateOptions);
    if (plan.encoding == Encoding::Deflate)
        m_local.flags |= quint16(deflateFlagsForLevel(plan.level));
    else if (plan.encoding == Encoding::ZipLzma)
        m_local.flags |= GeneralFlag::LzmaEndMarker;
}

namespace {
// What committing stored bytes encoded by plan makes of a local header's values and extra field
// (and of a central record's own extra field, when given): the encryption flag follows the
// bytes, and AES entries get method 99 with their 0x9901 field.
void applyEncodedShape(const EncodePlan& plan, HeaderFields* local, QByteArray* extra, QByteArray* centralExtra)
{
    // The flag follows the bytes: set exactly when they were encrypted.
    local->flags = plan.encrypted() ? quint16(local->flags | GeneralFlag::Encrypted)
                                    : quint16(local->flags & ~GeneralFlag::Encrypted);
    if (plan.aes()) {
        // Method 99 in both headers, the real method in the 0x9901 field of both (APPNOTE
        // 4.4.3.2: version 5.1 for AES).
        const AesExtraField field{AesVendorWritten, static_cast<quint8>(plan.cipher), static_cast<quint16>(plan.method)};
        const QByteArray record = aesExtraFieldRecord(field);
        *extra += record;
        if (centralExtra)
            *centralExtra += record;
        local->method = Method::Aes;
        local->versionNeeded = AesVersionNeeded;
        if (AesVendorWritten == AesVendorAE2)
            local->crc32 = 0;
    }
}
} // namespace

void CJOVZipFileEntry::commitEncoded(const EncodePlan& plan, quint32 crc, qint64 size, qint64 storedSize)
{
    m_local.crc32 = crc;
    m_local.uncompressedSize = static_cast<quint64>(size);
    m_local.compressedSize = static_cast<quint64>(storedSize);
    applyEncodedShape(plan, &m_local, &m_extraField, m_hasCentralExtra ? &m_centralExtra : nullptr);
    syncCentralWithLocal();
}

void CJOVZipFileEntry::plannedLocalHeader(const EncodePlan& plan, LocalHeader* values, QByteArray* extra) const
{
    *values = m_local;
    *extra = m_extraField;
    applyEncodedShape(plan, values, extra, nullptr);
}

void CJOVZipFileEntry::setDataDescriptorFlag(bool on)
{
    m_local.flags = on ? quint16(m_local.flags | GeneralFlag::DataDescriptor)
                       : quint16(m_local.flags & ~GeneralFlag::DataDescriptor);
    syncCentralWithLocal();
}

void CJOVZipFileEntry::commitEncodedElsewhere(const EncodePlan& plan, int oldMethod, quint32 crc, qint64 size,
                                              qint64 storedSize)
{
    resetStoredBytes();
    takeEncodedMethod(plan, oldMethod);
    commitEncoded(plan, crc, size, storedSize);
}

void CJOVZipFileEntry::adoptEncodedContent(std::shared_ptr<QIODevice> device, const EncodePlan& plan,
                                           int oldMethod, quint32 crc, qint64 size, bool dataDescriptor)
{
    resetStoredBytes();
    m_data = std::move(device);
    takeEncodedMethod(plan, oldMethod);
    if (dataDescriptor)
        m_local.flags |= GeneralFlag::DataDescriptor;
    commitEncoded(plan, crc, size, m_data->size());
    m_data->seek(0);
}

EncodeRequest CJOVZipFileEntry::encodeRequest() const
{
    EntryOwner* o = ownerArchive();
    const WriteDefaults defaults = o ? o->writeDefaults() : WriteDefaults();
    EncodeRequest request;
    request.method = m_requestedMethod >= 0 ? m_requestedMethod : m_followsOwner ? defaults.method : contentMethod();
    request.level = m_requestedLevel > 0 ? m_requestedLevel : defaults.level;
    request.storeIfNotSmaller = defaults.storeIfNotSmaller;
    if (m_requestedMethod < 0 && m_followsOwner) {
        for (const QString& suffix : defaults.storedSuffixes) {
            if (!suffix.isEmpty() && m_name.endsWith(suffix, Qt::CaseInsensitive)) {
                request.storeWithoutTrying = true;
                break;
            }
        }
    }
    return request;
}

void CJOVZipFileEntry::setCompression(int method, int level)
{
    if (method != -1 && (method == Method::Bzip2 || !isWritableMethod(method)))
        raiseError(JOVZIP_ERROR_UNKNOWN_METHOD, {QString::number(method)});
    if (level != -1 && (level < FastestLevel || level > MaximumLevel))
        raiseInvalidArgument(__func__);
    m_requestedMethod = static_cast<qint16>(method);
    m_requestedLevel = static_cast<qint8>(level);
}

int CJOVZipFileEntry::compressionLevel()
{
    if (m_requestedLevel > 0)
        return m_requestedLevel;
    EntryOwner* o = ownerArchive();
    return o ? o->writeDefaults().level : DefaultLevel;
}

JOVZipEntryWriter* CJOVZipFileEntry::openWriteStream()
{
    return new JOVZipEntryWriter(new JOVZipEntryWriterPrivate(this, owner()));
}

void CJOVZipFileEntry::compressContent(QIODevice* source, QByteArray* bytes, EncodeOutput* output)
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

    const qint64 size = source->size();
    const ThreadScratchLease<EncodeScratch> scratch;
    // Refuses a method it cannot write before the entry changes at all.
    const int oldMethod = contentMethod();
    EncodePlan plan = planEncoding(encodeRequest(), size, archivePassword(), archiveEncryption(),
                                   flags() & GeneralFlag::DataDescriptor, *scratch);
    const auto raiseContentReadFailure = [&](const ContentSource& reader) {
        raiseWithReason(JOVZIP_ERROR_CONTENT_READ_FAILED,
                        reader.failed() ? readFailureReason(source) : reasonText(Reason::EndedEarly),
                        {displayName(m_name), QString::number(reader.total()), QString::number(size)});
    };
    // The encryption header carries the CRC-32, and the key stream depends on the header:
    // the CRC must be known before the first stored byte is written. The second pass must then
    // see the same bytes, or the header would vouch for other content than the stored bytes.
    // AES needs no such pass: nothing before the data depends on the content. Content compressed
    // whole is read once, before anything else, and so needs none either.
    std::unique_ptr<WholeContent> whole;
    quint32 wholeCrc = 0;
    if (plan.whole) {
        whole.reset(new WholeContent(size, plan.wholeOutputRoom));
        if (!whole->isValid())
            raiseWithReason(JOVZIP_ERROR_STAGING_FAILED, reasonText(Reason::NoDevice), {displayName(m_name)});
    }
    // Read where the streamed content would be read first, so that a failure leaves the entry
    // as it does there; compressed at once, and stored instead when that did not make it smaller.
    const auto readWhole = [&] {
        ContentSource reader(source, whole->input());
        if (!whole->read(reader))
            raiseContentReadFailure(reader);
        wholeCrc = reader.crc();
        const bool packed = whole->compress(*scratch->wholeDeflater(plan.level));
        if (plan.storeIfNotSmaller && (whole->packed() == 0 || whole->packed() >= size))
            plan = storedInstead(plan); // 0: it did not fit its room, so it is no smaller
        else if (!packed)
            raiseEncodeFailure(static_cast<int>(EntryEncoder::Status::CodecFailed), nullptr, QString());
    };
    const bool firstPass = (plan.crcFirst || (output && output->wantsCrcFirst(plan))) && !whole;
    if (whole && plan.crcFirst)
        readWhole();
    quint32 firstPassCrc = wholeCrc;
    if (firstPass) {
        ContentSource pass(source, scratch->content.data());
        while (pass.next(PipelineChunk) > 0) {
        }
        if (pass.failed() || pass.total() != size)
            raiseContentReadFailure(pass);
        firstPassCrc = pass.crc();
        if (!source->seek(0))
            raiseError(JOVZIP_ERROR_CONTENT_NOT_REWINDABLE, {displayName(m_name)});
    }

    // From here on the old content is gone: a failure leaves the entry with none, as a new one.
    if (output)
        resetStoredBytes();
    else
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
    if (!output && !m_data)
        raiseError(JOVZIP_ERROR_COMPRESSED_DATA);
    takeEncodedMethod(plan, oldMethod);

    if (whole && !plan.crcFirst) {
        readWhole();
        takeEncodedMethod(plan, oldMethod); // stored, where compressing did not pay
    }
    if (plan.crcFirst)
        m_local.crc32 = firstPassCrc; // the check value, unless a data descriptor makes it the time
    // One run of the stack over the content into the data device (or the output, which is told
    // the plan first); the CRC-32 of what it read. countProgress: the first run's reading is the
    // operation's progress (a second one, to store what did not shrink, reads the same content
    // again).
    const auto encode = [&](const EncodePlan& run, qint64* dataWritten, bool countProgress) {
        QIODevice* const dataDevice =
            output ? output->begin(this, run, size, whole || firstPass, whole ? wholeCrc : firstPassCrc) : m_data.get();
        if (!dataDevice)
            raiseError(JOVZIP_ERROR_COMPRESSED_DATA);
        EntryEncoder encoder(run, dataDevice, *scratch, whole.get());
        raiseEncodeFailure(static_cast<int>(encoder.begin(static_cast<long>(checkValue()))), dataDevice,
                           encoder.cipherError());
        ContentSource in(source, scratch->content.data());
        EntryEncoder::Status status = EntryEncoder::Status::Ok;
        if (whole) {
            status = encoder.write(whole->input(), size, true);
            if (countProgress)
                progressStep(size); // the operation's progress; raises once it is cancelled
        } else {
            for (;;) {
                const qint64 got = in.next(PipelineChunk);
                const bool last = got < PipelineChunk || in.total() >= size;
                status = encoder.write(in.data(), got, last);
                if (countProgress && status == EntryEncoder::Status::Ok)
                    progressStep(got); // as above
                if (last || status != EntryEncoder::Status::Ok)
                    break;
            }
        }
        raiseEncodeFailure(static_cast<int>(status), dataDevice, encoder.cipherError());
        if (!whole && (in.failed() || in.total() != size))
            raiseContentReadFailure(in);
        if (firstPass && in.crc() != firstPassCrc)
            raiseError(JOVZIP_ERROR_CONTENT_CHANGED, {displayName(m_name)});
        // The code over all the ciphertext goes after it.
        raiseEncodeFailure(static_cast<int>(encoder.finish()), dataDevice, encoder.cipherError());
        *dataWritten = encoder.dataWritten();
        return whole ? wholeCrc : in.crc();
    };
    qint64 dataWritten = 0;
    quint32 crc = encode(plan, &dataWritten, true);
    whole.reset(); // the room goes back before the entry is finished
    // Streamed content whose compressed form came out no smaller is read again and stored: its
    // first compression is the only way to know (as Info-ZIP's zip and 7-Zip find it out too).
    // An output that cannot take back what it was given (a pipe) keeps the compressed form.
    if (plan.compresses() && plan.storeIfNotSmaller && dataWritten >= size && (!output || output->canBeginAgain()) &&
        source->seek(0)) {
        const quint32 compressedCrc = crc;
        plan = storedInstead(plan);
        if (!output) {
            prepareDataDevice(size);
            if (!m_data)
                raiseError(JOVZIP_ERROR_COMPRESSED_DATA);
        }
        takeEncodedMethod(plan, oldMethod);
        crc = encode(plan, &dataWritten, false);
        if (crc != compressedCrc)
            raiseError(JOVZIP_ERROR_CONTENT_CHANGED, {displayName(m_name)});
    }

    commitEncoded(plan, crc, size, output ? output->storedWritten() : m_data->size());
    if (!output)
        m_data->seek(0);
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

void CJOVZipFileEntry::loadFromTreeFile(const QString& path, EncodeOutput* output)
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
    compressContent(&file, nullptr, output);
#else
    const QFileInfo info(path);
    const QDateTime modified = info.lastModified();
    m_local.dosDateTime = static_cast<quint32>(DateTimeToFileDate(dateTimeToDouble(modified)));
    syncCentralWithLocal();
    recordFileMetadata(unixModeOf(info), modified.toSecsSinceEpoch());
    QFile file;
    openRegularFileForReading(file, path);
    compressContent(&file, nullptr, output);
#endif
}

void CJOVZipFileEntry::loadFromTreeLink(const SourceLink& link, EncodeOutput* output)
{
    m_local.dosDateTime = static_cast<quint32>(DateTimeToFileDate(link.localDateTime));
    syncCentralWithLocal();
    recordFileMetadata(link.unixMode, link.modifiedUtc);
    QByteArray text = link.text; // shared, not copied
    compressContent(nullptr, &text, output);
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
