// Loading walks the device forward from its current position: the custom header block or any
// leading bytes, every local header with a copy of its stored bytes, the central records in
// order, and the end record. Nothing is decoded. Signatures are searched in buffered blocks
// with the same results as a byte-by-byte walk.
#include "CJOVZipFile.h"
#include "../codec/ArchiveSource.h"
#include "../codec/StagingDevice.h"
#include "../entry/CJOVZipFileEntry.h"
#include "../foundation/zipraise.h"
#include "../format/ZipLimits.h"
#include "../format/ZipNames.h"
#include <jovcommon/jovcommon.h>
#include <jovzip/KComPtr.h>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <memory>
#include <vector>

using namespace jovzip;

namespace {

enum class Scan { Found, Stopped, End };

constexpr qint64 MaxCustomHeader = 0x7FFFFFF0; // the leading bytes are kept in one QByteArray

// Looks for wanted (or stop) from the device's position. Found: the device stands just after
// wanted. Stopped: at stop. End: at the end of the device, as a 4-byte read that comes up
// short leaves it. Blocks grow from a few bytes, since records usually follow each other.
Scan scanFor(QIODevice* device, quint32 wanted, bool hasStop, quint32 stop)
{
    constexpr qint64 LargestBlock = 65536;
    unsigned char first[4];
    std::unique_ptr<unsigned char[]> large; // only for runs of other bytes, not zeroed
    qint64 base = device->pos();
    qint64 blockSize = 4;
    const unsigned char w0 = static_cast<unsigned char>(wanted);
    const unsigned char s0 = static_cast<unsigned char>(stop);
    for (;;) {
        unsigned char* p = first;
        if (blockSize > 4) {
            if (!large)
                large.reset(new unsigned char[LargestBlock]);
            p = large.get();
        }
        const qint64 n = device->read(reinterpret_cast<char*>(p), blockSize);
        if (n < 4)
            return Scan::End;
        for (qint64 k = 0; k + 4 <= n; ++k) {
            if (p[k] != w0 && (!hasStop || p[k] != s0))
                continue;
            const quint32 v = get32(p + k);
            if (v == wanted) {
                // Usually the signature is the 4 bytes just read: a seek to where the device
                // already is would still cost a system call on a file.
                if (k + 4 != n)
                    device->seek(base + k + 4);
                return Scan::Found;
            }
            if (hasStop && v == stop) {
                device->seek(base + k);
                return Scan::Stopped;
            }
        }
        base += n - 3;
        device->seek(base);
        blockSize = qMin<qint64>(blockSize * 16, LargestBlock);
    }
}


// What a streamed entry's central record says its data descriptor holds.
using CentralSizes = DataDescriptor;

// The central directory found through the end record at the device's end, keyed by the device
// position of each local header. Only needed for streamed entries, so built on first use.
class CentralDirectoryIndex {
public:
    explicit CentralDirectoryIndex(QIODevice* device) : m_device(device) {}

    const CentralSizes* find(qint64 localHeaderPos)
    {
        if (!m_built)
            build();
        const auto it = m_byOffset.constFind(localHeaderPos);
        return it == m_byOffset.constEnd() ? nullptr : &it.value();
    }

private:
    void build()
    {
        m_built = true;
        const qint64 restore = m_device->pos();
        const qint64 size = m_device->size();
        const qint64 tail = qMin<qint64>(size, EndRecordSize + 0xFFFF);
        std::vector<unsigned char> buf(static_cast<size_t>(tail));
        if (tail < EndRecordSize || !m_device->seek(size - tail) ||
            readFully(m_device, reinterpret_cast<char*>(buf.data()), tail) != tail) {
            m_device->seek(restore);
            return;
        }
        // The last end record whose comment fits in what follows it.
        qint64 at = -1;
        EndRecord end;
        for (qint64 k = tail - EndRecordSize; k >= 0; --k) {
            if (get32(buf.data() + k) != EndRecordSignature)
                continue;
            end = EndRecord::parse(buf.data() + k);
            if (k + EndRecordSize + end.commentLength <= tail) {
                at = k;
                break;
            }
        }
        if (at >= 0) {
            const qint64 endPos = size - tail + at;
            const qint64 cdSize = static_cast<qint64>(end.centralSize);
            const qint64 cdOffset = static_cast<qint64>(end.centralOffset);
            // Writers that did not count leading bytes (self-extractor stubs) recorded offsets
            // short by exactly that many bytes.
            const qint64 delta = endPos - (cdOffset + cdSize);
            if (cdOffset + delta >= 0 && cdSize <= endPos)
                readCentral(cdOffset + delta, cdSize, delta);
        }
        m_device->seek(restore);
    }

