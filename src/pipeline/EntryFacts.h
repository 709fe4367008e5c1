#pragma once
// What the decode and encode stages know of an entry: values taken from its records, never the
// entry object itself.
#include "../format/AesExtraField.h"
#include <QtCore/QString>
#include <QtCore/qglobal.h>

namespace jovzip {

// How an entry's stored bytes are decoded (an AES entry's by the method its field names).
enum class Decoding { Stored, Deflate, Bzip2, ZipLzma, LzmaBlocks, Deflate64, Zstd, Xz };

// What the records say about the content.
struct DecodeFacts {
    Decoding decoding = Decoding::Stored;
    quint16 flags = 0;
    qint64 uncompressedSize = 0;
    quint32 crc = 0;
    bool crcRecorded = true; // false for AE-2, whose records carry 0
    long check = 0;          // the traditional encryption header's check value
};

// Encryption this library cannot read is refused here, in one place, before a password is asked
// for or a target opened (name: for the message).
void refuseUnreadableEncryption(quint16 flags, const QString& name);
// A method-99 entry is read by its 0x9901 field; one that is missing or cannot be read is named.
AesExtraField readableAesField(AesExtraFieldStatus status, const AesExtraField& field, const QString& name);
// The decoder for the entry's method (an AES entry's real one); raises for one this library
// cannot read, and for encryption it cannot read.
Decoding decodingFor(int method, quint16 flags, const QString& name);

} // namespace jovzip
