/*
 * Builds a zip archive entry by entry, written to a replacement file or to the caller's device.
 * Each addition passes checkOpen() first; files and buffers are then queued for compression, while
 * trees, devices, folders and open entry streams settle that queue before they start, so entries
 * keep the order of the calls. A queued addition can therefore report its failure from a later
 * call. Only finish() completes the archive and, in the file-name form, commits the file. An entry
 * stream and its writer point at each other, and each clears the other's pointer when it is
 * destroyed first.
 */
#include <jovzip/JOVZipArchiveWriter.h>
#include "../archive/ArchiveWriter.h"
#include "../archive/CJOVZipFile.h"
#include "../foundation/Boundary.h"
#include "../archive/GuardedZipFile.h"
#include "../archive/OrderedJobs.h"
#include "../archive/WorkerPool.h"
#include "../entry/CJOVZipFileEntry.h"
#include "../filesystem/NewFile.h"
#include "../format/ZipNames.h"
#include "../foundation/zipraise.h"
#include "../pipeline/PipelineChunk.h"
#include <jovcommon/jovcommon.h>
#include <jovzip/KComPtr.h>
#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>
#include <new>

namespace {
// The MS-DOS directory bit, the same value as FILE_ATTRIBUTE_DIRECTORY on Windows.
constexpr int DirectoryAttribute = 0x10;
} // namespace

// State shared by the writer's methods and its open entry stream. Jobs fill only their own slot
// and entry; every settle() and dropFrom() here runs on the calling thread.
class JOVZipArchiveWriterPrivate {
public:
    JOVZipArchiveWriterPrivate(const QString& password) : settings(new jovzip::GuardedZipFile), reference(settings)
    {
        // If this raises, the members already built are destroyed, and reference lets the settings
        // archive go.
        settings->setPassword(password);
    }

    // One entry with content made now, on this thread: written before this returns, or gone.
    void addOne(const std::function<void(jovzip::EncodeOutput*)>& compress)
    {
        // Earlier queued entries must be written first, since this one is settled directly and
        // would otherwise overtake them.
        settleAll();
        const int position = writer->lastPosition();
        try {
            jovzip::ArchiveWriter::fill(writer->slot(position), compress);
            writer->settle(position);
        } catch (...) {
            writer->dropFrom(position);
            throw;
        }
    }

    // One entry with content compressed on the entry threads, as addFiles does; written in
    // order as the jobs come back. A failure comes back from this call or a later one.
    void addQueued(CJOVZipFileEntry* entry, std::function<void(jovzip::EncodeOutput*)> compress)
    {
        // The caller has just made the entry with newEntry(), so the last position is its own. The
        // position travels as the job's tag and comes back in take().
        const int position = writer->lastPosition();
        // The thread count is read only when a queue is created. The queue survives settleAll(),
        // so a later change of the count takes effect only after a failure has discarded it.
        if (!jobs)
            jobs.reset(new jovzip::OrderedJobs(jovzip::entryThreadCount(), Window));
        jovzip::ArchiveWriter::Slot* slot = writer->slot(position);
        // Captured by the job, this reference keeps the entry alive for the raw entry pointer
        // inside compress.
        const KComPtr<IJOVZipFileEntry> hold(entry);
        jobs->submit(position, [hold, slot, compress] {
            jovzip::ArchiveWriter::fill(slot, compress);
            return 0;
        });
        // Finished work is written while more is being queued. An earlier entry's failure can
        // surface here, and it drops the entry just submitted as well.
        while (jobs->shouldTake())
            take();
    }

    // Every queued entry written (or the first failure raised, the entries after it dropped).
    void settleAll()
    {
        // The test for jobs covers a writer that has queued nothing yet and one whose queue take()
        // discarded after a failure.
        while (jobs && jobs->pending() > 0)
            take();
    }

    // Writes the oldest queued entry, or ends the queue on its failure. With positions 5, 6 and 7
    // queued and 6 failing, 5 is settled by one call; the next abandons 7, drops everything from 6
    // on and rethrows the error of 6.
    void take()
    {
        const jovzip::OrderedJobs::Outcome outcome = jobs->takeOldest();
        if (!outcome.error) {
            writer->settle(outcome.tag);
            return;
        }
        // The jobs are ended before dropFrom(), because the later ones hold pointers to the slots
        // about to be dropped.
        jobs->abandon();
        jobs.reset();
        writer->dropFrom(outcome.tag);
        std::rethrow_exception(outcome.error);
    }

    static constexpr int Window = 1024;

    void checkOpen() const
    {
        if (stream)
            jovzip::raiseInvalidArgument(__func__); // one entry at a time
        if (writer->finished())
            jovzip::raiseInvalidArgument(__func__);
        writer->checkUsable();
    }

