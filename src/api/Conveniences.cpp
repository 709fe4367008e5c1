// One-call jobs: a directory to an archive file and back, and content wrapped into a one-entry
// archive and unwrapped again, in memory or over the caller's devices.
#include "JOVZipInternal.h"
#include "../staging/StagingDevice.h"
#include "../filesystem/NewFile.h"
#include "../foundation/Boundary.h"
#include "../foundation/ErrorCatalogue.h"
#include "../foundation/zipraise.h"
#include <jovcommon/KBlockMemoryStream.h>
#include <jovzip/JOVZipArchiveWriter.h>
#include <jovzip/jovzipfunctions.h>
#include <QtCore/QBuffer>
#include <cerrno>
#include <new>
#include <memory>

namespace {

// The name of the one entry of a wrapped content. The unwrapping side takes the first entry
// whatever its name.
const QString WrappedEntryName = QStringLiteral("=^0^=");

constexpr int CopyBlock = 32768;

// The device now ends where the new content ends, where its type allows shortening; others
// keep their old tail. Position 0 either way.
void finishOverwrite(QIODevice* device, qint64 end)
{
    if (device->size() > end)
        jovzip::truncateDevice(device, end);
    device->seek(0);
}

// Wraps whatever the device holds from 0 to its end into a new entry of archive. The entry
// reads the device before anything is written anywhere.
void addWrappedContent(JOVZipFile& archive, QIODevice* source)
{
    if (!source->seek(0))
        jovzip::raiseError(JOVZIP_ERROR_CONTENT_NOT_REWINDABLE, {WrappedEntryName});
    JOVZipFileEntry entry = archive.add(WrappedEntryName);
    entry.loadFromStream(source);
    source->seek(0);
}

// The content of the archive's first entry, decoded and checked into a staging device (memory,
// a temporary file above 16 MiB) so that a failure leaves the caller's device untouched.
std::unique_ptr<QIODevice> stageFirstEntry(JOVZipFile& archive)
{
    JOVZipFileEntry entry = archive.items(0);
    jovzip::StagingDevice staging(entry.name(), entry.uncompressedSize64(),
                                  QStringLiteral("unzip"), true, jovzip::StagingThreshold);
    std::unique_ptr<QIODevice> content(staging.device);
    if (!content)
        jovzip::raiseWithReason(JOVZIP_ERROR_STAGING_FAILED, jovzip::reasonText(jovzip::Reason::NoDevice),
                                {entry.name()});
    entry.saveToStream(content.get());
    content->seek(0);
    return content;
}

// Writes the staged content of entry entryName over device from its start and shortens device
// to it.
void overwriteWith(QIODevice* device, QIODevice* content, const QString& entryName)
{
    if (!device->reset())
        jovzip::raiseWithReason(JOVZIP_ERROR_DEVICE_NOT_REWINDABLE, jovzip::readFailureReason(device));
    const qint64 size = content->size();
    const jovzip::BlockCopyResult copied = jovzip::copyBlocks(device, content, CopyBlock, size);
    if (copied.writeError)
        jovzip::raiseWriteFailure(JOVZIP_ERROR_CONTENT_WRITE_FAILED, device, {entryName});
    if (!copied.ok() || copied.copied != size)
        jovzip::raiseReadFailure(JOVZIP_ERROR_STAGING_FAILED, content, {entryName});
    finishOverwrite(device, size);
}

} // namespace

namespace {

// What a one-call job hands its caller for a failure that is not the library's own.
JOVException outOfMemory(const char* operation)
{
    try {
        jovzip::raiseError(JOVZIP_ERROR_OUT_OF_MEMORY, {QLatin1String(operation), jovzip::memoryNotHad(0)});
    } catch (const JOVException& e) {
        return e;
    }
    return JOVException();
}

} // namespace

int compressZipFiles(const QString& zipFileName, const QString& directory, const QString& nameFilters)
{
    return compressZipFiles(zipFileName, directory, nameFilters, nullptr);
}

int compressZipFiles(const QString& zipFileName, const QString& directory, const QString& nameFilters,
                     JOVException* error)
{
    return compressZipFiles(zipFileName, directory, nameFilters, error, JOVZipProgressFunction());
}

int compressZipFiles(const QString& zipFileName, const QString& directory, const QString& nameFilters,
                     JOVException* error, const JOVZipProgressFunction& progress)
{
    try {
        // The replacement is opened first, so a target that cannot be replaced (read-only, in a
        // missing folder) fails before the directory is compressed. It is written beside the
        // target and renamed over it at the end: a failure leaves neither a broken archive nor a
        // damaged earlier one behind, and nothing is deleted before the rename. (No sync to disk,
        // as QSaveFile does: no zip tool does, and it costs seconds on large archives.) Each
        // entry goes into it as it is compressed: the bytes written are the archive's, once.
        JOVZipArchiveWriter writer(zipFileName, QString());
        // The addition's last call waits for the archive to be in place.
        JOVZipProgress last;
        bool lastHeld = false;
        if (progress)
            writer.settings().setProgressCallback([&](const JOVZipProgress& state) {
                if (state.bytesDone == state.bytesTotal && state.entriesDone == state.entriesTotal) {
                    last = state;
                    lastHeld = true;
                    return true;
                }
                return progress(state);
            });
        const int added = writer.addFiles(directory, QString(), true, nameFilters);
        writer.settings().setProgressCallback(JOVZipProgressFunction());
        writer.finish();
        if (lastHeld)
            progress(last);
        return added;
    } catch (const JOVException& e) {
        if (error)
            *error = e;
    } catch (const std::bad_alloc&) {
        if (error)
            *error = outOfMemory(__func__);
    } catch (...) {
        if (error)
            *error = JOVException();
    }
    return 0;
}

