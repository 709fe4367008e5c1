/*
 * Keys a cipher and an HMAC from one derivation, then passes each buffer through both, so that the
 * code covers the ciphertext in either direction. start() must succeed before anything else;
 * finish() closes the code, and restart() opens it again under the same keys. A failing step
 * leaves its reason in m_error.
 */
#include "AesZipSession.h"
#include "AesZipKeys.h"
#include <algorithm>

namespace jovzip {

namespace {
// Each piece is ciphered and authenticated while it is still in the first-level cache.
constexpr std::size_t Piece = 16384;
} // namespace

bool AesZipSession::start(const QByteArray& password, AesStrength strength, const unsigned char* salt,
                          unsigned char* verifier)
{
    AesZipKeys keys;
    if (!deriveAesZipKeys(password, strength, salt, &keys, &m_error))
        return false;
    if (!m_cipher.setKey(keys.aesKey, keys.keyLength())) {
        m_error = m_cipher.errorString();
        return false;
    }
    if (!m_mac.init(keys.hmacKey, static_cast<std::size_t>(keys.keyLength()))) {
        m_error = m_mac.errorString();
        return false;
    }
    // Copied last, so a failed start() leaves the caller's verifier bytes untouched.
    std::copy(keys.verifier, keys.verifier + AesVerifierLength, verifier);
    return true;
}

bool AesZipSession::restart()
{
    m_cipher.restart();
    if (m_mac.reset())
        return true;
    m_error = m_mac.errorString();
    return false;
}

bool AesZipSession::cipher(unsigned char* data, std::size_t length)
{
    if (m_cipher.apply(data, length))
        return true;
    m_error = m_cipher.errorString();
    return false;
}

bool AesZipSession::mac(const unsigned char* data, std::size_t length)
{
    if (m_mac.update(data, length))
        return true;
    m_error = m_mac.errorString();
    return false;
}

bool AesZipSession::encrypt(unsigned char* data, std::size_t length)
{
    while (length > 0) {
        // 40,000 bytes go as 16,384, 16,384 and 7,232. If a later piece fails, the earlier ones
        // stay converted in place.
        const std::size_t n = std::min(length, Piece);
        if (!cipher(data, n) || !mac(data, n))
            return false;
        data += n;
        length -= n;
    }
    return true;
}

bool AesZipSession::decrypt(unsigned char* data, std::size_t length)
{
    while (length > 0) {
        const std::size_t n = std::min(length, Piece);
        // The code must read the piece before cipher() overwrites it; swapped, it would cover
        // plaintext and not match the one encrypt() builds.
        if (!mac(data, n) || !cipher(data, n))
            return false;
        data += n;
        length -= n;
    }
    return true;
}

bool AesZipSession::finish(unsigned char* digest)
{
    // A second call fails unless restart() or start() comes between.
    if (m_mac.final(digest))
        return true;
    m_error = m_mac.errorString();
    return false;
}

} // namespace jovzip