    // Must stay declared before reference, which is initialised from it. The raw pointer gives
    // access to the concrete class.
    CJOVZipFile* settings;
    KComPtr<IJOVZipFile> reference; // the settings' life
    std::unique_ptr<jovzip::OrderedJobs> jobs; // queued additions (before the writer: they use it)
    // Null in the device form, where finish() has nothing to commit.
    std::unique_ptr<jovzip::NewFile> file; // the file-name form's
    std::unique_ptr<jovzip::ArchiveWriter> writer;
    // Kept as text and encoded only in finish(), so it can be changed until then.
    QString comment;
    // Not owned: the caller deletes the stream. It is cleared when the entry is committed, fails
    // or its stream is destroyed, and while it is set checkOpen() refuses further additions.
    JOVZipArchiveEntryStream* stream = nullptr; // open now
};

// An entry stream's state. failed and committed are never both set, and either one ends the entry;
// failure has a meaning only with failed.
class JOVZipArchiveEntryStreamPrivate {
public:
    JOVZipArchiveWriterPrivate* owner = nullptr;
    std::unique_ptr<jovzip::ArchiveWriter::Stream> stream;
    JOVException failure;
    bool failed = false;
    bool committed = false;
};

JOVZipArchiveWriter::JOVZipArchiveWriter(const QString& fileName, const QString& password)
    : d_ptr(new JOVZipArchiveWriterPrivate(password))
{
    JOVZipArchiveWriterPrivate* d = d_ptr.data();
    jovzip::atBoundary(__func__, [&] {
        // Opening the replacement here makes a read-only target fail at construction, before any
        // entry is compressed.
        d->file = jovzip::NewFile::replacing(fileName, jovzip::NewFile::KeepAttributes | jovzip::NewFile::RefuseReadOnly);
        d->writer.reset(new jovzip::ArchiveWriter(d->file.get(), d->settings));
    });
}

JOVZipArchiveWriter::JOVZipArchiveWriter(QIODevice* device, const QString& password)
    : d_ptr(new JOVZipArchiveWriterPrivate(password))
{
    jovzip::atBoundary(__func__, [&] {
        if (!device || !device->isWritable())
            jovzip::raiseError(JOVZIP_ERROR_DEVICE_NOT_WRITABLE);
        // The device is borrowed and must outlive the writer's use of it.
        d_ptr->writer.reset(new jovzip::ArchiveWriter(device, d_ptr->settings));
    });
}

JOVZipArchiveWriter::~JOVZipArchiveWriter()
{
    JOVZipArchiveWriterPrivate* d = d_ptr.data();
    if (d->stream)
        d->stream->d_ptr->owner = nullptr; // a stream the caller keeps longer writes nothing more
    // Destruction does not finish the archive: queued work is abandoned. The explicit order
    // matters, as members would otherwise go in reverse declaration order, the writer before the
    // jobs that point into its slots. The file goes last because the writer was given its pointer.
    if (d->jobs)
        d->jobs->abandon();
    d->jobs.reset();
    d->writer.reset();
    d->file.reset(); // discarded unless finished
}

// A handle on the very archive object the ArchiveWriter works with, so changes made through it
// reach this writer; compressZipFiles sets its progress callback this way.
JOVZipFile JOVZipArchiveWriter::settings() const { return JOVZipFile(static_cast<IJOVZipFile*>(d_ptr->settings)); }

JOVZipEncryption JOVZipArchiveWriter::encryption() const { return d_ptr->settings->encryption(); }
void JOVZipArchiveWriter::setEncryption(JOVZipEncryption encryption)
{
    jovzip::atBoundary(__func__, [&] { d_ptr->settings->setEncryption(encryption); });
}
void JOVZipArchiveWriter::setComment(const QString& comment) { d_ptr->comment = comment; }

int JOVZipArchiveWriter::addFiles(const QString& directory, const QString& baseDirectory, bool recursive,
                                  const QString& nameFilters, int options, QStringList* skipped)
{
    return jovzip::atBoundary(__func__, [&]() -> int {
        d_ptr->checkOpen();
        d_ptr->settleAll();
        return d_ptr->writer->addFiles(directory, baseDirectory, recursive, nameFilters, options, skipped);
    });
}

