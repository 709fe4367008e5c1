// SHA-1's low-level calls are deprecated in OpenSSL 3 but kept: the EVP route has no way to
// start a hash from a saved state without copying (and allocating) a context, which made
// PBKDF2's rounds cost twice their compressions.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "HmacSha1.h"
#include "AesZipKeys.h"
#include <QtCore/QtEndian>
#include <cstring>

namespace jovzip {

namespace {

constexpr int Block = 64; // SHA_CBLOCK
// A digest hashed after the 64-byte pad is 84 bytes in all: its padding is constant.
constexpr unsigned DigestMessageBits = (Block + HmacSha1::DigestLength) * 8;

inline void setChainingValue(SHA_CTX& c, const SHA_CTX& from)
{
    c.h0 = from.h0;
    c.h1 = from.h1;
    c.h2 = from.h2;
    c.h3 = from.h3;
    c.h4 = from.h4;
}

inline void storeDigest(const SHA_CTX& c, unsigned char* out)
{
    qToBigEndian<quint32>(c.h0, out);
    qToBigEndian<quint32>(c.h1, out + 4);
    qToBigEndian<quint32>(c.h2, out + 8);
    qToBigEndian<quint32>(c.h3, out + 12);
    qToBigEndian<quint32>(c.h4, out + 16);
}

void padState(SHA_CTX* state, const unsigned char* key, unsigned char pad)
{
    unsigned char block[Block];
    for (int i = 0; i < Block; ++i)
        block[i] = key[i] ^ pad;
    SHA1_Init(state);
    SHA1_Update(state, block, Block);
    wipeSecret(block, sizeof block);
}

} // namespace

HmacSha1::~HmacSha1()
{
    wipeSecret(&m_inner, sizeof m_inner);
    wipeSecret(&m_outer, sizeof m_outer);
    wipeSecret(&m_running, sizeof m_running);
}

bool HmacSha1::refuse(const char* why)
{
    m_error = QString::fromLatin1(why);
    return false;
}

bool HmacSha1::init(const unsigned char* key, std::size_t keyLength)
{
    m_keyed = m_ready = false;
    if (!key && keyLength)
        return refuse("HMAC key missing");
    unsigned char k[Block] = {};
    if (keyLength > std::size_t(Block)) {
        SHA_CTX c;
        SHA1_Init(&c);
        SHA1_Update(&c, key, keyLength);
        SHA1_Final(k, &c);
        wipeSecret(&c, sizeof c);
    } else if (keyLength) {
        std::memcpy(k, key, keyLength);
    }
    padState(&m_inner, k, 0x36);
    padState(&m_outer, k, 0x5c);
    wipeSecret(k, sizeof k);
    m_keyed = true;
    return reset();
}

bool HmacSha1::reset()
{
    if (!m_keyed)
        return refuse("HMAC used without a key");
    m_running = m_inner;
    m_ready = true;
    return true;
}

bool HmacSha1::update(const unsigned char* data, std::size_t length)
{
    if (!m_ready)
        return refuse("HMAC used without a key");
    if (length)
        SHA1_Update(&m_running, data, length);
    return true;
}

bool HmacSha1::final(unsigned char* out)
{
    if (!m_ready)
        return refuse("HMAC used without a key");
    unsigned char inner[DigestLength];
    SHA1_Final(inner, &m_running);
    SHA_CTX outer = m_outer;
    SHA1_Update(&outer, inner, DigestLength);
    SHA1_Final(out, &outer);
    wipeSecret(inner, sizeof inner);
    wipeSecret(&outer, sizeof outer);
    m_ready = false;
    return true;
}

void HmacSha1::chain(unsigned char* u, unsigned char* sum, int rounds) const
{
    // The message of each hash is one digest, so each is one compression of a block that holds
    // the digest and the constant padding, started from the saved pad state.
    alignas(16) unsigned char block[Block] = {};
    std::memcpy(block, u, DigestLength);
    block[DigestLength] = 0x80;
    block[Block - 2] = static_cast<unsigned char>(DigestMessageBits >> 8);
    block[Block - 1] = static_cast<unsigned char>(DigestMessageBits & 0xFF);
    quint32 acc[5], next[5];
    std::memcpy(acc, sum, DigestLength);
    SHA_CTX c = m_inner;
    for (int i = 0; i < rounds; ++i) {
        setChainingValue(c, m_inner);
        SHA1_Transform(&c, block);
        storeDigest(c, block);
        setChainingValue(c, m_outer);
        SHA1_Transform(&c, block);
        storeDigest(c, block);
        std::memcpy(next, block, DigestLength);
        for (int w = 0; w < 5; ++w)
            acc[w] ^= next[w];
    }
    std::memcpy(u, block, DigestLength);
    std::memcpy(sum, acc, DigestLength);
    wipeSecret(block, sizeof block);
    wipeSecret(acc, sizeof acc);
    wipeSecret(next, sizeof next);
    wipeSecret(&c, sizeof c);
}

} // namespace jovzip
