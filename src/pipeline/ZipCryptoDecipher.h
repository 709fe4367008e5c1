#pragma once
// The traditional cipher as a decode stage: the 12-byte header checked with a key that passed
// it before, then the data decrypted as it passes.
#include "StoredInput.h"
#include "../crypto/JOVZipDecryptEngine_p.h"
#include <QtCore/QByteArray>

namespace jovzip {

constexpr int ZipCryptoHeaderSize = 12;

class ZipCryptoDecipher : public Decipher {
public:
    ZipCryptoDecipher(const QByteArray& key, long check) : m_key(key), m_check(check) {}

    int headerLength() const override { return ZipCryptoHeaderSize; }
    bool begin(const char* header, bool again) override;
    bool decrypt(char* data, qint64 length) override;

private:
    ZipCryptoDecryptor m_engine;
    QByteArray m_key;
    long m_check;
};

} // namespace jovzip
