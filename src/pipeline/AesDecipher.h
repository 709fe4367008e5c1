#pragma once
// WinZip's AES as a decode stage: salt and verifier before the data, the data decrypted as it
// passes (every byte through the authentication code), the code after it checked at the end.
// Made by open(), which derives the keys once and refuses a wrong password; a restart of the
// decoding (begin again) derives them anew, since the code must start over.
#include "StoredInput.h"
#include "../crypto/AesZipDecryptor.h"
#include "../format/AesExtraField.h"
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <memory>

namespace jovzip {

class AesDecipher : public Decipher {
public:
    // Reads salt and verifier from the stored bytes and derives the keys (PBKDF2, the costly
    // part). Raises for a wrong password (message 11), for stored bytes too short to hold what
    // AES needs besides its data (damaged data), and for libcrypto failures.
    // name: for the messages.
    static std::unique_ptr<AesDecipher> open(QIODevice* storedBytes, const AesExtraField& field,
                                             const QString& password, const QString& name);

    int headerLength() const override { return m_headerLength; }
    int trailerLength() const override { return AesAuthenticationCodeLength; }
    bool begin(const char* header, bool again) override;
    bool decrypt(char* data, qint64 length) override;
    AesZipStatus finish(const char* trailer) override;
    QString errorString() const override { return m_decryptor.errorString(); }

private:
    AesDecipher() = default;

    AesZipDecryptor m_decryptor;
    QString m_password;
    AesStrength m_strength = AesStrength::Aes256;
    int m_headerLength = 0;
};

// The authentication code does not match: damaged or altered data, or a wrong password.
[[noreturn]] void raiseAuthenticationFailure(const QString& name);

} // namespace jovzip
