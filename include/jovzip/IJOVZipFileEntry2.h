#pragma once
// What entries can do beyond IJOVZipFileEntry. Obtained from an entry with QueryInterface
// (IID_IJOVZipFileEntry2), and reached through JOVZipFileEntry's methods of the same names. New
// slots are only ever appended.
#include <jovcommon/kunknown.h>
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
    // 8: the method and level of the content given from now on (setData, loadFromFile,
    // loadFromStream, openWriteStream): method 0, 8, 14 or 15, or -1 for the archive's
    // (IJOVZipFile2::setCompressionMethod; a loaded entry keeps its own method then); level 1 to
    // 9, or -1 for the archive's. The content the entry has stays as it is. Raises
    // JOVZIP_ERROR_UNKNOWN_METHOD for a method the library cannot write and
    // JOVZIP_ERROR_INVALID_ARGUMENT for a level out of range, before anything changes. A stored
    // first entry without an extra field (an EPUB's or OpenDocument file's mimetype) is
    // add("mimetype"), setCompression(0, -1), setData(...).
    virtual void setCompression(int method, int level) = 0;
    // 9: the level the next content is compressed at: the entry's, else the archive's.
    virtual int compressionLevel() = 0;
};
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif
