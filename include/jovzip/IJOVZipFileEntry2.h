#pragma once
// What entries can do beyond IJOVZipFileEntry. Obtained from an entry with QueryInterface
// (IID_IJOVZipFileEntry2), and reached through JOVZipFileEntry's methods of the same names. New
// slots are only ever appended.
#include "JOVZipEncryption.h"
#include <jovcommon/kunknown.h>
#include <QtCore/QDateTime>
#include <QtCore/QFileDevice>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

class JOVZipEntryReader;
class JOVZipEntryWriter;

// {950972BD-765E-47FC-B5FE-BB1982D97BFA}
constexpr GUID IID_IJOVZipFileEntry2 = {0x950972BD, 0x765E, 0x47FC, {0xB5, 0xFE, 0xBB, 0x19, 0x82, 0xD9, 0x7B, 0xFA}};

#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
// Threads: as IJOVZipFileEntry (the same object).
class IJOVZipFileEntry2 : public IUnknown {
public:
    // The sizes as 64-bit values: an entry of ZIP64 has sizes past 4 GiB, which
    // IJOVZipFileEntry's unsigned long cannot carry where that type has 32 bits (Windows; there
    // compressedSize() and uncompressedSize() raise JOVZIP_ERROR_VALUE_TOO_LARGE for them).
    virtual qint64 compressedSize64() = 0;   // 3: the stored bytes (encryption header included)
    virtual qint64 uncompressedSize64() = 0; // 4: the content
    // 5: the compression method as the entry records it: 0 stored, 8 deflate, 12 bzip2, 14 LZMA,
    // 15 this library's LZMA blocks, 99 for AES (whose real method is in its 0x9901 field), or
    // whatever other number a foreign archive holds.
    virtual int compressionMethod() = 0;
    // 6: the content as a stream (JOVZipEntryReader.h): a new sequential, read-only device,
    // open, that decodes on demand in bounded memory; the caller deletes it. Everything that
    // can be known before the first byte is checked here and raised as extraction raises it:
    // a damaged entry, a method or encryption JOVZip cannot read, and the password (the
    // archive's, or the callback's, asked for here): a wrong one is refused with
    // JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD, except the one in 256 (traditional cipher) or
    // 65,536 (AES) that passes the header's check and fails at the end of the content instead.
    virtual JOVZipEntryReader* openReadStream() = 0;
    // 7: new content as a stream (JOVZipEntryWriter.h): a new sequential, write-only device,
    // open; what is written becomes the entry's content when the writer commits (commit(),
    // close(), or deleting it); the caller deletes it. Password and cipher are the archive's at
    // this call. Raises message 6 for a method the library cannot write.
    virtual JOVZipEntryWriter* openWriteStream() = 0;

    // The entry's facts as Qt types.
    // 8: the modification time: the extended timestamp's (field 0x5455, in UTC) where the entry
    // has one, else the MS-DOS time read as local time (what extraction gives the file): a
    // QDateTime in Qt::UTC or Qt::LocalTime accordingly. An MS-DOS time with impossible fields
    // is clamped into range, as dateTime() does.
    virtual QDateTime lastModified() = 0;
    // 9: writes both: the MS-DOS time (local time, to two seconds; before 1980 it is 1980-01-01)
    // and an extended timestamp of the modification time (seconds, UTC). Raises
    // JOVZIP_ERROR_INVALID_ARGUMENT for an invalid time. As with setDateTime, an entry whose
    // stored bytes were encrypted with the traditional cipher behind a data descriptor keeps
    // its MS-DOS time (its encryption header checks it).
    virtual void setLastModified(const QDateTime& time) = 0;
    // 10: a name ending in "/" (or "\"), MS-DOS attributes of exactly 0x10, or a directory's
    // Unix mode, as extraction tells one.
    virtual bool isDirectory() = 0;
    // 11: a Unix mode of a symbolic link (0120000): extraction makes a link of its content.
    virtual bool isSymLink() = 0;
    // 12: a link's content, the text it points to (its bytes as the file-name encoding reads
    // them); empty for an entry that is no link. Decodes the entry, raising as extraction does.
    virtual QString symLinkTarget() = 0;
    // 13: the rwx bits of the Unix mode, as QFileDevice::Permissions (the owner's bits set the
    // User ones too, as QFileInfo gives them to a file's owner); without a Unix mode (made on
    // Windows, or by add) what extraction asks for such an entry before the umask: rw for all,
    // rwx for a directory.
    virtual QFileDevice::Permissions permissions() = 0;
    // 14: the Unix mode (st_mode: type and permission bits) as recorded, 0 without one.
    virtual quint32 unixMode() = 0;
    // 15: how the stored bytes are encrypted.
    virtual JOVZipEntryEncryption encryption() = 0;
    // 16: the method the content is compressed with: compressionMethod() but for an AES
    // entry, whose real method its 0x9901 field gives (-1 when that field cannot be read).
    virtual int realCompressionMethod() = 0;
    // 17: renames the entry. The name is taken as add takes one (fileNameToZipName); a
    // directory entry keeps its trailing "/". The archive's name lookup follows (indexOf finds
    // the entry by its new name, and, as for names given twice, the entry nearest the end
    // wins). The name's bytes are encoded anew when saved, as a new entry's are (flag bit 11:
    // UTF-8; without it CP437 where that holds it), and an Info-ZIP Unicode path field (0x7075)
    // of the old name is dropped. Raises JOVZIP_ERROR_INVALID_ARGUMENT for an empty name.
    virtual void setName(const QString& name) = 0;
    // 18: the method and level of the content given from now on (setData, loadFromFile,
    // loadFromStream, openWriteStream): method 0, 8, 14 or 15, or -1 for the archive's
    // (IJOVZipFile2::setCompressionMethod; a loaded entry keeps its own method then); level 1 to
    // 9, or -1 for the archive's. The content the entry has stays as it is. Raises
    // JOVZIP_ERROR_UNKNOWN_METHOD for a method the library cannot write and
    // JOVZIP_ERROR_INVALID_ARGUMENT for a level out of range, before anything changes. A stored
    // first entry without an extra field (an EPUB's or OpenDocument file's mimetype) is
    // add("mimetype"), setCompression(0, -1), setData(...).
    virtual void setCompression(int method, int level) = 0;
    // 19: the level the next content is compressed at: the entry's, else the archive's.
    virtual int compressionLevel() = 0;
};
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif
