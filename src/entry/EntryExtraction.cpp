// An entry's stored bytes become its content again through the decode stages
// (src/pipeline/EntryDecoder.h): stored bytes, deciphered when protected, decoded by method,
// bounded by the recorded size and checked against the CRC-32 and, for AES, the authentication
// code. Here the content is written on: into a file of the library's own in large pieces, or
// into a caller's device, which receives nothing of an AES entry that fails its code where the
// staging budget lets the content wait in memory.
#include "CJOVZipFileEntry.h"
#include "JOVZipEntryReader_p.h"
#include <jovzip/JOVZipEntryReader.h>
#include "EntryOwner.h"
#include "../crypto/crc32table.h"
#include "../filesystem/NewFile.h"
#include "../foundation/OperationProgress.h"
#include "../foundation/zipraise.h"
#include "../format/ZipMethods.h"
#include "../format/ZipNames.h"
#include "../pipeline/DecipherChoice.h"
#include "../pipeline/EntryDecoder.h"
#include "../staging/StagingDevice.h"
#include "../staging/ThreadScratch.h"
#include <jovcommon/jovcommon.h>
#include <cstring>
#include <functional>
#include <memory>

using namespace jovzip;

namespace {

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

// Writes content on, in pieces of the gathering buffer's size when one is given (the decoders
// hand out a window at a time): a file then takes a few large writes instead of one per window.
class GatheringWriter {
public:
    GatheringWriter(QIODevice* target, char* gather, qint64 gatherSize)
        : m_target(target), m_gather(gather), m_gatherSize(gather ? gatherSize : 0)
    {
    }

    bool write(const char* data, qint64 length)
    {
        if (!m_gather)
            return writeFully(m_target, data, length);
        while (length > 0) {
            if (m_held == 0 && length >= m_gatherSize)
                return writeFully(m_target, data, length); // already a piece of its own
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
        return held == 0 || writeFully(m_target, m_gather, held);
    }

private:
    QIODevice* m_target;
    char* m_gather;
    qint64 m_gatherSize;
    qint64 m_held = 0;
};

using ScratchLease = ThreadScratchLease<DecodeScratch>;

} // namespace

bool CJOVZipFileEntry::readableAesRecord(AesExtraField* record) const
{
    // An AES entry is decoded by the method its 0x9901 field names.
    if (method() != Method::Aes)
        return false;
    *record = readableAesField(aesField(record), *record, m_name);
    return true;
}

DecodeFacts CJOVZipFileEntry::decodeFacts(const AesExtraField* aesRecord) const
{
    DecodeFacts facts;
    facts.decoding = decodingFor(aesRecord ? aesRecord->method : method(), flags(), m_name);
    facts.flags = flags();
    facts.uncompressedSize = qint64(m_local.uncompressedSize);
    facts.crc = m_local.crc32;
    facts.crcRecorded = !aesRecord || aesRecord->version == AesVendorAE1;
    facts.check = static_cast<long>(checkValue());
    return facts;
}

CJOVZipFileEntry::ExtractionTicket CJOVZipFileEntry::prepareExtraction()
{
    checkUsable();
    AesExtraField aesRecord;
    decodeFacts(readableAesRecord(&aesRecord) ? &aesRecord : nullptr); // raises for what cannot be read
    ExtractionTicket ticket;
    if (storedData() && isEncrypted()) { // the device made here, before any worker reads it
        ticket.attempt = 1;
        if (!passwordForExtraction(1, &ticket.password) || (ticket.password.isEmpty() && !retryPassword(&ticket)))
            raiseError(JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD);
    }
    return ticket;
}

CJOVZipFileEntry::ExtractionTicket CJOVZipFileEntry::prepareExtraction(const QString& password)
{
    checkUsable();
    AesExtraField aesRecord;
    decodeFacts(readableAesRecord(&aesRecord) ? &aesRecord : nullptr); // raises for what cannot be read
    ExtractionTicket ticket;
    if (storedData() && isEncrypted()) {
        ticket.attempt = 1;
        ticket.password = password;
        if (password.isEmpty()) // nobody to ask for another
            raiseError(JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD);
    }
    return ticket;
}

// An empty answer is wrong without trying it.
bool CJOVZipFileEntry::retryPassword(ExtractionTicket* ticket)
{
    if (ticket->attempt < 1)
        return false;
    QString password = ticket->password; // the callback is told its last answer
    do {
        if (!passwordForExtraction(++ticket->attempt, &password)) {
            ticket->attempt = 0; // given up: never asked again
            return false;
        }
    } while (password.isEmpty());
    ticket->password = password;
    return true;
}

bool CJOVZipFileEntry::refusedPassword(const std::exception_ptr& failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const JOVException& e) {
        return e.kind == JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD;
    } catch (...) {
    }
    return false;
}