void JOVZipArchiveWriter::addFromFile(const QString& name, const QString& fileName)
{
    jovzip::atBoundary(__func__, [&] {
        JOVZipArchiveWriterPrivate* d = d_ptr.data();
        d->checkOpen();
        // The file is opened when the job runs, not necessarily during this call, so it has to
        // stay in place until the entry is settled. The zero attributes and time given above are
        // only placeholders.
        CJOVZipFileEntry* entry = d->writer->newEntry(name, 0, 0.0, QString());
        // The time and mode of the file as it is opened, as a tree walk takes them.
        d->addQueued(entry, [entry, fileName](jovzip::EncodeOutput* output) { entry->loadFromTreeFile(fileName, output); });
    });
}

void JOVZipArchiveWriter::addFromBuffer(const QString& name, const QByteArray& data)
{
    jovzip::atBoundary(__func__, [&] {
        JOVZipArchiveWriterPrivate* d = d_ptr.data();
        d->checkOpen();
        CJOVZipFileEntry* entry = d->writer->newEntry(name, 0, dateTimeToDouble(QDateTime::currentDateTime()), QString());
        // The job's own copy, shared with the caller's until either changes.
        d->addQueued(entry, [entry, data](jovzip::EncodeOutput* output) {
            // The captured data is const inside the lambda while compressInto() takes a non-const
            // pointer, hence the local; QByteArray shares the bytes, so nothing is copied here.
            QByteArray bytes = data;
            entry->compressInto(nullptr, &bytes, output);
        });
    });
}

void JOVZipArchiveWriter::addFromStream(const QString& name, QIODevice* device)
{
    jovzip::atBoundary(__func__, [&] {
        JOVZipArchiveWriterPrivate* d = d_ptr.data();
        d->checkOpen();
        if (!device || !device->isReadable())
            jovzip::raiseError(JOVZIP_ERROR_DEVICE_NOT_READABLE);
        // Settling comes before newEntry(): a queued failure drops everything from its position
        // on, and would take a new entry with it.
        d->settleAll(); // the device is the caller's: read here, now
        CJOVZipFileEntry* entry = d->writer->newEntry(name, 0, dateTimeToDouble(QDateTime::currentDateTime()), QString());
        if (!device->isSequential()) {
            d->addOne([&](jovzip::EncodeOutput* output) { entry->compressInto(device, nullptr, output); });
            return;
        }
        // A sequential device cannot be rewound or measured, so its bytes are passed on chunk by
        // chunk through an entry stream.
        std::unique_ptr<jovzip::ArchiveWriter::Stream> stream = d->writer->openStream(d->writer->lastPosition());
        QByteArray chunk(int(jovzip::PipelineChunk), Qt::Uninitialized);
        for (;;) {
            const qint64 got = device->read(chunk.data(), chunk.size());
            // An empty read may only mean that no data has arrived yet. This waits without a time
            // limit, and the content counts as complete only when the wait returns false.
            if (got == 0 && device->waitForReadyRead(-1))
                continue;
            if (got < 0) {
                // The count has to be taken before the reset below destroys the stream that holds
                // it.
                const QString read = QString::number(stream->written());
                stream.reset(); // gives the entry up
                jovzip::raiseWithReason(JOVZIP_ERROR_CONTENT_READ_FAILED, jovzip::readFailureReason(device),
                                        {jovzip::displayName(name), read, read});
            }
            if (got <= 0)
                break;
            stream->write(chunk.constData(), got);
        }
        stream->commit();
    });
}

void JOVZipArchiveWriter::addDirectory(const QString& name)
{
    jovzip::atBoundary(__func__, [&] {
        JOVZipArchiveWriterPrivate* d = d_ptr.data();
        d->checkOpen();
        d->settleAll();
        CJOVZipFileEntry* entry =
            d->writer->newEntry(name, DirectoryAttribute, dateTimeToDouble(QDateTime::currentDateTime()), QString());
        // A folder has no content to compress, so no slot is filled and the entry is settled
        // straight away.
        entry->makeStoredDirectory();
        const int position = d->writer->lastPosition();
        try {
            d->writer->settle(position);
        } catch (...) {
            d->writer->dropFrom(position);
            throw;
        }
    });
}

JOVZipArchiveEntryStream* JOVZipArchiveWriter::openEntry(const QString& name)
{
    return jovzip::atBoundary(__func__, [&]() -> JOVZipArchiveEntryStream* {
        JOVZipArchiveWriterPrivate* d = d_ptr.data();
        d->checkOpen();
        d->settleAll();
        d->writer->newEntry(name, 0, dateTimeToDouble(QDateTime::currentDateTime()), QString());
        JOVZipArchiveEntryStreamPrivate* s = new JOVZipArchiveEntryStreamPrivate;
        s->owner = d;
        try {
            s->stream = d->writer->openStream(d->writer->lastPosition());
        } catch (...) {
            delete s;
            // Without this the entry made above would stay behind with no stream to fill it.
            d->writer->dropFrom(d->writer->lastPosition());
            throw;
        }
        // Set last, so a failure above leaves the writer free to take another entry.
        d->stream = new JOVZipArchiveEntryStream(s);
        return d->stream;
    });
}

