#include "AesDecipher.h"
#include "../foundation/ErrorCatalogue.h"
#include "../foundation/zipraise.h"
#include "../format/ZipNames.h"

namespace jovzip {

void raiseAuthenticationFailure(const QString& name)
{
    raiseError(JOVZIP_ERROR_AUTHENTICATION_FAILED, {displayName(name)});
}

std::unique_ptr<AesDecipher> AesDecipher::open(QIODevice* storedBytes, const AesExtraField& field,
                                               const QString& password, const QString& name)
{
    const AesStrength strength = static_cast<AesStrength>(field.strength);
    std::unique_ptr<AesDecipher> aes(new AesDecipher);
    StoredInput in(storedBytes, nullptr); // opens a device its caller closed, then knows its size
    aes->m_headerLength = aesHeaderLength(strength);
    if (aesDataLength(in.remaining(), strength) < 0)
        raiseError(JOVZIP_ERROR_DATA_DAMAGED, {displayName(name), reasonText(Reason::AesTooShort)});
    char header[AesMaxSaltLength + AesVerifierLength];
    if (!in.start() || in.read(header, aes->m_headerLength) != aes->m_headerLength)
        raiseReadFailure(JOVZIP_ERROR_STORED_DATA_READ_FAILED, storedBytes, {displayName(name)});
    switch (aes->m_decryptor.begin(password, strength, header, aes->m_headerLength)) {
    case AesZipStatus::Ok:
        aes->m_password = password;
        aes->m_strength = strength;
        return aes;
    case AesZipStatus::WrongPassword:
        raiseError(JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD);
    default:
        raiseWithReason(JOVZIP_ERROR_COMPRESSED_DATA, aes->m_decryptor.errorString());
    }
}

bool AesDecipher::begin(const char* header, bool again)
{
    // The salt and verifier were read when the keys were made; a second decoding starts the
    // decryption and its code anew under the same keys.
    Q_UNUSED(header);
    return !again || m_decryptor.restart();
}

bool AesDecipher::decrypt(char* data, qint64 length) { return m_decryptor.decrypt(data, length); }

AesZipStatus AesDecipher::finish(const char* trailer) { return m_decryptor.finish(trailer, AesAuthenticationCodeLength); }

} // namespace jovzip