void CJOVZipFileEntry::extractContent(const ExtractionTicket& ticket, const std::function<QIODevice*()>& openTarget,
                                      ExtractionTarget use, bool checkOnly, bool damageAsExtractToFile)
{
    checkUsable();
    checkArchiveUnchanged();
    AesExtraField aesRecord;
    const bool isAes = readableAesRecord(&aesRecord);
    const DecodeFacts facts = decodeFacts(isAes ? &aesRecord : nullptr);
    QIODevice* const stored = m_data.get();
    const ScratchLease scratch;
    const DecoderOptions options;

    // The key is settled before the target is touched: a wrong password leaves it as it was.
    std::unique_ptr<Decipher> decipher;
    const bool encrypted = stored && isEncrypted();
    if (encrypted)
        decipher = chooseDecipher(facts, stored, isAes ? &aesRecord : nullptr, ticket.password, m_name, *scratch,
                                  options);
    const bool aes = encrypted && isAes;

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
    GatheringWriter writer(sinkDevice, gatherBytes, gatherSize);
    EntryDecoder decoder(facts, stored, std::move(decipher), *scratch, options);
    bool writeFailed = false;
    DecodedPiece piece;
    while (decoder.next(&piece) == EntryDecoder::Status::Piece) {
        if (sinkDevice && !writer.write(piece.data, piece.length)) {
            writeFailed = true;
            decoder.stop();
            break;
        }
        progressStep(piece.length); // the operation's progress; raises once it is cancelled
    }
    if (!writeFailed && sinkDevice && decoder.decodedToEnd())
        writeFailed = !writer.flush();
    if (decoder.cipherStatus() != AesZipStatus::Ok) {
        checkArchiveUnchanged();
        raiseDecodeFailure(decoder, m_name, stored);
    }
    if (writeFailed) {
        if (staging)
            raiseWriteFailure(JOVZIP_ERROR_STAGING_FAILED, sinkDevice, {displayName(m_name)});
        raiseWriteFailure(JOVZIP_ERROR_CONTENT_WRITE_FAILED, target, {displayName(m_name)});
    }
    const EntryDecoder::Outcome outcome = decoder.outcome();
    if (outcome != EntryDecoder::Outcome::Sound) {
        checkArchiveUnchanged(); // cut short or rewritten while it was read
        if (damageAsExtractToFile && outcome == EntryDecoder::Outcome::Damaged)
            raiseError(JOVZIP_ERROR_EXTRACT_TO_FILE);
        raiseDecodeFailure(decoder, m_name, stored);
    }
    if (staging) {
        staging->seek(0);
        const BlockCopyResult r = copyBlocks(target, staging.get(), static_cast<int>(PipelineChunk), decoder.total());
        if (r.writeError)
            raiseWriteFailure(JOVZIP_ERROR_CONTENT_WRITE_FAILED, target, {displayName(m_name)});
        if (!r.ok() || r.copied != decoder.total())
            raiseWithReason(JOVZIP_ERROR_STAGING_FAILED, r.readError ? readFailureReason(staging.get())
                                                                     : reasonText(Reason::EndedEarly),
                            {displayName(m_name)});
    }
}

void CJOVZipFileEntry::extractPrepared(const ExtractionTicket& ticket, const std::function<QIODevice*()>& openTarget)
{
    extractContent(ticket, openTarget, ExtractionTarget::Kept);
}

void CJOVZipFileEntry::checkPrepared(const ExtractionTicket& ticket)
{
    extractContent(ticket, nullptr, ExtractionTarget::Discarded, true);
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
        StoredInput in(dataDevice, nullptr);
        const ScratchLease scratch;
        char* const buffer = scratch->buffer.data();
        qint64 got = in.start() ? 0 : -1;
        quint32 crc = 0;
        qint64 total = 0;
        while (got >= 0 && (got = in.read(buffer, PipelineChunk)) > 0) {
            crc = crc32Block(crc, buffer, static_cast<size_t>(got));
            total += got;
        }
        if (got < 0 || total != uncompressedSize64() || crc != crc32()) {
            checkArchiveUnchanged();
            if (got < 0)
                raiseStoredReadFailure(dataDevice);
            if (total != uncompressedSize64())
                raiseError(JOVZIP_ERROR_CONTENT_SIZE_MISMATCH, {displayName(m_name), QString::number(total),
                                                                QString::number(uncompressedSize64())});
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

// A refused password is asked for again where the callback is told of it: the target is opened
// only once the password checks out, so nothing was written for the refused one.
void CJOVZipFileEntry::extractContentChecked(const std::function<QIODevice*()>& openTarget, ExtractionTarget use)
{
    const TransientDevice transient(this);
    ExtractionTicket ticket = prepareExtraction();
    for (;;) {
        try {
            extractContent(ticket, openTarget, use);
            return;
        } catch (const JOVException& e) {
            if (e.kind != JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD || !retryPassword(&ticket))
                throw;
        }
    }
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
    // The large form is checked like every other extraction; undecodable data keeps its own
    // message.
    ExtractionTicket ticket = prepareExtraction();
    for (;;) {
        try {
            extractContent(
                ticket,
                [&] {
                    file = NewFile::replacing(fileName, NewFile::Unbuffered);
                    return file.get();
                },
                ExtractionTarget::Kept, false, true);
            break;
        } catch (const JOVException& e) {
            if (e.kind != JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD || !retryPassword(&ticket))
                throw;
        }
    }
    file->setMetadata(extractionMetadata());
    file->commit();
}

JOVZipEntryReader* CJOVZipFileEntry::openReadStream()
{
    ExtractionTicket ticket = prepareExtraction(); // the device is made here, the password asked
    checkArchiveUnchanged();
    AesExtraField aesRecord;
    const bool isAes = readableAesRecord(&aesRecord);
    const DecodeFacts facts = decodeFacts(isAes ? &aesRecord : nullptr);
    const std::shared_ptr<QIODevice> stored = m_data;
    std::unique_ptr<Decipher> decipher;
    if (stored && isEncrypted()) {
        DecodeScratch trial; // where two keyings pass the header, a trial decoding decides
        DecoderOptions options;
        options.wholeAllowed = false;
        for (;;) {
            try {
                decipher = chooseDecipher(facts, stored.get(), isAes ? &aesRecord : nullptr, ticket.password, m_name,
                                          trial, options);
                break;
            } catch (const JOVException& e) {
                if (e.kind != JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD || !retryPassword(&ticket))
                    throw;
            }
        }
    }
    return new JOVZipEntryReader(new JOVZipEntryReaderPrivate(this, owner(), stored, facts, std::move(decipher),
                                                              m_name, inPlaceSource()));
}
