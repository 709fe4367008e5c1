#pragma once
// AES in the counter mode of AE-x: the counter is a 16-byte LITTLE-endian number that starts at
// 1, so libcrypto's CTR mode (big-endian) does not fit. The key stream is made by encrypting
// batches of counter blocks with AES-ECB and XORed over the data; encryption and decryption are
// the same operation.
//
// libcrypto's context and the key-stream batch belong to an engine that each thread keeps for
// its ciphers: a cipher borrows one at its first key and gives it back when destroyed (wiped,
// and keyed with zeros), so an entry after the first on a thread makes no context and fetches
// no algorithm. A cipher may be destroyed on another thread than the one that keyed it; its
// engine then joins that thread's spares. Not for use from two threads at once.
#include "AesZipFormat.h"
#include <QtCore/QString>
#include <cstddef>

namespace jovzip {

class AesCtrCipher {
public:
    AesCtrCipher() = default;
    ~AesCtrCipher();
    AesCtrCipher(const AesCtrCipher&) = delete;
    AesCtrCipher& operator=(const AesCtrCipher&) = delete;

    // A key of 16, 24 or 32 bytes; the counter starts again at 1. False when libcrypto fails
    // or the length is none of those (errorString() says which).
    bool setKey(const unsigned char* key, int keyLength);

    // The counter starts again at 1 under the same key.
    void restart();

    // XORs the next length bytes of the key stream over data. Calls of any length continue one
    // stream: a partial block's unused key stream serves the next call.
    bool apply(unsigned char* data, std::size_t length);

    // The raw block cipher under the key: AES-ECB over whole blocks, in may equal out. For
    // known-answer checks of the primitive.
    bool encryptBlocks(const unsigned char* in, unsigned char* out, std::size_t blocks);

    QString errorString() const { return m_error; }

    struct Engine; // libcrypto's context and the key-stream batch (AesCtrCipher.cpp)

private:
    bool fill(std::size_t blocks);

    Engine* m_engine = nullptr; // borrowed from the thread's spares at the first key
    bool m_keyed = false;
    quint64 m_counterLow = 1; // the 128-bit counter of the next block to make, low half first
    quint64 m_counterHigh = 0;
    std::size_t m_streamUsed = 0;   // key stream bytes of the engine's batch already consumed
    std::size_t m_streamLength = 0; // key stream bytes made into it
    QString m_error;
};

} // namespace jovzip