    void readCentral(qint64 start, qint64 length, qint64 delta)
    {
        if (!m_device->seek(start))
            return;
        std::vector<unsigned char> cd(static_cast<size_t>(length));
        if (readFully(m_device, reinterpret_cast<char*>(cd.data()), length) != length)
            return;
        qint64 k = 0;
        while (k + CentralImageSize <= length && get32(cd.data() + k) == CentralHeaderSignature) {
            const CentralHeader record = CentralHeader::parse(cd.data() + k);
            CentralSizes sizes;
            sizes.crc32 = record.crc32;
            sizes.compressedSize = record.compressedSize;
            sizes.uncompressedSize = record.uncompressedSize;
            m_byOffset.insert(static_cast<qint64>(record.localHeaderOffset) + delta, sizes);
            k += CentralImageSize + record.nameLength + record.extraLength + record.commentLength;
        }
    }

    QIODevice* m_device;
    bool m_built = false;
    QHash<qint64, CentralSizes> m_byOffset;
};

// After a streamed entry's data: its descriptor, with signature (16 bytes) or without (12).
// Taken only when its values are the entry's own, so no following record is swallowed.
void consumeDescriptor(QIODevice* device, const CentralSizes& sizes)
{
    unsigned char d[DataDescriptorSize];
    const qint64 start = device->pos();
    const qint64 got = readFully(device, reinterpret_cast<char*>(d), DataDescriptorSize);
    const auto matches = [&sizes](const unsigned char* v) { return DataDescriptor::parse(v) == sizes; };
    if (got >= 16 && get32(d) == DataDescriptorSignature && matches(d + 4))
        return;
    if (got >= 12 && matches(d)) {
        device->seek(start + 12);
        return;
    }
    device->seek(start);
}

} // namespace

bool CJOVZipFile::scanForSignature(QIODevice* device, quint32 wanted, quint32 stop)
{
    return scanFor(device, wanted, true, stop) == Scan::Found;
}

bool CJOVZipFile::readCustomHeaderBlock(QIODevice* device)
{
    const qint64 start = device->pos();
    try {
        unsigned char head[4];
        if (readFully(device, reinterpret_cast<char*>(head), 4) < 4)
            return false;
        if (get32(head) != CustomHeaderMagic) {
            device->seek(start);
            return false;
        }
        if (readFully(device, reinterpret_cast<char*>(head), 4) < 4)
            return false;
        const qint32 n = static_cast<qint32>(get32(head));
        // A negative length, or one that runs to or past the end, is no block of ours.
        if (n < 0 || device->pos() + n >= device->size())
            return false;
        m_customHeader.resize(n);
        if (readFully(device, m_customHeader.data(), n) != n) {
            m_customHeader.clear();
            return false;
        }
        return true;
    } catch (...) {
        device->seek(start);
        throw;
    }
}

bool CJOVZipFile::captureLeadingBytes(QIODevice* device)
{
    const qint64 start = device->pos();
    if (scanFor(device, LocalHeaderSignature, false, 0) != Scan::Found)
        return false;
    const qint64 signatureAt = device->pos() - 4;
    device->seek(start);
    const qint64 leading = signatureAt - start;
    if (leading > MaxCustomHeader)
        raiseError(JOVZIP_ERROR_FIELD_TOO_LONG,
                   {describeField(ZipField::CustomHeader), QString::number(leading), QString::number(MaxCustomHeader)});
    m_customHeader.resize(static_cast<int>(leading));
    if (readFully(device, m_customHeader.data(), leading) != leading)
        raiseReadFailure(JOVZIP_ERROR_ARCHIVE_READ_FAILED, device);
    return true;
}