int extractZipFiles(const QString& zipFileName, const QString& directory, const QString& extensionFilter)
{
    return extractZipFiles(zipFileName, directory, extensionFilter, nullptr);
}

int extractZipFiles(const QString& zipFileName, const QString& directory, const QString& extensionFilter,
                    JOVException* error)
{
    return extractZipFiles(zipFileName, directory, extensionFilter, error, JOVZipProgressFunction());
}

int extractZipFiles(const QString& zipFileName, const QString& directory, const QString& extensionFilter,
                    JOVException* error, const JOVZipProgressFunction& progress)
{
    try {
        // The archive never leaves this call, so its entries can read their stored bytes
        // straight from the file instead of copying them all out first (as a general load must).
        JOVZipFile archive = createZipFileSPtr(QString());
        jovzip::loadInPlace(archive, zipFileName);
        if (progress)
            archive.setProgressCallback(progress);
        archive.extractFiles(directory, extensionFilter);
        return archive.count();
    } catch (const JOVException& e) {
        if (error)
            *error = e;
    } catch (const std::bad_alloc&) {
        if (error)
            *error = outOfMemory(__func__);
    } catch (...) {
        if (error)
            *error = JOVException();
    }
    return 0;
}

namespace {
QIODevice* zipTextInMemory(const QByteArray& data);
QIODevice* unzipTextInMemory(const QByteArray& data);
} // namespace

QIODevice* zipText(const QByteArray& data)
{
    return jovzip::atBoundary(__func__, [&] { return zipTextInMemory(data); });
}

QIODevice* unzipText(const QByteArray& data)
{
    return jovzip::atBoundary(__func__, [&] { return unzipTextInMemory(data); });
}

namespace {
QIODevice* zipTextInMemory(const QByteArray& data)
{
    std::unique_ptr<KBlockMemoryStream> result(new KBlockMemoryStream(QIODevice::ReadWrite));
    JOVZipFile archive = createZipFileSPtr(QString());
    JOVZipFileEntry entry = archive.add(WrappedEntryName);
    entry->setData(data); // shares the caller's bytes; nothing is copied
    archive.saveToStream(result.get());
    result->seek(0);
    return result.release();
}

QIODevice* unzipTextInMemory(const QByteArray& data)
{
    QByteArray bytes(data); // shared, not copied: the buffer only reads it
    QBuffer source(&bytes);
    source.open(QIODevice::ReadOnly);
    std::unique_ptr<KBlockMemoryStream> result(new KBlockMemoryStream(QIODevice::ReadWrite));
    JOVZipFile archive = loadZipFileSPtr(&source, QString());
    if (archive.count() >= 1) {
        JOVZipFileEntry entry = archive.items(0);
        entry.saveToStream(result.get());
    }
    result->seek(0);
    return result.release();
}
} // namespace

bool zipStream(QIODevice* device, const QString& password)
{
    if (!device)
        return false;
    try {
        JOVZipFile archive = createZipFileSPtr(password);
        // The entry holds its own compressed copy once this returns, so the device may be
        // overwritten next.
        addWrappedContent(archive, device);
        if (!device->reset())
            return false;
        archive.saveToStream(device);
        finishOverwrite(device, device->pos());
        return true;
    } catch (...) {
        return false;
    }
}

bool zipStream(QIODevice* source, QIODevice* target, const QString& password)
{
    if (!source || !target)
        return false;
    try {
        JOVZipFile archive = createZipFileSPtr(password);
        addWrappedContent(archive, source);
        if (!target->reset())
            return false;
        archive.saveToStream(target);
        finishOverwrite(target, target->pos());
        source->seek(0);
        return true;
    } catch (...) {
        return false;
    }
}

bool unZipStream(QIODevice* device, const QString& password)
{
    if (!device)
        return false;
    device->seek(0);
    JOVZipFile archive = loadZipFileSPtr(device, password); // a loading failure is raised (as a JOVException)
    try {
        // Decoded and checked aside first: a wrong password or damaged data leaves the
        // archive in the device as it was.
        std::unique_ptr<QIODevice> content = stageFirstEntry(archive);
        overwriteWith(device, content.get(), archive.items(0).name());
        return true;
    } catch (...) {
        return false;
    }
}

bool unZipStream(QIODevice* source, QIODevice* target, const QString& password)
{
    if (!source || !target)
        return false;
    try {
        JOVZipFile archive = createZipFileSPtr(password);
        if (!source->seek(0))
            return false;
        archive.loadFromStream(source);
        if (source == target) {
            std::unique_ptr<QIODevice> content = stageFirstEntry(archive);
            overwriteWith(target, content.get(), archive.items(0).name());
            return true;
        }
        JOVZipFileEntry entry = archive.items(0);
        if (!target->seek(0))
            return false;
        entry.saveToStream(target);
        finishOverwrite(target, target->pos());
        source->seek(0);
        return true;
    } catch (...) {
        return false;
    }
}