void JOVZipArchiveWriter::finish()
{
    jovzip::atBoundary(__func__, [&] {
        JOVZipArchiveWriterPrivate* d = d_ptr.data();
        if (d->stream) {
            // commit() clears d->stream, so the pointer is kept here to fetch the failure
            // afterwards.
            JOVZipArchiveEntryStream* stream = d->stream;
            if (!stream->commit())
                throw stream->failure();
        }
        // A repeated finish() returns quietly.
        if (d->writer->finished())
            return;
        d->settleAll();
        d->writer->finish(jovzip::encodeEntryText(d->comment, true));
        // Only after the writer has completed the archive may the new file take the target's
        // place.
        if (d->file)
            d->file->commit();
    });
}

bool JOVZipArchiveWriter::isFinished() const { return d_ptr->writer->finished(); }
// The queue is not settled first, so entries still queued may not be counted yet.
int JOVZipArchiveWriter::count() const { return d_ptr->writer->entriesWritten(); }

// --- the entry stream ---------------------------------------------------------------------

JOVZipArchiveEntryStream::JOVZipArchiveEntryStream(JOVZipArchiveEntryStreamPrivate* d) : d_ptr(d)
{
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

JOVZipArchiveEntryStream::~JOVZipArchiveEntryStream()
{
    // Deleting an open stream commits its entry rather than dropping it. The result is lost here,
    // so a caller who needs it calls commit() first.
    if (isOpen())
        close();
    if (d_ptr->owner && d_ptr->owner->stream == this)
        d_ptr->owner->stream = nullptr;
}

void JOVZipArchiveEntryStream::close()
{
    // QIODevice::close() resets the error string that commit() may have set; hasFailed() and
    // failure() still tell the outcome afterwards.
    commit();
    QIODevice::close();
}

// Ends the entry once and remembers the outcome, so repeated calls, including the one from
// close(), give the same answer. Failures are stored instead of thrown, and finish() rethrows
// them.
bool JOVZipArchiveEntryStream::commit()
{
    JOVZipArchiveEntryStreamPrivate* d = d_ptr.data();
    if (d->failed)
        return false;
    if (d->committed)
        return true;
    if (!d->owner) {
        d->failed = true;
        // Raised and caught on the spot to obtain a fully filled JOVException.
        try {
            jovzip::raiseInvalidArgument(__func__); // the writer is gone
        } catch (const JOVException& e) {
            d->failure = e;
        }
        return false;
    }
    try {
        jovzip::atBoundary(__func__, [&] { d->stream->commit(); });
        d->committed = true;
    } catch (const JOVException& e) {
        d->failed = true;
        d->failure = e;
    } catch (...) {
        d->failed = true; // nothing but a JOVException leaves the boundary; nothing leaves a Qt virtual
    }
    d->stream.reset();
    // Released on failure too, so the writer no longer regards an entry as open.
    if (d->owner->stream == this)
        d->owner->stream = nullptr;
    if (d->failed)
        setErrorString(d->failure.message);
    return !d->failed;
}

qint64 JOVZipArchiveEntryStream::written() const
{
    return d_ptr->stream ? d_ptr->stream->written() : 0;
}

bool JOVZipArchiveEntryStream::hasFailed() const { return d_ptr->failed; }
JOVException JOVZipArchiveEntryStream::failure() const { return d_ptr->failure; }

// QIODevice requires this override, although a device opened write-only already refuses reads.
qint64 JOVZipArchiveEntryStream::readData(char*, qint64)
{
    setErrorString(QStringLiteral("The entry stream is write-only"));
    return -1;
}

// Takes the whole block or returns -1, never a part. A failed write ends the entry for good: the
// stream is given up, the writer is released, and later writes and commit() report the same
// failure.
qint64 JOVZipArchiveEntryStream::writeData(const char* data, qint64 length)
{
    JOVZipArchiveEntryStreamPrivate* d = d_ptr.data();
    if (d->failed || d->committed || !d->owner) {
        setErrorString(d->failed ? d->failure.message : QStringLiteral("The entry stream has ended"));
        return -1;
    }
    try {
        jovzip::atBoundary(__func__, [&] { d->stream->write(data, length); });
        return length;
    } catch (const JOVException& e) {
        d->failure = e;
    } catch (...) {
    }
    d->failed = true;
    d->stream.reset();
    if (d->owner->stream == this)
        d->owner->stream = nullptr;
    setErrorString(d->failure.message);
    return -1;
}
