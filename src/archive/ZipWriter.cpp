// Saving: the optional custom header block, each entry's local record with its stored bytes
// (copied through, never decoded), the central records and the end record, built anew.
#include "CJOVZipFile.h"
#include "../entry/CJOVZipFileEntry.h"
#include "../foundation/zipraise.h"
#include <QtCore/QFile>

using namespace jovzip;

namespace {

constexpr qint64 FormatLimit = 0xFFFFFFFFLL;

void writeOrRaise(QIODevice* device, const char* data, qint64 length)
{
    if (device->write(data, length) != length)
        raiseText(QStringLiteral("Writing the archive failed: %1").arg(device->errorString()));
}

[[noreturn]] void raiseNeedsZip64(const char* what)
{
    raiseText(QStringLiteral("The archive's %1 needs ZIP64 (4 GiB or more), which this library does not write")
                  .arg(QLatin1String(what)));
}

} // namespace

void CJOVZipFile::saveToStream(QIODevice* device)
{
    if (!device || !device->isWritable())
        raiseText(QStringLiteral("The archive device is not open for writing"));
    if (!customHeader.isEmpty()) {
        unsigned char block[8];
        put32(block, CustomHeaderMagic);
        put32(block + 4, static_cast<quint32>(customHeader.size()));
        writeOrRaise(device, reinterpret_cast<const char*>(block), 8);
        writeOrRaise(device, customHeader.constData(), customHeader.size());
    }
    const int n = entryList->count();
    for (int i = 0; i < n; ++i) {
        CJOVZipFileEntry* entry = entryList->at(i);
        entry->saveLocalRecord(device);
        entry->saveDataDescriptor(device);
    }
    const qint64 centralStart = device->pos();
    for (int i = 0; i < n; ++i)
        entryList->at(i)->saveCentralRecord(device);
    writeEndRecord(device, centralStart);
}

void CJOVZipFile::writeEndRecord(QIODevice* device, qint64 centralStart)
{
    const QByteArray encodedComment = comment.toLocal8Bit();
    if (encodedComment.size() > 0xFFFF)
        raiseText(QStringLiteral("The archive comment is too long for the zip format (%1 bytes, at most 65,535)")
                      .arg(encodedComment.size()));
    const qint64 centralSize = device->pos() - centralStart;
    if (centralStart >= FormatLimit || centralSize >= FormatLimit)
        raiseNeedsZip64("central directory");
    // The entry counts hold their low 16 bits: readers walk the central directory by its size.
    const quint16 entries = static_cast<quint16>(entryList->count());
    put32(endRecord + End::Signature, EndRecordSignature);
    put16(endRecord + End::DiskNumber, 0);
    put16(endRecord + End::CentralDisk, 0);
    put16(endRecord + End::EntriesOnDisk, entries);
    put16(endRecord + End::TotalEntries, entries);
    put32(endRecord + End::CentralSize, static_cast<quint32>(centralSize));
    put32(endRecord + End::CentralOffset, static_cast<quint32>(centralStart));
    put16(endRecord + End::CommentLength, static_cast<quint16>(encodedComment.size()));
    writeOrRaise(device, reinterpret_cast<const char*>(endRecord), EndRecordSize);
    writeOrRaise(device, encodedComment.constData(), encodedComment.size());
}

void CJOVZipFile::saveToFile(QString fileName)
{
    releaseInPlaceSource(fileName);
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        raiseOpenFailure(file, fileName);
    saveToStream(&file);
    if (!file.flush())
        raiseText(QStringLiteral("Writing %1 failed: %2").arg(fileName, file.errorString()));
}
