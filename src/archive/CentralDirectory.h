#pragma once
// The archive's index: the end record found from the device's end (APPNOTE 4.3.16), the ZIP64
// end record when a locator leads to one (4.3.14, 4.3.15), and the central records it points
// to (4.3.12). Every size, count and offset is held as a 64-bit value, so the ZIP64 extra
// field (0x0001) can fill the per-entry values where the 32-bit fields carry the marker.
#include "../format/ZipRecords.h"
#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <functional>
#include <memory>
#include <vector>

namespace jovzip {

struct CentralDirectoryLocation {
    qint64 endRecordAt = -1;  // device position of the end record
    qint64 centralAt = 0;     // device position of the first central record
    qint64 centralEnd = 0;    // where the central records end: the ZIP64 end record or the end record
    quint64 centralSize = 0;
    quint64 entryCount = 0;   // as recorded: the low 16 bits unless a ZIP64 end record gave it
    bool zip64 = false;       // a ZIP64 end record gave the values
    qint64 offsetShift = 0;   // added to every recorded offset: leading bytes the writer did not count
    EndRecord end;
    QByteArray comment;       // the archive comment, as much of it as the device holds
    qint64 archiveEnd = 0;    // just after those comment bytes
};

enum class CentralSearch { Found, NoEndRecord };

// Looks for the end record in the last 65,557 bytes of device (never before start), taking the
// one nearest the end that leads to a central directory: a signature inside the archive comment
// leads nowhere and is passed over. Raises JOVZIP_ERROR_CENTRAL_DIRECTORY_DAMAGED when end
// records are found but none leads to a central directory (its offset outside the file).
CentralSearch locateCentralDirectory(QIODevice* device, qint64 start, CentralDirectoryLocation* location);

// The central records in their order. Raises JOVZIP_ERROR_CENTRAL_DIRECTORY_DAMAGED when a
// record is cut or missing, or the count disagrees with the end record's.
std::vector<CentralEntryRecord> readCentralDirectory(QIODevice* device, const CentralDirectoryLocation& location);
// The same, each record handed to take as soon as it is read (and gone after), so that no
// list of them all is ever held; the count is checked after the last.
void readCentralRecords(QIODevice* device, const CentralDirectoryLocation& location,
                        const std::function<void(CentralEntryRecord& record)>& take);

// The central directory read whole into one block, as a loaded archive keeps it: each record is
// taken apart there and handed to take (where it begins in the block, its header with the ZIP64
// values applied, and where its local header is: -1 where none can be). Raises as
// readCentralRecords.
struct CentralDirectoryBlock {
    std::unique_ptr<char[]> bytes;
    qint64 size = 0; // bytes read: the records' and what may follow them
};
CentralDirectoryBlock readCentralBlock(QIODevice* device, const CentralDirectoryLocation& location,
                              const std::function<void(qint64 at, const CentralHeader& header, qint64 localHeaderAt)>& take);

// The records after the central directory, as written: the ZIP64 end record and its locator
// where a count, size or offset needs them (at: where they begin), then the end record with
// the archive comment's bytes. *end receives the end record written.
QByteArray endOfDirectory(quint64 entries, quint64 centralStart, quint64 centralSize, qint64 at,
                          const QByteArray& comment, EndRecord* end);

} // namespace jovzip
