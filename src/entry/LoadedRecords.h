#pragma once
// What loading finds of an entry before there is an entry object: how its local header stands to
// its central record. The reader keeps a loaded archive's central directory as it read it and
// makes entry objects only when they are asked for; both it and the entry judge a local header
// here, so that an entry made late is the one loading would have made.
#include "../format/ZipRecords.h"
#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace jovzip {

// A loaded entry whose local header is missing or disagrees with its central record: the
// archive loads, and every use of the entry's content raises (raiseRecordDamage).
enum class RecordDamage : quint8 { None, LocalHeaderMissing, RecordsDisagree };
// The field they disagree on, the first in this order.
enum class RecordField : quint8 { Name, Method, CompressedSize, UncompressedSize, Crc };

// A local header as the entry takes it: its sizes as the content has them (a ZIP64 field's; a
// streamed entry's, flag bit 3, from the central record), its extra field, where the stored
// bytes begin, and whether it agrees with the central record.
struct LocalHeaderFinding {
    LocalHeader header;
    QByteArray extra;     // a view of the bytes given to examineLocalHeader: copy it to keep it
    qint64 storedAt = -1; // position of the stored bytes
    RecordDamage damage = RecordDamage::None;
    RecordField field = RecordField::Name;
};

// The local header at position at: image the LocalHeaderSize bytes there (the signature
// checked by the caller), variable the header's name and extra field that follow them.
// central: the entry's central record (ZIP64 values applied); centralName its name's bytes.
LocalHeaderFinding examineLocalHeader(const CentralHeader& central, const char* centralName, int centralNameLength,
                                      qint64 at, const unsigned char* image, const char* variable);

// Raises JOVZIP_ERROR_LOCAL_HEADER_MISSING (naming the entry and the offset its record gives) or
// JOVZIP_ERROR_RECORDS_DISAGREE (naming it and the field) for a damaged entry.
[[noreturn]] void raiseRecordDamage(RecordDamage damage, RecordField field, const QString& name, quint64 recordedOffset);

// Raises JOVZIP_ERROR_TRUNCATED_DATA: the entry's stored bytes run past the archive's end.
[[noreturn]] void raiseTruncatedStoredData(const QString& name, qint64 present, qint64 recorded);

// The entry's name as a loaded entry shows it: its central record's bytes, or an Info-ZIP
// Unicode path field that vouches for them (flags: the central record's).
QString loadedEntryName(const QByteArray& nameBytes, quint16 flags, const QByteArray& centralExtra);

} // namespace jovzip
