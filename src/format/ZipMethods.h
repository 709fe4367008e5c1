#pragma once
// Compression methods and encryption as messages name them.
#include <QtCore/QString>

namespace jovzip {

// The name of a compression method number as APPNOTE 4.4.5 lists it ("PPMd", "Deflate64");
// "unknown" for a number the note does not assign.
QString compressionMethodName(int method);

// Encryption this library cannot read.
enum class UnreadableEncryption {
    Aes,    // WinZip's AE-1/AE-2, method 99
    Strong, // PKWARE's strong encryption, general-purpose flag bit 6
};
// The translated words that name it in a message ("AES encryption (method 99)").
QString describeEncryption(UnreadableEncryption encryption);

} // namespace jovzip
