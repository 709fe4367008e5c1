/*
 * Settles which key opens an entry by reading its stored bytes ahead of the real decoding. An AES
 * entry goes straight to AesDecipher::open. Otherwise the encryption header filters the password's
 * keyings, and the entry is decoded in full only when more than one of them passes.
 */
#include "DecipherChoice.h"
#include "EntryDecoder.h"
#include "ZipCryptoDecipher.h"
#include "../crypto/ZipCryptoPassword.h"
#include "../foundation/zipraise.h"
#include <QtCore/QVector>

namespace jovzip {

namespace {

// Of the keyings of a password, those whose header check passes.
QVector<QByteArray> keysPassingHeader(const DecodeFacts& facts, QIODevice* storedBytes, const QString& password)
{
    // No decipher is given here, because the header is wanted as it is stored.
    StoredInput in(storedBytes, nullptr);
    unsigned char header[ZipCryptoHeaderSize];
    QVector<QByteArray> passing;
    // Fewer than 12 stored bytes cannot even hold the encryption header.
    if (!in.start() || in.read(reinterpret_cast<char*>(header), ZipCryptoHeaderSize) != ZipCryptoHeaderSize)
        return passing;
    for (const QByteArray& key : zipCryptoReadKeys(password)) {
        // A new engine for each key, so that no state left by one check reaches the next.
        ZipCryptoDecryptor engine;
        if (engine.verifyHeaderWithKey(header, key, facts.check))
            passing.append(key);
    }
    return passing;
}

} // namespace

std::unique_ptr<Decipher> chooseDecipher(const DecodeFacts& facts, QIODevice* storedBytes,
                                         const AesExtraField* aesField, const QString& password,
                                         const QString& name, DecodeScratch& scratch,
                                         const DecoderOptions& options)
{
    if (password.isEmpty())
        raiseError(JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD);
    // AES keys with the password's UTF-8 bytes alone, as every AE-x writer does.
    if (aesField)
        return AesDecipher::open(storedBytes, *aesField, password, name);
    const QVector<QByteArray> passing = keysPassingHeader(facts, storedBytes, password);
    // Also reached when the header could not be read in full.
    if (passing.isEmpty())
        raiseError(JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD);
    if (passing.size() > 1) {
        EntryDecoder trial(facts, storedBytes,
                           std::unique_ptr<Decipher>(new ZipCryptoDecipher(passing.first(), facts.check)), scratch,
                           options);
        // The last key is returned without a trial of its own. With two keyings passing, a first
        // one that ends in CrcMismatch leaves the second, and any failure of that one shows in the
        // real decoding.
        if (decodeForOutcome(trial) != EntryDecoder::Outcome::Sound)
            return std::unique_ptr<Decipher>(new ZipCryptoDecipher(passing.last(), facts.check));
    }
    return std::unique_ptr<Decipher>(new ZipCryptoDecipher(passing.first(), facts.check));
}

} // namespace jovzip