void CJOVZipFile::readEndRecord(QIODevice* device)
{
    device->seek(device->pos() - 4);
    unsigned char record[EndRecordSize];
    if (readFully(device, reinterpret_cast<char*>(record), EndRecordSize) != EndRecordSize)
        return; // cut off inside the end record: nothing of it is taken
    m_endRecord = EndRecord::parse(record);
    const int length = m_endRecord.commentLength;
    QByteArray bytes(length, Qt::Uninitialized);
    bytes.resize(static_cast<int>(qMax<qint64>(0, readFully(device, bytes.data(), length))));
    m_comment = decodeEntryText(bytes, false);
}

void CJOVZipFile::loadFromStream(QIODevice* device)
{
    if (!device || !device->isReadable())
        raiseError(JOVZIP_ERROR_DEVICE_NOT_READABLE);
    if (device->isSequential())
        raiseError(JOVZIP_ERROR_DEVICE_NOT_SEEKABLE);
    if (m_inPlaceSource && device != &m_inPlaceSource->file())
        m_inPlaceSource.reset(); // loading anything else ends reading in place
    clear();
    m_customHeader.clear();
    invalidateNameIndex();

    if (!readCustomHeaderBlock(device) && !captureLeadingBytes(device))
        raiseError(JOVZIP_ERROR_ILLEGAL_FORMAT);

    CentralDirectoryIndex central(device);
    while (scanForSignature(device, LocalHeaderSignature, CentralHeaderSignature)) {
        const qint64 headerPos = device->pos() - 4;
        KComPtr<IJOVZipFileEntry> holder(new CJOVZipFileEntry(this, QString(), 0, 0.0, QString(), Method::Deflate));
        CJOVZipFileEntry* entry = static_cast<CJOVZipFileEntry*>(static_cast<IJOVZipFileEntry*>(holder));
        entry->loadLocalRecord(device);
        // Written to a pipe, an entry's sizes and CRC-32 follow its data; some writers also
        // leave only the CRC-32 out of the local header. The central record has them all.
        const bool deferred = (entry->flags() & GeneralFlag::DataDescriptor) &&
                              (entry->compressedSize() == 0 || entry->crc32() == 0);
        const CentralSizes* sizes = deferred ? central.find(headerPos) : nullptr;
        if (deferred && entry->compressedSize() == 0) {
            if (!sizes)
                raiseError(JOVZIP_ERROR_SIZES_NOT_FOUND, {displayName(entry->name())});
            entry->takeStreamedData(device, *sizes);
            consumeDescriptor(device, *sizes);
        } else if (sizes && sizes->compressedSize == entry->compressedSize()) {
            entry->takeCentralSizes(*sizes);
            consumeDescriptor(device, *sizes);
        } else {
            entry->loadDataDescriptor(device);
        }
        m_entries.append(entry);
    }

    int i = 0;
    while (scanForSignature(device, CentralHeaderSignature, EndRecordSignature)) {
        if (i >= m_entries.count())
            raiseError(JOVZIP_ERROR_INDEX_OUT_OF_BOUNDS);
        m_entries.at(i)->applyCentralRecord(device);
        ++i;
    }
    invalidateNameIndex(); // the central records carry the names that count

    if (scanFor(device, EndRecordSignature, false, 0) == Scan::Found)
        readEndRecord(device);
}

void CJOVZipFile::loadInPlace(const QString& fileName)
{
    const std::shared_ptr<ArchiveSource> source = ArchiveSource::open(fileName);
    m_inPlaceSource = source;
    loadFromStream(&source->file());
}

std::shared_ptr<ArchiveSource> CJOVZipFile::inPlaceSourceFor(const QIODevice* device)
{
    return m_inPlaceSource && device == &m_inPlaceSource->file() ? m_inPlaceSource : nullptr;
}

void CJOVZipFile::releaseInPlaceSource(const QString& path)
{
    if (!m_inPlaceSource || !m_inPlaceSource->refersTo(path))
        return;
    {
        // Held entries count too; none may be unregistering (released on another thread) meanwhile.
        const std::lock_guard<std::mutex> guard(m_link->mutex());
        for (CJOVZipFileEntry* entry : qAsConst(m_pointingEntries))
            entry->materialiseStoredBytes();
    }
    m_inPlaceSource.reset();
}

void CJOVZipFile::loadFromFile(QString fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        raiseOpenFailure(file, fileName);
    loadFromStream(&file);
}
