#pragma once
// HMAC-SHA1 over libcrypto's SHA-1, fed in pieces. init() hashes the key's inner and outer pads
// once and keeps both states: every code under the key starts from them, and PBKDF2's rounds
// (chain()) cost two SHA-1 compressions each, without a context copied or a byte hashed twice.
// A plain value: no heap and no libcrypto context, so one per entry costs nothing to make.
// Not for use from two threads at once.
#include <QtCore/QString>
#include <openssl/sha.h>
#include <cstddef>

namespace jovzip {

class HmacSha1 {
public:
    static constexpr int DigestLength = 20;

    HmacSha1() = default;
    ~HmacSha1(); // wipes the key's states
    HmacSha1(const HmacSha1&) = delete;
    HmacSha1& operator=(const HmacSha1&) = delete;

    // Takes the key and starts a code under it. False only for a null key of non-zero length.
    bool init(const unsigned char* key, std::size_t keyLength);
    // Starts a new code under the same key.
    bool reset();
    bool update(const unsigned char* data, std::size_t length);
    // Writes the 20-byte code; reset() or init() before the next one.
    bool final(unsigned char* out);

    // PBKDF2's inner loop under the key: rounds times u = HMAC(u), each new u XORed into sum
    // (both 20 bytes). Needs init().
    void chain(unsigned char* u, unsigned char* sum, int rounds) const;

    QString errorString() const { return m_error; }

private:
    bool refuse(const char* why);

    SHA_CTX m_inner{}; // after the key XOR 0x36 pad
    SHA_CTX m_outer{}; // after the key XOR 0x5c pad
    SHA_CTX m_running{}; // the code under way
    bool m_keyed = false;
    bool m_ready = false; // between init()/reset() and final()
    QString m_error;
};

} // namespace jovzip
