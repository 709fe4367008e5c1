/*
 * Streams an entry's decoded content through a sequence of QIODevice reads. readData() passes each
 * request to the private read(), which copies out of the current decoded piece and has fetch() ask
 * the decoder for another when that runs out. A failure is final: fail() or readData() stores the
 * exception, and later reads return -1 while failure() still tells the reason. Library exceptions
 * and failed allocations stop in readData(), so the caller sees them as -1 and an error string.
 */
#include <jovzip/JOVZipEntryReader.h>
#include "JOVZipEntryReader_p.h"
#include "../foundation/ErrorCatalogue.h"
#include "../foundation/zipraise.h"
#include "../format/ZipNames.h"
#include "../pipeline/AesDecipher.h"
#include <cstring>
#include <functional>

using namespace jovzip;

namespace {
// The exception raise would throw, kept as a value.
JOVException captured(const std::function<void()>& raise)
{
    try {
        raise();
    } catch (const JOVException& e) {
        return e;
    }
    return JOVException();
}
} // namespace

JOVZipEntryReaderPrivate::JOVZipEntryReaderPrivate(IJOVZipFileEntry* e, IJOVZipFile* a,
                                                   std::shared_ptr<QIODevice> storedBytes, const DecodeFacts& f,
                                                   std::unique_ptr<Decipher> decipher, const QString& entryName,
                                                   std::shared_ptr<ArchiveSource> archiveSource)
    : entry(e)
    , archive(a, true)
    , stored(std::move(storedBytes))
    , scratch(new DecodeScratch)
    , facts(f)
    , name(entryName)
    , source(std::move(archiveSource))
{
    // A reader holds its room for as long as its caller takes: small entries stream as well.
    DecoderOptions options;
    options.wholeAllowed = false;
    // The decoder gets a bare pointer to the stored bytes and a reference to the scratch; both
    // members are declared before it, so they are destroyed after it.
    decoder.reset(new EntryDecoder(facts, stored.get(), std::move(decipher), *scratch, options));
}

void JOVZipEntryReaderPrivate::fail()
{
    m_failed = true;
    m_piece = DecodedPiece();
    // A changed archive file takes precedence over the decoder's verdict, which would blame the
    // entry for bytes that are no longer the ones recorded.
    const bool changed = source && source->changed();
    failure = captured([&] {
        if (changed)
            raiseError(JOVZIP_ERROR_ARCHIVE_FILE_CHANGED, {source->fileName()});
        raiseDecodeFailure(*decoder, name, stored.get());
    });
}

bool JOVZipEntryReaderPrivate::fetch()
{
    if (finished())
        return false;
    switch (decoder->next(&m_piece)) {
    case EntryDecoder::Status::Piece:
        return true;
    case EntryDecoder::Status::End:
        m_ended = true;
        m_piece = DecodedPiece();
        return false;
    case EntryDecoder::Status::Failed:
        break;
    }
    fail();
    return false;
}

qint64 JOVZipEntryReaderPrivate::read(char* data, qint64 maxSize)
{
    if (m_failed)
        return -1;
    qint64 done = 0;
    while (done < maxSize) {
        if (m_piece.length == 0 && !fetch())
            break;
        // With 100 bytes left in the piece and 150 asked for, this copies 100, then the next round
        // fetches a piece and takes up to 50 of it.
        const qint64 n = qMin(maxSize - done, m_piece.length);
        memcpy(data + done, m_piece.data, static_cast<size_t>(n));
        m_piece.data += n;
        m_piece.length -= n;
        done += n;
        m_handedOut += n;
        // The read that completes the content checks it first: a caller that stops at the
        // recorded size still learns that the content did not check out.
        if (m_piece.length == 0 && m_handedOut == facts.uncompressedSize)
            fetch();
    }
    // A failure discards the count of this call: 80 bytes copied before it still give -1, not 80.
    return m_failed ? -1 : done;
}

JOVZipEntryReader::JOVZipEntryReader(JOVZipEntryReaderPrivate* d) : d_ptr(d)
{
    // Unbuffered: the decoder's piece is the buffer, and a read asks for exactly what it reads.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

JOVZipEntryReader::~JOVZipEntryReader() = default;

bool JOVZipEntryReader::atEnd() const
{
    // The end is known only once the decoder has reported it, so an unread empty entry is not at
    // its end yet.
    return QIODevice::bytesAvailable() == 0 && d_func()->pending() == 0 && d_func()->finished();
}

qint64 JOVZipEntryReader::bytesAvailable() const { return QIODevice::bytesAvailable() + d_func()->pending(); }

qint64 JOVZipEntryReader::contentSize() const { return d_func()->facts.uncompressedSize; }

bool JOVZipEntryReader::hasFailed() const { return d_func()->m_failed; }

JOVException JOVZipEntryReader::failure() const { return d_func()->failure; }

qint64 JOVZipEntryReader::readData(char* data, qint64 maxSize)
{
    JOVZipEntryReaderPrivate* d = d_func();
    qint64 n = -1;
    try {
        n = d->read(data, maxSize);
    } catch (const JOVException& e) {
        d->failure = e;
        d->m_failed = true;
    } catch (const std::bad_alloc&) {
        d->failure = captured([d] {
            raiseError(JOVZIP_ERROR_OUT_OF_MEMORY, {displayName(d->name), memoryNotHad(PipelineChunk)});
        });
        d->m_failed = true;
    }
    // Decode failures arrive here too: fetch() records them without throwing, so they still need
    // their error string.
    if (d->m_failed) {
        setErrorString(d->failure.message);
        return -1;
    }
    return n;
}

qint64 JOVZipEntryReader::writeData(const char*, qint64)
{
    setErrorString(QStringLiteral("The entry reader is read-only"));
    return -1;
}
