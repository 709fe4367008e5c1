#pragma once
// Compression methods and encryption as messages name them.
#include <QtCore/QString>

namespace jovzip {

// The name of a compression method number as APPNOTE 4.4.5 lists it ("PPMd", "Deflate64");
// "unknown" for a number the note does not assign.
QString compressionMethodName(int method);

// Encryption this library cannot read.
enum class UnreadableEncryption {
    AesWithoutField,     // method 99 without the 0x9901 extra field that says how
    AesDamagedField,     // a 0x9901 field of the wrong size or vendor
    AesUnknownVersion,   // a vendor version other than AE-1 and AE-2
    AesUnknownStrength,  // a key strength other than AES-128, -192 and -256
    Strong,              // PKWARE's strong encryption, general-purpose flag bit 6
};
// The translated words that name it in a message ("AES encryption (method 99)").
QString describeEncryption(UnreadableEncryption encryption);

} // namespace jovzip
