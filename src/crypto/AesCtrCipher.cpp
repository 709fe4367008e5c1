/*
 * Produces a key stream by encrypting consecutive counter values in batches and XORs it over the
 * caller's data in place. setKey() must succeed first; it restarts the counter and drops buffered
 * key stream. apply() then takes bytes from the batch buffer and calls fill() when it runs dry, so
 * the split into calls does not change the result. encryptBlocks() shares the keyed context but
 * leaves the counter and the buffer alone.
 */
#include "AesCtrCipher.h"
#include "AesZipKeys.h"
#include "OpenSslError.h"
#include <QtCore/QtEndian>
#include <openssl/evp.h>
#include <algorithm>
#include <cstring>

namespace jovzip {

namespace {

// Blocks of key stream made per libcrypto call: enough for its parallel AES-NI paths, small
// enough to stay in the first-level cache while it is XORed.
constexpr std::size_t BatchBlocks = 512;
// 512 blocks of 16 bytes make 8192 bytes, which also keeps every length given to libcrypto well
// within int.
constexpr std::size_t BatchBytes = BatchBlocks * AesBlockSize;

// Gives the libcrypto name for a key length in bytes; nullptr is how setKey() recognises a length
// it must reject.
const char* ecbName(int keyLength)
{
    switch (keyLength) {
    case 16:
        return "AES-128-ECB";
    case 24:
        return "AES-192-ECB";
    case 32:
        return "AES-256-ECB";
    default:
        return nullptr;
    }
}

// One plain 8-byte store on a little-endian machine.
inline void storeLittleEndian64(unsigned char* p, quint64 v) { qToLittleEndian<quint64>(v, p); }

// Word-wise XOR; memcpy keeps it free of alignment assumptions and the compiler vectorises it.
inline void xorInto(unsigned char* data, const unsigned char* stream, std::size_t length)
{
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        quint64 a, b;
        std::memcpy(&a, data + i, 8);
        std::memcpy(&b, stream + i, 8);
        a ^= b;
        std::memcpy(data + i, &a, 8);
    }
    // The 0 to 7 bytes left after the whole words: 21 bytes take two words and then 5 single
    // bytes.
    for (; i < length; ++i)
        data[i] ^= stream[i];
}

} // namespace

struct AesCtrCipher::Private {
    // Key stream XORed with the stored data gives back the plain data, so it is wiped like a key.
    // Both free functions accept null, which covers an object that never got a key.
    ~Private()
    {
        wipeSecret(stream, sizeof stream);
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    }

    bool fill(std::size_t blocks);

    EVP_CIPHER* cipher = nullptr;
    EVP_CIPHER_CTX* ctx = nullptr;
    // True only after setKey() has gone through completely.
    bool keyed = false;
    quint64 counterLow = 1;  // the 128-bit counter of the next block to make, low half first
    quint64 counterHigh = 0;
    // Equal to streamLength when the buffer is empty, which is what makes apply() refill it.
    std::size_t streamUsed = 0;  // key stream bytes of `stream` already consumed
    std::size_t streamLength = 0; // key stream bytes made into `stream`
    QString error;
    alignas(64) unsigned char stream[BatchBytes];
};

// Makes `blocks` (at most BatchBlocks) blocks of key stream into the batch buffer.
bool AesCtrCipher::Private::fill(std::size_t blocks)
{
    // The counter blocks are written into the buffer that receives the key stream; ECB allows
    // encrypting in place.
    unsigned char* p = stream;
    for (std::size_t i = 0; i < blocks; ++i, p += AesBlockSize) {
        storeLittleEndian64(p, counterLow);
        storeLittleEndian64(p + 8, counterHigh);
        // The low half wraps to 0 after its highest value, and the carry goes into the high half.
        if (++counterLow == 0)
            ++counterHigh;
    }
    int produced = 0;
    const int length = static_cast<int>(blocks * AesBlockSize);
    if (EVP_EncryptUpdate(ctx, stream, &produced, stream, length) != 1 || produced != length) {
        error = takeOpenSslError("AES encryption failed");
        // Marks the buffer empty so that counter blocks or partial output are never used as key
        // stream.
        streamUsed = streamLength = 0;
        return false;
    }
    streamUsed = 0;
    streamLength = static_cast<std::size_t>(length);
    return true;
}

AesCtrCipher::AesCtrCipher() : d(new Private) {}

AesCtrCipher::~AesCtrCipher() = default;

bool AesCtrCipher::setKey(const unsigned char* key, int keyLength)
{
    // Cleared before anything can fail, so that after an error apply() and encryptBlocks() refuse
    // to run instead of continuing under the previous key.
    d->keyed = false;
    d->counterLow = 1;
    d->counterHigh = 0;
    d->streamUsed = d->streamLength = 0;
    const char* name = ecbName(keyLength);
    if (!name) {
        d->error = QStringLiteral("AES key of %1 bytes").arg(keyLength);
        return false;
    }
    EVP_CIPHER_free(d->cipher);
    d->cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (!d->cipher) {
        d->error = takeOpenSslError("AES is not available");
        return false;
    }
    if (!d->ctx)
        d->ctx = EVP_CIPHER_CTX_new();
    if (!d->ctx || EVP_EncryptInit_ex2(d->ctx, d->cipher, key, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_set_padding(d->ctx, 0) != 1) {
        d->error = takeOpenSslError("AES key setup failed");
        return false;
    }
    d->keyed = true;
    return true;
}

bool AesCtrCipher::apply(unsigned char* data, std::size_t length)
{
    if (!d->keyed) {
        d->error = QStringLiteral("AES used without a key");
        return false;
    }
    while (length > 0) {
        if (d->streamUsed == d->streamLength) {
            // Rounds up to whole blocks: 20 bytes ask for 2 blocks, or 32 bytes, and the 12 left
            // over serve the next call before fill() runs again.
            const std::size_t wanted = (length + AesBlockSize - 1) / AesBlockSize;
            if (!d->fill(std::min(wanted, BatchBlocks)))
                return false;
        }
        const std::size_t n = std::min(length, d->streamLength - d->streamUsed);
        xorInto(data, d->stream + d->streamUsed, n);
        d->streamUsed += n;
        data += n;
        length -= n;
    }
    return true;
}

bool AesCtrCipher::encryptBlocks(const unsigned char* in, unsigned char* out, std::size_t blocks)
{
    if (!d->keyed) {
        d->error = QStringLiteral("AES used without a key");
        return false;
    }
    // ECB keeps no chaining between blocks, so cutting the input into batches gives the same
    // output as one call.
    while (blocks > 0) {
        const std::size_t n = std::min(blocks, BatchBlocks);
        const int length = static_cast<int>(n * AesBlockSize);
        int produced = 0;
        if (EVP_EncryptUpdate(d->ctx, out, &produced, in, length) != 1 || produced != length) {
            d->error = takeOpenSslError("AES encryption failed");
            return false;
        }
        in += length;
        out += length;
        blocks -= n;
    }
    return true;
}

QString AesCtrCipher::errorString() const { return d->error; }

} // namespace jovzip
