#pragma once
// The 0x9901 extra field that marks a WinZip AE-x entry (local and central records alike):
//   id 0x9901 (2) | data size 7 (2) | vendor version (2) | vendor id "AE" (2) | strength (1) |
//   the real compression method (2), all little-endian.
// The field's numbers only: the cipher they name is src/crypto/'s (AesZipFormat.h, whose
// strength and vendor-version enums have these values).
#include <QtCore/QByteArray>

namespace jovzip {

constexpr quint16 AesExtraFieldId = 0x9901;
constexpr int AesExtraFieldDataLength = 7;
constexpr int AesExtraFieldRecordLength = 4 + AesExtraFieldDataLength;

constexpr quint16 AesVendorAE1 = 1; // the CRC-32 of the content is kept in the records
constexpr quint16 AesVendorAE2 = 2; // the records carry 0 for the CRC-32
constexpr quint8 AesStrengthMin = 1; // 1, 2, 3: AES-128, AES-192, AES-256
constexpr quint8 AesStrengthMax = 3;

struct AesExtraField {
    quint16 version = AesVendorAE2;
    quint8 strength = AesStrengthMax;
    quint16 method = 0; // the compression method of the data before encryption
};

enum class AesExtraFieldStatus {
    Ok,
    Missing,         // no 0x9901 record in the extra block
    Malformed,       // a 0x9901 record of the wrong size, or not vendor "AE"
    UnknownVersion,  // vendor version neither 1 nor 2
    UnknownStrength, // key strength outside 1..3
};

// Reads the 7 data bytes of a 0x9901 record (without its id and size).
AesExtraFieldStatus parseAesExtraData(const char* data, int length, AesExtraField* field);

// Finds the 0x9901 record in a whole extra block (id/size records, APPNOTE 4.5) and reads it.
// A record running past the block's end ends the walk.
AesExtraFieldStatus findAesExtraField(const QByteArray& extra, AesExtraField* field);

// The whole 11-byte record, id and size included, to append to an entry's extra blocks.
QByteArray aesExtraFieldRecord(const AesExtraField& field);

} // namespace jovzip
