#pragma once
// The WinZip AE-1/AE-2 layout of an AES-encrypted entry: stored bytes are
//   salt (8/12/16) | password verifier (2) | encrypted data | authentication code (10)
// and the entry carries the 0x9901 extra field (src/format/AesExtraField.h) with the real method.
#include <QtCore/qglobal.h>

namespace jovzip {

// Values of the key-strength byte of the 0x9901 field.
enum class AesStrength : quint8 {
    Aes128 = 1,
    Aes192 = 2,
    Aes256 = 3,
};

// Values of the vendor-version word: AE-1 keeps the CRC-32 in the records, AE-2 writes 0 there
// and rests on the authentication code alone.
enum class AesVendorVersion : quint16 {
    AE1 = 1,
    AE2 = 2,
};

constexpr quint16 AesMethod = 99;              // the method field of an AES entry's records
constexpr quint16 AesVersionNeeded = 51;       // version needed to extract
constexpr int AesPbkdf2Iterations = 1000;
constexpr int AesVerifierLength = 2;
constexpr int AesAuthenticationCodeLength = 10; // HMAC-SHA1 truncated to its first 10 bytes
constexpr int AesMaxKeyLength = 32;
constexpr int AesMaxSaltLength = 16;
constexpr int AesBlockSize = 16;

inline bool isValidAesStrength(int value) { return value >= 1 && value <= 3; }

// 16, 24 or 32 bytes: the AES key and the HMAC-SHA1 key have the same length.
constexpr int aesKeyLength(AesStrength s) { return 8 + 8 * static_cast<int>(s); }

// 8, 12 or 16 bytes: half the key length.
constexpr int aesSaltLength(AesStrength s) { return 4 + 4 * static_cast<int>(s); }

// What goes before the encrypted data: salt then verifier.
constexpr int aesHeaderLength(AesStrength s) { return aesSaltLength(s) + AesVerifierLength; }

// Everything an entry's stored bytes hold besides its (compressed) data.
constexpr int aesOverhead(AesStrength s) { return aesHeaderLength(s) + AesAuthenticationCodeLength; }

// The length of the encrypted data within stored bytes of storedSize; negative when they are
// too short to be an AE-x entry at all.
constexpr qint64 aesDataLength(qint64 storedSize, AesStrength s) { return storedSize - aesOverhead(s); }

} // namespace jovzip
