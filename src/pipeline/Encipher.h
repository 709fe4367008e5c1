#pragma once
// The cipher stage of encoding: what goes before the stored data (a header), the data
// encrypted as it passes, what goes after it (AES's authentication code). One per entry and
// content; not shareable between threads.
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <jovzip/JOVZipEncryption.h>
#include <memory>

namespace jovzip {

class Encipher {
public:
    virtual ~Encipher() = default;
    // False when the cipher cannot be set up (errorString()).
    virtual bool begin() = 0;
    virtual QByteArray header() const = 0;
    // In place; false when the cipher fails.
    virtual bool encrypt(char* data, qint64 length) = 0;
    // What follows the data; false when the cipher fails.
    virtual bool finish(QByteArray* trailer) = 0;
    virtual QString errorString() const { return QString(); }
};

// The traditional cipher keyed from password (UTF-8), its header carrying check (the CRC-32 of
// the content, or its MS-DOS time where a data descriptor follows the data).
std::unique_ptr<Encipher> makeZipCryptoEncipher(const QString& password, long check);
// WinZip's AES: a fresh salt, keys from the password's UTF-8 bytes. cipher: zeAes128/192/256.
std::unique_ptr<Encipher> makeAesEncipher(const QString& password, JOVZipEncryption cipher);

} // namespace jovzip
