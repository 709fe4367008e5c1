#include <jovzip/JOVZipEntryWriter.h>
#include "CJOVZipFileEntry.h"
#include "JOVZipEntryWriter_p.h"
#include "../codec/DeflateChoice.h"
#include "../pipeline/HelperThreads.h"
#include "../pipeline/PipelineChunk.h"
#include "../crypto/crc32table.h"
#include "../foundation/ErrorCatalogue.h"
#include "../foundation/zipraise.h"
#include "../format/ZipNames.h"
#include "../format/ZipRecordLayout.h"
#include "../staging/StagingBudget.h"
#include "../staging/StagingDevice.h"
#include "../staging/WholeBuffers.h"

using namespace jovzip;

namespace {
// What the writer holds before it knows whether the content is small enough to be written as
// setData() writes it: the whole-entry size, taken from the budget in steps of this.
constexpr qint64 HeldLimit = LibdeflateWholeEntryLimit;
constexpr qint64 ReserveStep = 65536;
} // namespace

JOVZipEntryWriterPrivate::JOVZipEntryWriterPrivate(CJOVZipFileEntry* e, IJOVZipFile* a)
    : entryReference(e)
    , archive(a, true)
    , entry(e)
    , m_password(e->archivePassword())
    , m_cipher(e->archiveEncryption())
    , m_method(e->contentMethod())
    , m_scratch(new EncodeScratch)
{
    // A method that cannot be written is refused now, before anything is taken.
    m_plan = planEncoding(e->encodeRequest(), -1, m_password, m_cipher, true, *m_scratch);
}

JOVZipEntryWriterPrivate::~JOVZipEntryWriterPrivate() { releaseHeld(); }

void JOVZipEntryWriterPrivate::releaseHeld()
{
    m_held = QByteArray();
    StagingBudget::release(m_reserved);
    m_reserved = 0;
}

void JOVZipEntryWriterPrivate::write(const char* data, qint64 length)
{
    if (length <= 0)
        return;
    total += length;
    if (!m_streaming) {
        const qint64 held = m_held.size() + length;
        bool room = held <= HeldLimit;
        if (room && held > m_reserved) {
            const qint64 wanted = qMin(HeldLimit, (held + ReserveStep - 1) / ReserveStep * ReserveStep);
            room = StagingBudget::reserve(wanted - m_reserved, false);
            if (room)
                m_reserved = wanted;
        }
        if (room) {
            m_held.append(data, static_cast<int>(length));
            return;
        }
        startStreaming();
    }
    if (!m_encoder->checksums())
        m_crc = crc32Block(m_crc, data, static_cast<size_t>(length));
    const EncodingThread encoding;
    entry->raiseEncodeFailure(static_cast<int>(m_encoder->write(data, length, false)), m_device.get(),
                              m_encoder->cipherError());
}

bool JOVZipEntryWriterPrivate::heldShrinks()
{
    WholeDeflater* const compressor = m_scratch->wholeDeflater(m_plan.level);
    if (m_held.isEmpty() || !compressor->isValid()) // nothing to tell by: compressed, as asked
        return true;
    const qint64 room = compressor->bound(m_held.size());
    WholeBuffers buffers(1, room, WholeBuffers::Place::MemoryOrFile);
    if (!buffers.isValid())
        return true;
    const qint64 packed = compressor->compress(m_held.constData(), m_held.size(), buffers.second(), room);
    return packed > 0 && packed < m_held.size();
}

