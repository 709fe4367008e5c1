#pragma once
// What the tool needs to know of an entry beyond the interface's properties, read from the
// records the entry writes through its IJOVZipPersistent side: the real method and key
// strength of an AES entry, the Unix mode, the extended timestamp extraction restores, the
// comment.
#include <jovzip/jovzip.h>
#include <QtCore/QByteArray>
#include <QtCore/QString>

struct EntryFacts {
    QString name;
    bool isDirectory = false;
    bool isSymlink = false;
    bool encrypted = false;
    int method = -1;      // for AES, the method inside it
    int aesStrength = 0;  // 1, 2, 3 for AES-128, -192, -256; 0 for none
    int aesVersion = 0;   // 1 (AE-1, CRC-32 kept) or 2 (AE-2)
    quint32 crc = 0;
    qint64 size = 0;
    qint64 stored = 0;
    int host = 0;               // the "made by" system: 0 MS-DOS, 3 Unix, 19 OS X, ...
    quint32 attributes = 0;     // external attributes
    bool hasUnixMode = false;
    quint32 unixMode = 0;
    bool hasExtendedTime = false;
    qint64 modifiedUtc = 0;     // from the extended timestamp (0x5455)
    double dosDateTime = 0.0;   // the MS-DOS fields, as the interface gives them
    QByteArray comment;         // as stored
    bool utf8 = false;          // flag bit 11
};

// The entry's facts; records = false reads the interface only (name, sizes, method, type as
// the name and attributes tell it).
EntryFacts factsOf(JOVZipFileEntry& entry, bool records = true);

QString methodName(int method);
QString encryptionName(const EntryFacts& facts); // no, zipcrypto, aes128, aes192, aes256
// The modification time extraction gives the file, in local time: the extended timestamp
// where there is one, else the MS-DOS fields as they are.
QString shownDateTime(const EntryFacts& facts);
// The same as seconds since 1970 (UTC), for update's comparison.
qint64 modifiedSeconds(const EntryFacts& facts);
// "-rw-r--r--" for a Unix mode; "dos -a--" style (read-only, hidden, system, archive) otherwise.
QString modeString(const EntryFacts& facts);
QString commentText(const EntryFacts& facts);
