/*
 * Puts two ciphers behind the one Encipher interface. begin() keys the engine and readies the
 * header, encrypt() then works through the data in order and in place, and finish() gives what
 * follows it. Both classes keep the password, since the keying happens in begin() and not in the
 * constructor.
 */
#include "Encipher.h"
#include "../crypto/AesZipEncryptor.h"
#include "../crypto/JOVZipEncryptEngine_p.h"
#include "../crypto/ZipCryptoPassword.h"

namespace jovzip {

namespace {

class ZipCryptoEncipher : public Encipher {
public:
    ZipCryptoEncipher(const QString& password, long check) : m_password(password), m_check(check) {}
    bool begin() override
    {
        unsigned char header[12];
        // The engine gets its key only here, so begin() has to come before encrypt().
        m_engine.createHeaderWithKey(header, zipCryptoWriteKey(m_password), m_check);
        m_header = QByteArray(reinterpret_cast<const char*>(header), sizeof header);
        return true;
    }
    QByteArray header() const override { return m_header; }
    bool encrypt(char* data, qint64 length) override
    {
        while (length > 0) {
            // The length is narrowed to int, so a piece stops at 1 << 30 bytes: 2,500,000,000
            // bytes go as two pieces of 1,073,741,824 and one of 352,516,352.
            const int piece = static_cast<int>(qMin<qint64>(length, 1 << 30));
            m_engine.encodeBuffer(data, piece);
            data += piece;
            length -= piece;
        }
        return true;
    }
    bool finish(QByteArray* trailer) override
    {
        // This cipher has no trailer; clearing keeps old bytes in the caller's array from being
        // taken for one.
        trailer->clear();
        return true;
    }

private:
    ZipCryptoEncryptor m_engine;
    QString m_password;
    long m_check;
    QByteArray m_header;
};

class AesEncipher : public Encipher {
public:
    AesEncipher(const QString& password, JOVZipEncryption cipher) : m_password(password), m_cipher(cipher) {}
    // A fresh salt for every entry and every content.
    bool begin() override
    {
        // The cast relies on both enums giving a strength the same number.
        return m_encryptor.begin(m_password, static_cast<AesStrength>(m_cipher)) == AesZipStatus::Ok;
    }
    QByteArray header() const override { return m_encryptor.header(); }
    bool encrypt(char* data, qint64 length) override { return m_encryptor.encrypt(data, length); }
    bool finish(QByteArray* trailer) override
    {
        char code[AesAuthenticationCodeLength];
        // On failure the trailer is left as the caller passed it.
        if (m_encryptor.finish(code) != AesZipStatus::Ok)
            return false;
        *trailer = QByteArray(code, AesAuthenticationCodeLength);
        return true;
    }
    QString errorString() const override { return m_encryptor.errorString(); }

private:
    AesZipEncryptor m_encryptor;
    QString m_password;
    JOVZipEncryption m_cipher;
};

} // namespace

std::unique_ptr<Encipher> makeZipCryptoEncipher(const QString& password, long check)
{
    return std::unique_ptr<Encipher>(new ZipCryptoEncipher(password, check));
}

std::unique_ptr<Encipher> makeAesEncipher(const QString& password, JOVZipEncryption cipher)
{
    return std::unique_ptr<Encipher>(new AesEncipher(password, cipher));
}

} // namespace jovzip
