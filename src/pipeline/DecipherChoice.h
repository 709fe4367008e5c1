#pragma once
// The decipher a password gives a protected entry, chosen before any target is touched: a wrong
// password leaves the target as it was.
#include "AesDecipher.h"
#include "ContentDecoder.h"
#include "DecodeScratch.h"
#include "EntryFacts.h"
#include "StoredInput.h"
#include <memory>

namespace jovzip {

// storedBytes: the entry's data device. aesField: for an AES entry, its 0x9901 field (readable);
// null for the traditional cipher. Raises message 11 for a password that does not open the
// entry (for AES as AesDecipher::open says). The traditional cipher is tried with each keying
// of the password (ZipCryptoPassword.h) whose header check passes; a wrong key passes that
// one-byte check one time in 256, so where two pass, a trial decoding's CRC-32 decides.
std::unique_ptr<Decipher> chooseDecipher(const DecodeFacts& facts, QIODevice* storedBytes,
                                         const AesExtraField* aesField, const QString& password,
                                         const QString& name, DecodeScratch& scratch,
                                         const DecoderOptions& options);

} // namespace jovzip
