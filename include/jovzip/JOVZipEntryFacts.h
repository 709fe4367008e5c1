#pragma once
// An entry's properties all at once, as values: IJOVZipFile2::entryFacts (and the handle's
// JOVZipFile::entryFacts) give them for any entry of an archive, and for an entry of an archive
// loaded from a file without making its entry object (which items() makes and keeps): listing a
// large archive this way costs no memory per entry. Each member is what the entry's accessor of
// that name answers (IJOVZipFileEntry, IJOVZipFileEntry2).
#include "JOVZipEncryption.h"
#include <QtCore/QString>

struct JOVZipEntryFacts {
    QString name;                               // name()
    qint64 uncompressedSize = 0;                // uncompressedSize64()
    qint64 compressedSize = 0;                  // compressedSize64()
    quint32 crc32 = 0;                          // crc32()
    int compressionMethod = 0;                  // compressionMethod(): 99 for AES
    int realCompressionMethod = 0;              // realCompressionMethod(): under AES the method its field names, -1 when
                                                // the field cannot be read
    JOVZipEntryEncryption encryption = zeeNone; // encryption()
    int aesVersion = 0;                         // an AES entry's field: 1 (AE-1, CRC-32 recorded) or 2 (AE-2); else 0
    bool isEncrypted = false;                   // isEncrypted()
    bool isDirectory = false;                   // isDirectory()
    bool isSymLink = false;                     // isSymLink(); symLinkTarget() reads the content, not given here
    bool encodeFlag = false;                    // encodeFlag(): flag bit 11, UTF-8 names
    int attributes = 0;                         // attriButes(): the external attributes
    int hostSystem = 0;                         // the system the entry was made on (the central record's "made by":
                                                // 0 MS-DOS, 3 Unix, 19 OS X, 10 NTFS ...)
    quint32 unixMode = 0;                       // unixMode(): type and permission bits, 0 without a Unix mode
    double dateTime = 0.0;                      // dateTime(): the MS-DOS time fields
    bool hasExtendedTimestamp = false;          // lastModified() is the extended timestamp's (0x5455) time,
    qint64 modifiedUtc = 0;                     // these seconds since 1970 (UTC); otherwise it is dateTime() as local time
    QString comment;                            // the entry's comment, decoded as names are
};
