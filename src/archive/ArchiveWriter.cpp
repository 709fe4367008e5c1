#include "ArchiveWriter.h"
#include "CJOVZipFile.h"
#include "CentralDirectory.h"
#include "WorkerPool.h"
#include "../entry/CJOVZipFileEntry.h"
#include "../entry/EncodeOutput.h"
#include "../codec/DeflateChoice.h"
#include "../crypto/AesZipFormat.h"
#include "../crypto/ZipCryptoKeys.h"
#include "../crypto/crc32table.h"
#include "../foundation/zipraise.h"
#include "../format/ZipLimits.h"
#include "../format/ZipNames.h"
#include "../format/ZipRecords.h"
#include "../pipeline/EncodePlan.h"
#include "../pipeline/EncodeScratch.h"
#include "../pipeline/EntryEncoder.h"
#include "../pipeline/PipelineChunk.h"
#include "../staging/StagingBudget.h"
#include "../staging/StagingDevice.h"
#include <jovcommon/KBlockMemoryStream.h>
#include <jovcommon/jovcommon.h>
#include <QtCore/QCoreApplication>

namespace jovzip {

namespace {

constexpr qint64 CentralBlock = 1 << 20; // the central records are kept in blocks of about this
constexpr int CopyChunk = 65536;

const char* const BrokenText = QT_TRANSLATE_NOOP(
    "JOVZip", "an earlier entry failed after part of it was written to the sequential target: %1");
const char* const GivenUpText = QT_TRANSLATE_NOOP("JOVZip", "the entry %1 was given up before its content was complete");
const char* const InternalText = QT_TRANSLATE_NOOP("JOVZip", "the stored bytes differ from what was planned");
const char* const OrderText = QT_TRANSLATE_NOOP("JOVZip", "an entry was written out of its order");
const char* const RestartText = QT_TRANSLATE_NOOP("JOVZip", "an entry encoded again after part of it went out");
const char* const WriterName = "ArchiveWriter";

// Whether content of size bytes may need the ZIP64 field in its local header: what any encoding
// adds to it (stored blocks, LZMA blocks, a cipher's header and code) is well below this bound.
bool mayNeedZip64(qint64 size) { return size >= 0 && !fitsWithoutZip64(size + size / 256 + 65536); }

// What a cipher adds to stored content.
qint64 cipherOverhead(const EncodePlan& plan)
{
    if (!plan.encrypted())
        return 0;
    if (!plan.aes())
        return ZipCryptoHeaderSize;
    return aesOverhead(static_cast<AesStrength>(plan.cipher));
}

QByteArray descriptorBytes(const LocalHeader& local, bool zip64)
{
    DataDescriptor descriptor;
    descriptor.crc32 = local.crc32;
    descriptor.compressedSize = local.compressedSize;
    descriptor.uncompressedSize = local.uncompressedSize;
    QByteArray record(zip64 ? Zip64DataDescriptorSize : DataDescriptorSize, Qt::Uninitialized);
    if (zip64)
        descriptor.serialise64(reinterpret_cast<unsigned char*>(record.data()));
    else
        descriptor.serialise(reinterpret_cast<unsigned char*>(record.data()));
    return record;
}

[[noreturn]] void raiseInternal(const char* what)
{
    const QString operation = QString::fromLatin1(WriterName);
    raiseError(JOVZIP_ERROR_INTERNAL, {operation, getJOVi18nStr(what)});
}

} // namespace

struct ArchiveWriter::Slot {
    ArchiveWriter* writer = nullptr;
    int position = 0;
    KComPtr<IJOVZipFileEntry> hold;
    CJOVZipFileEntry* entry = nullptr;
    std::unique_ptr<Output> output; // made for an entry with content
    bool written = false;           // records and stored bytes are in the target
};

// Where one entry's header, stored bytes and descriptor go: the target while the entry has the
// writer's turn, a staging device of its own until then.
class ArchiveWriter::Output : public QIODevice, public EncodeOutput {
public:
    enum class Form {
        Held,       // everything held until the end, then the header with every value first
        Patched,    // the header ahead with the values open, filled in at the end (seekable target)
        Ahead,      // the header ahead with every value (stored content, CRC-32 read first)
        Descriptor  // the header ahead without the values, a data descriptor after the data
    };

    explicit Output(Slot* slot) : m_slot(slot), m_writer(slot->writer)
    {
        QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    ~Output() override { releaseReservation(); }
    bool isSequential() const override { return true; }

    bool wantsCrcFirst(const EncodePlan& plan) override
    {
        // Stored content goes to a sequential target with its sizes: its CRC-32 first (AES
        // records none; the traditional cipher's entries carry a descriptor there).
        return m_writer->m_sequential && plan.encoding == Encoding::Stored && !plan.aes() &&
               !(m_slot->entry->flags() & GeneralFlag::DataDescriptor);
    }

    QIODevice* begin(CJOVZipFileEntry* entry, const EncodePlan& plan, qint64 size, bool crcKnown, quint32 crc) override
    {
        if (m_begun)
            restart();
        m_begun = true;
        m_size = size;
        m_stored = 0;
        const bool sequential = m_writer->m_sequential;
        const qint64 predicted = plan.encoding == Encoding::Stored && size >= 0 ? size + cipherOverhead(plan) : -1;
        if (entry->flags() & GeneralFlag::DataDescriptor)
            m_form = Form::Descriptor;
        else if (plan.whole || size == 0)
            m_form = Form::Held; // a few stored bytes, all known before they are written
        else if (!sequential)
            m_form = Form::Patched;
        else if (predicted >= 0 && (crcKnown || plan.aes()))
            m_form = Form::Ahead;
        else if (plan.encoding == Encoding::Stored || plan.encoding == Encoding::LzmaBlocks)
            m_form = Form::Held; // cannot be read forward without its sizes
        else
            m_form = Form::Descriptor;
        if (m_form == Form::Descriptor)
            entry->setDataDescriptorFlag(true);
        // Unknown sizes reserve the field where it can still be filled in; a descriptor's form
        // follows the sizes themselves.
        m_zip64 = size < 0 ? !sequential : mayNeedZip64(size);
        m_predicted = m_form == Form::Ahead || m_form == Form::Descriptor ? predicted : -1;
        if (m_form == Form::Ahead)
            m_zip64 = localNeedsZip64(quint64(size), quint64(predicted));
        m_inMemory = plan.whole || size == 0; // a few stored bytes: no staging device for them
        if (m_form == Form::Held)
            return this;
        LocalHeader values;
        QByteArray extra;
        entry->plannedLocalHeader(plan, &values, &extra);
        values.crc32 = m_form == Form::Ahead && !plan.aes() ? crc : 0;
        values.compressedSize = m_predicted >= 0 ? quint64(m_predicted) : 0;
        values.uncompressedSize = m_predicted >= 0 ? quint64(size) : 0;
        m_crcAhead = values.crc32;
        const QByteArray header = entry->localHeaderImage(0, values, extra, m_zip64);
        m_headerLength = header.size();
        if (!m_direct)
            moveToTargetIfTurn();
        if (!put(header.constData(), header.size()))
            raiseOutputFailure();
        return this;
    }

    qint64 storedWritten() const override { return m_stored; }
    // On a pipe, sent bytes cannot be taken back; whether they were sent already depends on when
    // the entry's turn came, so only entries held whole until complete may be stored instead
    // (else the archive's bytes would depend on the threads' timing).
    bool canBeginAgain() const override { return m_form == Form::Held || !m_writer->m_sequential; }

    // After the entry's records are committed: the header's values or the descriptor, and the
    // entry written when it has the turn (else left complete for settle()).
    void complete()
    {
        CJOVZipFileEntry* entry = m_slot->entry;
        const LocalHeader& local = entry->localHeader();
        if (!m_begun)
            m_form = Form::Held; // nothing was encoded: an empty record set
        if (m_predicted >= 0 && local.compressedSize != quint64(m_predicted))
            raiseInternal(InternalText);
        if (m_form == Form::Ahead && local.crc32 != m_crcAhead)
            raiseError(JOVZIP_ERROR_CONTENT_CHANGED, {displayName(entry->name())});
        switch (m_form) {
        case Form::Held:
            m_final = entry->localHeaderImage(0, local,
                                              m_zip64 || localNeedsZip64(local.uncompressedSize, local.compressedSize));
            break;
        case Form::Patched:
            m_final = entry->localHeaderImage(0, local, m_zip64);
            if (m_final.size() != m_headerLength)
                raiseInternal(InternalText);
            break;
        case Form::Ahead:
            break;
        case Form::Descriptor:
            m_final = descriptorBytes(local, m_zip64 || localNeedsZip64(local.uncompressedSize, local.compressedSize));
            break;
        }
        if (!m_direct && m_writer->tryTakeTurn(m_slot->position))
            moveToTarget();
        // Bytes held in memory wait within the staging budget; past it the job waits its turn.
        if (!m_direct && m_inMemory && !m_memory.isEmpty() && !m_writer->reserveWaiting(m_memory.size())) {
            if (!m_writer->waitForTurn(m_slot->position))
                raiseGivenUp();
            moveToTarget();
        } else if (!m_direct && m_inMemory) {
            m_reserved = m_memory.size();
        }
        if (m_direct) {
            finishInTarget();
            return;
        }
        // Not its turn yet: made whole where it waits.
        if (m_form == Form::Patched) {
            if (!m_staged->seek(0) || !writeFully(m_staged.get(), m_final.constData(), m_final.size()) ||
                !m_staged->seek(m_staged->size()))
                raiseWriteFailure(JOVZIP_ERROR_STAGING_FAILED, m_staged.get(), {displayName(entry->name())});
        } else if (m_form == Form::Descriptor) {
            if (!put(m_final.constData(), m_final.size()))
                raiseOutputFailure();
            m_final = QByteArray(); // it waits with the stored bytes now
        }
    }

    // Its turn came after it was complete: written by the calling thread (settle).
    void writeWaiting()
    {
        moveToTarget();
        finishInTarget();
    }

    // The entry failed: what it wrote to the target goes, or the target is given up. Returns
    // the failure to report.
    std::exception_ptr abandon(std::exception_ptr failure)
    {
        if (!failure) {
            try {
                raiseWithReason(JOVZIP_ERROR_ARCHIVE_WRITE_FAILED, getJOVi18nStr(GivenUpText).arg(m_slot->entry->name()));
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (m_targetFailed) {
            try {
                raiseWriteFailure(JOVZIP_ERROR_ARCHIVE_WRITE_FAILED, m_writer->m_target);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        m_staged.reset();
        m_memory = QByteArray();
        releaseReservation();
        m_writer->cancelAfter(m_slot->position); // the entries after it go with it
        if (!m_direct)
            return failure;
        m_direct = false;
        if (!m_writer->m_sequential && !m_targetFailed && m_writer->m_target->seek(m_headerAt)) {
            m_writer->m_pos = m_headerAt; // what follows is written over, the rest cut off at the end
            m_writer->m_rewound = true;
        } else {
            m_writer->broke(failure);
        }
        m_writer->passTurn(false);
        return failure;
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override
    {
        if (!m_direct && m_form != Form::Held)
            moveToTargetIfTurn();
        if (!put(data, length))
            return -1;
        m_stored += length;
        return length;
    }

private:
    // A second encoding of the content (the entry stores what did not compress): from the header on.
    void restart()
    {
        if (m_direct) {
            if (m_writer->m_sequential || !m_writer->m_target->seek(m_headerAt))
                raiseInternal(RestartText);
            m_writer->m_pos = m_headerAt;
            m_writer->m_rewound = true;
        } else {
            m_staged.reset();
            m_memory = QByteArray();
        }
    }

    void moveToTargetIfTurn()
    {
        if (m_writer->tryTakeTurn(m_slot->position))
            moveToTarget();
    }

    // Takes what waited to the target (the turn is held): the header first where it was held.
    void moveToTarget()
    {
        m_headerAt = m_writer->m_pos;
        m_direct = true;
        if (m_form == Form::Held && !m_final.isEmpty())
            m_writer->writeTarget(m_final.constData(), m_final.size());
        if (!m_memory.isEmpty()) {
            m_writer->writeTarget(m_memory.constData(), m_memory.size());
            m_memory = QByteArray();
        }
        releaseReservation();
        if (!m_staged)
            return;
        const qint64 n = m_staged->size();
        if (!m_staged->seek(0))
            raiseReadFailure(JOVZIP_ERROR_STAGING_FAILED, m_staged.get(), {displayName(m_slot->entry->name())});
        std::unique_ptr<char[]> buffer(new char[CopyChunk]);
        for (qint64 done = 0; done < n;) {
            const qint64 got = readFully(m_staged.get(), buffer.get(), qMin<qint64>(CopyChunk, n - done));
            if (got <= 0)
                raiseReadFailure(JOVZIP_ERROR_STAGING_FAILED, m_staged.get(), {displayName(m_slot->entry->name())});
            m_writer->writeTarget(buffer.get(), got);
            done += got;
        }
        m_staged.reset();
    }

    // The entry's bytes are all in the target but for its final values: those, then its central
    // record, and the turn passes on.
    void finishInTarget()
    {
        if (m_form == Form::Patched) {
            QIODevice* target = m_writer->m_target;
            const qint64 end = m_writer->m_pos;
            if (!target->seek(m_headerAt) || !writeFully(target, m_final.constData(), m_final.size()) ||
                !target->seek(end)) {
                m_targetFailed = true;
                raiseWriteFailure(JOVZIP_ERROR_ARCHIVE_WRITE_FAILED, target);
            }
        } else if (m_form == Form::Descriptor && !m_final.isEmpty()) {
            m_writer->writeTarget(m_final.constData(), m_final.size());
        }
        CJOVZipFileEntry* entry = m_slot->entry;
        entry->setLocalHeaderOffset(m_headerAt);
        m_writer->appendCentral(entry->centralRecordImage());
        m_slot->written = true;
        m_direct = false;
        m_writer->passTurn(true);
    }

    bool put(const char* data, qint64 length)
    {
        if (length <= 0)
            return true;
        if (m_direct) {
            try {
                m_writer->writeTarget(data, length);
            } catch (const JOVException& e) {
                m_targetFailed = true;
                setErrorString(e.reason.isEmpty() ? e.message : e.reason);
                return false;
            }
            return true;
        }
        if (m_inMemory) {
            m_memory.append(data, int(length));
            return true;
        }
        if (m_form != Form::Held) {
            // In memory within the writer's allowance, or not at all: the job then waits for its
            // turn and writes the target itself.
            if (m_writer->reserveWaiting(length)) {
                m_reserved += length;
                if (!m_staged)
                    m_staged.reset(new KBlockMemoryStream(QIODevice::ReadWrite));
            } else {
                if (!m_writer->waitForTurn(m_slot->position)) {
                    setErrorString(getJOVi18nStr(GivenUpText).arg(m_slot->entry->name()));
                    return false;
                }
                try {
                    moveToTarget();
                    m_writer->writeTarget(data, length);
                } catch (const JOVException& e) {
                    m_targetFailed = true;
                    setErrorString(e.reason.isEmpty() ? e.message : e.reason);
                    return false;
                }
                return true;
            }
        }
        if (!m_staged) {
            // Held until its sizes are known (stored data or LZMA blocks on a sequential target).
            StagingDevice staging(m_slot->entry->name(), m_size < 0 ? StagingThreshold + 1 : m_size + 4096, QString(),
                                  true, StagingThreshold, m_writer->m_settings->spillArena());
            m_staged.reset(staging.device);
            if (!m_staged || (!m_staged->isOpen() && !m_staged->open(QIODevice::ReadWrite))) {
                setErrorString(m_staged ? m_staged->errorString() : reasonText(Reason::NoDevice));
                m_staged.reset();
                return false;
            }
        }
        if (!writeFully(m_staged.get(), data, length)) {
            setErrorString(m_staged->errorString());
            return false;
        }
        return true;
    }

public:
    // For an encoder that reported its output refused bytes.
    [[noreturn]] void raiseOutputFailure()
    {
        if (m_targetFailed)
            raiseWriteFailure(JOVZIP_ERROR_ARCHIVE_WRITE_FAILED, m_writer->m_target);
        raiseWithReason(JOVZIP_ERROR_STAGING_FAILED, errorString(), {displayName(m_slot->entry->name())});
    }

private:
    [[noreturn]] void raiseGivenUp()
    {
        raiseWithReason(JOVZIP_ERROR_ARCHIVE_WRITE_FAILED, getJOVi18nStr(GivenUpText).arg(m_slot->entry->name()));
    }
    void releaseReservation()
    {
        m_writer->releaseWaiting(m_reserved);
        m_reserved = 0;
    }

    Slot* m_slot;
    ArchiveWriter* m_writer;
    Form m_form = Form::Held;
    bool m_begun = false;
    bool m_direct = false;     // writing the target, the writer's turn held
    bool m_zip64 = false;      // the local header has the ZIP64 field
    bool m_targetFailed = false;
    qint64 m_size = -1;        // the content's, -1 when not known ahead
    qint64 m_predicted = -1;   // the stored size the header holds ahead (stored content)
    quint32 m_crcAhead = 0;
    int m_headerLength = 0;
    qint64 m_stored = 0;
    qint64 m_headerAt = -1;    // where the header stands in the target
    QByteArray m_final;        // the header with its values (Held, Patched), or the descriptor
    bool m_inMemory = false;   // content encoded whole: its few stored bytes wait in m_memory
    QByteArray m_memory;
    qint64 m_reserved = 0;     // of the staging budget, for m_memory while it waits
    std::unique_ptr<QIODevice> m_staged;
};

ArchiveWriter::ArchiveWriter(QIODevice* target, CJOVZipFile* settings)
    : m_target(target), m_settings(settings), m_sequential(target->isSequential()),
      m_start(target->isSequential() ? 0 : target->pos()), m_pos(m_start)
{
    if (!target->isWritable())
        raiseError(JOVZIP_ERROR_DEVICE_NOT_WRITABLE);
    m_allowance = qMax<qint64>(StagingBudget::limit(), qMin<qint64>(qint64(64) << 20, qint64(entryThreadCount() - 1) * StagingThreshold));
}

ArchiveWriter::~ArchiveWriter()
{
    m_slots.clear(); // the entries go, each with its staging
}

CJOVZipFileEntry* ArchiveWriter::newEntry(const QString& name, int attributes, double dateTime, const QString& basePath)
{
    checkUsable();
    std::unique_ptr<Slot> slot(new Slot);
    slot->writer = this;
    slot->position = m_next;
    slot->entry = m_settings->newEntry(name, attributes, dateTime, basePath, false);
    slot->hold = KComPtr<IJOVZipFileEntry>(slot->entry);
    CJOVZipFileEntry* entry = slot->entry;
    m_slots.push_back(std::move(slot));
    ++m_next;
    return entry;
}

ArchiveWriter::Slot* ArchiveWriter::slot(int position) const
{
    if (position < m_first || position >= m_next)
        raiseInternal(OrderText);
    return m_slots[size_t(position - m_first)].get();
}

void ArchiveWriter::fill(Slot* slot, const std::function<void(EncodeOutput*)>& compress)
{
    ArchiveWriter* writer = slot->writer;
    // Under the traditional cipher a sequential target takes every entry with a descriptor, its
    // header checking the time (the CRC-32 is not known before the data).
    CJOVZipFile* settings = writer->m_settings;
    if (writer->m_sequential && !settings->archivePassword().isEmpty() && settings->archiveEncryption() == zeTraditional)
        slot->entry->setDataDescriptorFlag(true);
    slot->output.reset(new Output(slot));
    try {
        compress(slot->output.get());
        slot->output->complete();
    } catch (...) {
        std::rethrow_exception(slot->output->abandon(std::current_exception()));
    }
}

bool ArchiveWriter::reserveWaiting(qint64 bytes)
{
    if (m_waiting.fetch_add(bytes, std::memory_order_relaxed) + bytes <= m_allowance)
        return true;
    m_waiting.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
}

void ArchiveWriter::releaseWaiting(qint64 bytes) { m_waiting.fetch_sub(bytes, std::memory_order_relaxed); }

bool ArchiveWriter::waitForTurn(int position)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_turnChanged.wait(lock, [&] {
        return m_broken || position > m_cancelAfter || (m_head == position && !m_turnTaken);
    });
    if (m_broken || position > m_cancelAfter)
        return false;
    m_turnTaken = true;
    return true;
}

void ArchiveWriter::cancelAfter(int position)
{
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_cancelAfter = qMin(m_cancelAfter, position);
    }
    m_turnChanged.notify_all();
}

bool ArchiveWriter::tryTakeTurn(int position)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    if (m_broken || m_turnTaken || m_head != position)
        return false;
    m_turnTaken = true;
    return true;
}

void ArchiveWriter::passTurn(bool advance)
{
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_turnTaken = false;
        if (advance)
            ++m_head;
    }
    m_turnChanged.notify_all();
}

void ArchiveWriter::broke(std::exception_ptr failure)
{
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        if (!m_broken)
            m_broken = failure;
    }
    m_turnChanged.notify_all();
}

void ArchiveWriter::checkUsable() const
{
    std::exception_ptr broken;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        broken = m_broken;
    }
    if (!broken)
        return;
    try {
        std::rethrow_exception(broken);
    } catch (const JOVException& e) {
        raiseWithReason(JOVZIP_ERROR_ARCHIVE_WRITE_FAILED, getJOVi18nStr(BrokenText).arg(e.message));
    }
}

void ArchiveWriter::writeTarget(const char* data, qint64 length)
{
    if (!writeFully(m_target, data, length))
        raiseWriteFailure(JOVZIP_ERROR_ARCHIVE_WRITE_FAILED, m_target);
    m_pos += length;
}

void ArchiveWriter::appendCentral(const QByteArray& record)
{
    if (m_central.empty() || m_central.back().size() + record.size() > CentralBlock) {
        m_central.emplace_back();
        m_central.back().reserve(int(qMax<qint64>(CentralBlock, record.size())));
    }
    m_central.back().append(record);
    m_centralSize += record.size();
    ++m_entries;
}

void ArchiveWriter::writeWithoutContent(Slot* slot)
{
    CJOVZipFileEntry* entry = slot->entry;
    const QByteArray header = entry->localHeaderImage(m_pos, entry->localHeader(), false);
    if (!tryTakeTurn(slot->position))
        raiseInternal(OrderText);
    try {
        writeTarget(header.constData(), header.size());
    } catch (...) {
        broke(std::current_exception());
        passTurn(false);
        throw;
    }
    entry->setLocalHeaderOffset(m_pos - header.size());
    appendCentral(entry->centralRecordImage());
    slot->written = true;
    passTurn(true);
}

void ArchiveWriter::writeStaged(Slot* slot)
{
    if (!tryTakeTurn(slot->position))
        raiseInternal(OrderText);
    try {
        slot->output->writeWaiting();
    } catch (...) {
        // The target refused bytes, or the staged ones cannot be read: nothing sound follows.
        broke(std::current_exception());
        passTurn(false);
        throw;
    }
}

void ArchiveWriter::settle(int position)
{
    checkUsable();
    if (m_slots.empty() || position != m_first)
        raiseInternal(OrderText);
    Slot* slot = m_slots.front().get();
    if (!slot->output)
        writeWithoutContent(slot);
    else if (!slot->written)
        writeStaged(slot);
    m_slots.pop_front();
    ++m_first;
}

void ArchiveWriter::dropFrom(int position)
{
    while (m_next > position && !m_slots.empty()) {
        m_slots.pop_back();
        --m_next;
    }
    m_next = qMax(m_first, position);
    const std::lock_guard<std::mutex> guard(m_lock);
    m_head = qMin(m_head, m_next);
    m_cancelAfter = INT_MAX;
}

void ArchiveWriter::finish(const QByteArray& comment)
{
    checkUsable();
    if (!m_slots.empty())
        raiseInternal(OrderText);
    checkFieldLength(ZipField::ArchiveComment, comment.size());
    const qint64 centralStart = m_pos;
    for (const QByteArray& block : m_central)
        writeTarget(block.constData(), block.size());
    EndRecord end;
    const QByteArray records =
        endOfDirectory(quint64(m_entries), quint64(centralStart), quint64(m_centralSize), m_pos, comment, &end);
    writeTarget(records.constData(), records.size());
    if (m_rewound && m_target->size() > m_pos)
        truncateDevice(m_target, m_pos);
    m_central.clear();
    m_finished = true;
}

// --- content of unknown length ------------------------------------------------------------

struct ArchiveWriter::Stream::Encoding {
    EncodeScratch scratch;
    EncodePlan plan;
    int method = 0;
    std::unique_ptr<EntryEncoder> encoder;
    quint32 crc = 0;
};

std::unique_ptr<ArchiveWriter::Stream> ArchiveWriter::openStream(int position)
{
    checkUsable();
    return std::unique_ptr<Stream>(new Stream(this, slot(position)));
}

ArchiveWriter::Stream::Stream(ArchiveWriter* writer, Slot* slot) : m_writer(writer), m_slot(slot) {}

ArchiveWriter::Stream::~Stream()
{
    if (m_done || !m_slot)
        return;
    // Given up unfinished: nothing of it stays (or the sequential target is left unusable).
    if (m_slot->output)
        m_slot->output->abandon(nullptr);
    m_writer->dropFrom(m_slot->position);
}

namespace {
void checkEncoder(EntryEncoder::Status status, const EntryEncoder& encoder)
{
    switch (status) {
    case EntryEncoder::Status::Ok:
    case EntryEncoder::Status::OutputFailed: // the output's own failure: see below
        return;
    case EntryEncoder::Status::CodecFailed:
        raiseError(JOVZIP_ERROR_COMPRESSED_DATA);
    case EntryEncoder::Status::CipherFailed:
        raiseWithReason(JOVZIP_ERROR_COMPRESSED_DATA, encoder.cipherError());
    }
}
} // namespace

void ArchiveWriter::Stream::write(const char* data, qint64 length)
{
    if (m_done)
        raiseInternal(OrderText);
    try {
        writeHere(data, length);
    } catch (...) {
        fail();
    }
}

void ArchiveWriter::Stream::commit()
{
    if (m_done)
        return;
    try {
        commitHere();
    } catch (...) {
        fail();
    }
    m_done = true;
}

void ArchiveWriter::Stream::fail()
{
    std::exception_ptr failure = std::current_exception();
    if (m_slot->output)
        failure = m_slot->output->abandon(failure);
    const int position = m_slot->position;
    m_slot = nullptr;
    m_done = true;
    m_writer->dropFrom(position);
    std::rethrow_exception(failure);
}

void ArchiveWriter::Stream::writeHere(const char* data, qint64 length)
{
    if (length <= 0)
        return;
    m_total += length;
    if (!m_encoding) {
        if (m_held.size() + length <= LibdeflateWholeEntryLimit) {
            m_held.append(data, int(length));
            return;
        }
        startStreaming();
    }
    m_encoding->crc = crc32Block(m_encoding->crc, data, size_t(length));
    check(int(m_encoding->encoder->write(data, length, false)));
}

void ArchiveWriter::Stream::check(int status)
{
    checkEncoder(static_cast<EntryEncoder::Status>(status), *m_encoding->encoder);
    if (static_cast<EntryEncoder::Status>(status) == EntryEncoder::Status::OutputFailed)
        m_slot->output->raiseOutputFailure();
}

// The content is longer than may be held: from here on it is encoded as it comes.
void ArchiveWriter::Stream::startStreaming()
{
    CJOVZipFileEntry* entry = m_slot->entry;
    CJOVZipFile* settings = m_writer->m_settings;
    const QString password = settings->archivePassword();
    // The traditional header cannot carry a CRC-32 not known yet: a descriptor follows the
    // stored bytes, and the header checks the time instead, on any target.
    if (!password.isEmpty() && settings->archiveEncryption() == zeTraditional)
        entry->setDataDescriptorFlag(true);
    m_encoding.reset(new Encoding);
    m_encoding->method = entry->newContentMethod();
    m_encoding->plan = planEncoding(entry->encodeRequest(), -1, password, settings->archiveEncryption(),
                                    (entry->flags() & GeneralFlag::DataDescriptor) != 0, m_encoding->scratch);
    m_slot->output.reset(new Output(m_slot));
    QIODevice* device = m_slot->output->begin(entry, m_encoding->plan, -1, false, 0);
    m_encoding->encoder.reset(new EntryEncoder(m_encoding->plan, device, m_encoding->scratch, nullptr));
    check(int(m_encoding->encoder->begin(entry->encryptionCheckValue())));
    const QByteArray held = m_held;
    m_held = QByteArray();
    m_encoding->crc = crc32Block(0, held.constData(), size_t(held.size()));
    check(int(m_encoding->encoder->write(held.constData(), held.size(), false)));
}

void ArchiveWriter::Stream::commitHere()
{
    CJOVZipFileEntry* entry = m_slot->entry;
    if (!m_encoding) {
        QByteArray held = m_held;
        m_held = QByteArray();
        // Exactly what a buffer of the same bytes makes.
        ArchiveWriter::fill(m_slot, [&](EncodeOutput* output) { entry->compressInto(nullptr, &held, output); });
    } else {
        Encoding& e = *m_encoding;
        check(int(e.encoder->write(nullptr, 0, true)));
        check(int(e.encoder->finish()));
        e.encoder.reset();
        entry->commitEncodedElsewhere(e.plan, e.method, e.crc, m_total, m_slot->output->storedWritten());
        m_slot->output->complete();
    }
    m_writer->settle(m_slot->position);
}

} // namespace jovzip