// The content is longer than may be held: it is compressed from here on as it comes. Content
// whose first part does not shrink is stored: the rest cannot be read again to store it after
// all, as setData does when the whole compresses no smaller than it is.
void JOVZipEntryWriterPrivate::startStreaming()
{
    m_streaming = true;
    if (m_plan.compresses() && m_plan.storeIfNotSmaller && !heldShrinks())
        m_plan = storedInstead(m_plan);
    StagingDevice staging(entry->m_name, StagingThreshold + 1, QString(), true, StagingThreshold,
                          entry->ownerSpill());
    m_device.reset(staging.device);
    m_encoder.reset(new EntryEncoder(m_plan, m_device.get(), *m_scratch, nullptr));
    // The traditional header cannot carry a CRC-32 not known yet: a data descriptor follows the
    // stored bytes, and the header checks the time instead (APPNOTE 6.1.6).
    entry->raiseEncodeFailure(static_cast<int>(m_encoder->begin(static_cast<long>(entry->timeCheckValue()))),
                              m_device.get(), m_encoder->cipherError());
    const QByteArray held = m_held;
    releaseHeld();
    if (!m_encoder->checksums())
        m_crc = crc32Block(m_crc, held.constData(), static_cast<size_t>(held.size()));
    const EncodingThread encoding;
    entry->raiseEncodeFailure(static_cast<int>(m_encoder->write(held.constData(), held.size(), false)),
                              m_device.get(), m_encoder->cipherError());
}

void JOVZipEntryWriterPrivate::commit()
{
    if (committed)
        return;
    if (!m_streaming) {
        // Exactly what setData() makes of the same bytes.
        QByteArray content = m_held;
        releaseHeld();
        entry->compressContent(nullptr, &content);
    } else {
        const EncodingThread encoding;
        entry->raiseEncodeFailure(static_cast<int>(m_encoder->write(nullptr, 0, true)), m_device.get(),
                                  m_encoder->cipherError());
        if (m_encoder->checksums())
            m_crc = m_encoder->crc();
        entry->raiseEncodeFailure(static_cast<int>(m_encoder->finish()), m_device.get(), m_encoder->cipherError());
        m_encoder.reset();
        entry->adoptEncodedContent(std::move(m_device), m_plan, m_method, m_crc, total,
                                   m_plan.encrypted() && !m_plan.aes());
    }
    committed = true;
}

void JOVZipEntryWriterPrivate::fail(const JOVException& e)
{
    failed = true;
    failure = e;
    m_encoder.reset();
    m_device.reset();
    releaseHeld();
    entry->dropContent();
}

JOVZipEntryWriter::JOVZipEntryWriter(JOVZipEntryWriterPrivate* d) : d_ptr(d)
{
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

JOVZipEntryWriter::~JOVZipEntryWriter()
{
    if (isOpen())
        close();
}

namespace {
// Runs step, turning what it raises into the writer's failure.
bool guarded(JOVZipEntryWriterPrivate* d, QIODevice* device, const std::function<void()>& step)
{
    try {
        step();
        return true;
    } catch (const JOVException& e) {
        d->fail(e);
    } catch (const std::bad_alloc&) {
        try {
            raiseError(JOVZIP_ERROR_OUT_OF_MEMORY, {displayName(d->entry->name()), memoryNotHad(PipelineChunk)});
        } catch (const JOVException& e) {
            d->fail(e);
        }
    }
    Q_UNUSED(device);
    return false;
}
} // namespace

void JOVZipEntryWriter::close()
{
    commit();
    QIODevice::close();
}

bool JOVZipEntryWriter::commit()
{
    JOVZipEntryWriterPrivate* d = d_func();
    if (d->failed)
        return false;
    if (d->committed)
        return true;
    if (!guarded(d, this, [d] { d->commit(); })) {
        setErrorString(d->failure.message);
        return false;
    }
    return true;
}

qint64 JOVZipEntryWriter::written() const { return d_func()->total; }

bool JOVZipEntryWriter::hasFailed() const { return d_func()->failed; }

JOVException JOVZipEntryWriter::failure() const { return d_func()->failure; }

qint64 JOVZipEntryWriter::readData(char*, qint64)
{
    setErrorString(QStringLiteral("The entry writer is write-only"));
    return -1;
}

qint64 JOVZipEntryWriter::writeData(const char* data, qint64 length)
{
    JOVZipEntryWriterPrivate* d = d_func();
    if (d->failed || d->committed) {
        setErrorString(d->failed ? d->failure.message : QStringLiteral("The entry writer has committed its content"));
        return -1;
    }
    if (!guarded(d, this, [&] { d->write(data, length); })) {
        setErrorString(d->failure.message);
        return -1;
    }
    return length;
}
