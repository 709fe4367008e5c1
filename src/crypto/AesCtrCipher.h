#pragma once
// AES in the counter mode of AE-x: the counter is a 16-byte LITTLE-endian number that starts at
// 1, so libcrypto's CTR mode (big-endian) does not fit. The key stream is made by encrypting
// batches of counter blocks with AES-ECB and XORed over the data; encryption and decryption are
// the same operation.
#include "AesZipFormat.h"
#include <QtCore/QString>
#include <cstddef>
#include <memory>

namespace jovzip {

class AesCtrCipher {
public:
    AesCtrCipher();
    ~AesCtrCipher();
    AesCtrCipher(const AesCtrCipher&) = delete;
    AesCtrCipher& operator=(const AesCtrCipher&) = delete;

    // A key of 16, 24 or 32 bytes; the counter starts again at 1. False when libcrypto fails
    // or the length is none of those (errorString() says which).
    bool setKey(const unsigned char* key, int keyLength);

    // XORs the next length bytes of the key stream over data. Calls of any length continue one
    // stream: a partial block's unused key stream serves the next call.
    bool apply(unsigned char* data, std::size_t length);

    // The raw block cipher under the key: AES-ECB over whole blocks, in may equal out. For
    // known-answer checks of the primitive.
    bool encryptBlocks(const unsigned char* in, unsigned char* out, std::size_t blocks);

    QString errorString() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace jovzip
