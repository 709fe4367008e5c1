#pragma once
// What the tool shows and compares of an entry, from the entry interface (IJOVZipFileEntry2:
// the time extraction gives, the Unix mode, links, the encryption and the real method under
// AES). The one fact the interface does not give, an entry's comment, is read from the central
// record the entry writes through its IJOVZipPersistent side.
#include <jovzip/jovzip.h>
#include <QtCore/QDateTime>
#include <QtCore/QString>

struct EntryFacts {
    QString name;
    bool isDirectory = false;
    bool isSymlink = false;
    JOVZipEntryEncryption encryption = zeeNone;
    int method = -1;          // for AES, the method inside it; -1 where that cannot be read
    quint32 crc = 0;
    qint64 size = 0;
    qint64 stored = 0;
    quint32 attributes = 0;   // external attributes (MS-DOS's in the low byte)
    quint32 unixMode = 0;     // 0 for none (made on Windows, or by add)
    QDateTime modified;       // what extraction gives the file: UTC from an extended timestamp, else local time
    double dosDateTime = 0.0; // the MS-DOS fields, as the interface gives them
};

EntryFacts factsOf(JOVZipFileEntry& entry);
// The same for the entry at index from the archive's facts (JOVZipFile::entryFacts), which make
// no entry object: what list and test need of many entries. modified holds an extended
// timestamp's time only (the MS-DOS fields stay in dosDateTime, where shownDateTime reads them);
// *commented: whether the entry has a comment (entryComment reads it from the entry).
EntryFacts factsOf(JOVZipFile& archive, int index, bool* commented = nullptr);

// The entry's comment (UTF-8 with flag bit 11 or when valid UTF-8, else code page 437).
QString entryComment(JOVZipFileEntry& entry);

QString methodName(int method);
QString encryptionName(const EntryFacts& facts); // no, zipcrypto, aes128, aes192, aes256, other
// Whether the time is an extended timestamp's (to the second), not the MS-DOS fields' (two).
bool hasExactTime(const EntryFacts& facts);
// The modification time extraction gives the file, in local time: the extended timestamp
// where there is one, else the MS-DOS fields as they are (as zipinfo shows them).
QString shownDateTime(const EntryFacts& facts);
// The same as seconds since 1970 (UTC), for update's comparison.
qint64 modifiedSeconds(const EntryFacts& facts);
// "-rw-r--r--" for a Unix mode; "dos -a--" style (read-only, hidden, system, archive) otherwise.
QString modeString(const EntryFacts& facts);
