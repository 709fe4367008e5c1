#pragma once
// The key schedule of the traditional PKWARE cipher (APPNOTE 6.1), shared by both engines.
#include "crc32table.h"
#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace jovzip {

constexpr quint32 ZipCryptoKey0 = 0x12345678u;
constexpr quint32 ZipCryptoKey1 = 0x23456789u;
constexpr quint32 ZipCryptoKey2 = 0x34567890u;
constexpr quint32 ZipCryptoMultiplier = 134775813u; // 0x08088405
constexpr int ZipCryptoHeaderSize = 12;

// Keystream byte, taken from key2 before the update for the current byte.
inline unsigned char zipCryptoStreamByte(quint32 key2)
{
    const quint32 t = (key2 & 0xFFFFu) | 2u;
    return static_cast<unsigned char>(((t * (t ^ 1u)) >> 8) & 0xFFu);
}

inline void zipCryptoUpdate(quint32& key0, quint32& key1, quint32& key2, unsigned char plain)
{
    key0 = crc32Step(key0, plain);
    key1 = (key1 + (key0 & 0xFFu)) * ZipCryptoMultiplier + 1u;
    key2 = crc32Step(key2, static_cast<unsigned char>(key1 >> 24));
}

// Keys from the password's bytes as they go into the cipher (ZipCryptoPassword.h chooses them).
inline void zipCryptoInit(quint32& key0, quint32& key1, quint32& key2, const QByteArray& key)
{
    key0 = ZipCryptoKey0;
    key1 = ZipCryptoKey1;
    key2 = ZipCryptoKey2;
    const int n = key.size();
    for (int i = 0; i < n; ++i)
        zipCryptoUpdate(key0, key1, key2, static_cast<unsigned char>(key.at(i)));
}

// The exported engines' QString form: only the low byte of each UTF-16 code unit counts, no
// code-page conversion takes place.
inline void zipCryptoInit(quint32& key0, quint32& key1, quint32& key2, const QString& password)
{
    key0 = ZipCryptoKey0;
    key1 = ZipCryptoKey1;
    key2 = ZipCryptoKey2;
    const int n = password.size();
    for (int i = 0; i < n; ++i)
        zipCryptoUpdate(key0, key1, key2, static_cast<unsigned char>(password.at(i).unicode() & 0xFFu));
}

} // namespace jovzip
