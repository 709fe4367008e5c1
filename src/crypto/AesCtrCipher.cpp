#include "AesCtrCipher.h"
#include "AesZipKeys.h"
#include "CryptoLibrary.h"
#include "OpenSslError.h"
#include <QtCore/QtEndian>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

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

struct AesCtrCipher::Engine {
    ~Engine() { EVP_CIPHER_CTX_free(ctx); }

    // Keys the context; a context already set up for this key length keeps its algorithm.
    bool key(const unsigned char* key, int length, QString* error);

    EVP_CIPHER_CTX* ctx = nullptr;
    int keyLength = 0; // what ctx is set up for; 0: nothing yet
    alignas(64) unsigned char stream[BatchBytes];
};

bool AesCtrCipher::Engine::key(const unsigned char* key, int length, QString* error)
{
    if (!ctx && !(ctx = EVP_CIPHER_CTX_new())) {
        *error = takeOpenSslError("AES setup failed");
        return false;
    }
    if (length == keyLength) {
        // Same algorithm: only the key schedule is made anew, in the context's own memory.
        if (EVP_EncryptInit_ex2(ctx, nullptr, key, nullptr, nullptr) == 1)
            return true;
        keyLength = 0;
        *error = takeOpenSslError("AES key setup failed");
        return false;
    }
    keyLength = 0;
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, ecbName(length), nullptr);
    if (!cipher) {
        *error = takeOpenSslError("AES is not available");
        return false;
    }
    // The context keeps its own reference to the algorithm.
    const bool ok = EVP_EncryptInit_ex2(ctx, cipher, key, nullptr, nullptr) == 1 && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    EVP_CIPHER_free(cipher);
    if (!ok) {
        *error = takeOpenSslError("AES key setup failed");
        return false;
    }
    keyLength = length;
    return true;
}

namespace {

using Engine = AesCtrCipher::Engine;

// A thread's spare engines. More than a few ciphers alive on one thread at once (stream readers
// left open) is rare: the spares beyond MaxSpares are freed.
class EngineCache {
public:
    static constexpr std::size_t MaxSpares = 8;

    ~EngineCache()
    {
        t_gone = true;
        if (cryptoLibraryEnded())
            return; // the process is ending, past libcrypto's exit handler: left to it
        for (Engine* engine : m_spares)
            delete engine;
    }

    Engine* take(int keyLength)
    {
        for (auto it = m_spares.rbegin(); it != m_spares.rend(); ++it) {
            if ((*it)->keyLength == keyLength) {
                Engine* engine = *it;
                m_spares.erase(std::next(it).base());
                return engine;
            }
        }
        if (m_spares.empty())
            return nullptr;
        Engine* engine = m_spares.back();
        m_spares.pop_back();
        return engine;
    }

    bool keep(Engine* engine)
    {
        if (m_spares.size() >= MaxSpares)
            return false;
        m_spares.push_back(engine);
        return true;
    }

    static EngineCache* mine()
    {
        if (t_gone)
            return nullptr; // this thread's cache is destroyed: engines come and go one by one
        static thread_local EngineCache cache;
        return &cache;
    }

private:
    std::vector<Engine*> m_spares;
    static thread_local bool t_gone;
};

thread_local bool EngineCache::t_gone = false;

Engine* borrowEngine(int keyLength)
{
    if (EngineCache* cache = EngineCache::mine())
        if (Engine* engine = cache->take(keyLength))
            return engine;
    initCryptoLibrary(); // watching for libcrypto's end before a context of ours exists
    return new (std::nothrow) Engine;
}

void giveBackEngine(Engine* engine)
{
    if (cryptoLibraryEnded())
        return; // a cipher destroyed as the process ends: left to it, as the spares are
    // No entry's key stream or key schedule waits in a spare.
    wipeSecret(engine->stream, sizeof engine->stream);
    static const unsigned char zeros[AesMaxKeyLength] = {};
    if (engine->keyLength && EVP_EncryptInit_ex2(engine->ctx, nullptr, zeros, nullptr, nullptr) != 1) {
        ERR_clear_error();
        delete engine;
        return;
    }
    EngineCache* cache = EngineCache::mine();
    if (!cache || !cache->keep(engine))
        delete engine;
}

} // namespace

// Makes `blocks` (at most BatchBlocks) blocks of key stream into the engine's batch.
bool AesCtrCipher::fill(std::size_t blocks)
{
    unsigned char* const stream = m_engine->stream;
    unsigned char* p = stream;
    for (std::size_t i = 0; i < blocks; ++i, p += AesBlockSize) {
        storeLittleEndian64(p, m_counterLow);
        storeLittleEndian64(p + 8, m_counterHigh);
        if (++m_counterLow == 0)
            ++m_counterHigh;
    }
    int produced = 0;
    const int length = static_cast<int>(blocks * AesBlockSize);
    if (EVP_EncryptUpdate(m_engine->ctx, stream, &produced, stream, length) != 1 || produced != length) {
        m_error = takeOpenSslError("AES encryption failed");
        m_streamUsed = m_streamLength = 0;
        return false;
    }
    m_streamUsed = 0;
    m_streamLength = static_cast<std::size_t>(length);
    return true;
}

AesCtrCipher::~AesCtrCipher()
{
    if (m_engine)
        giveBackEngine(m_engine);
}

void AesCtrCipher::restart()
{
    m_counterLow = 1;
    m_counterHigh = 0;
    m_streamUsed = m_streamLength = 0;
}

bool AesCtrCipher::setKey(const unsigned char* key, int keyLength)
{
    m_keyed = false;
    restart();
    if (!ecbName(keyLength)) {
        m_error = QStringLiteral("AES key of %1 bytes").arg(keyLength);
        return false;
    }
    if (!m_engine && !(m_engine = borrowEngine(keyLength))) {
        m_error = QStringLiteral("AES setup failed: out of memory");
        return false;
    }
    if (!m_engine->key(key, keyLength, &m_error))
        return false;
    m_keyed = true;
    return true;
}

bool AesCtrCipher::apply(unsigned char* data, std::size_t length)
{
    if (!m_keyed) {
        m_error = QStringLiteral("AES used without a key");
        return false;
    }
    while (length > 0) {
        if (m_streamUsed == m_streamLength) {
            const std::size_t wanted = (length + AesBlockSize - 1) / AesBlockSize;
            if (!fill(std::min(wanted, BatchBlocks)))
                return false;
        }
        const std::size_t n = std::min(length, m_streamLength - m_streamUsed);
        xorInto(data, m_engine->stream + m_streamUsed, n);
        m_streamUsed += n;
        data += n;
        length -= n;
    }
    return true;
}

bool AesCtrCipher::encryptBlocks(const unsigned char* in, unsigned char* out, std::size_t blocks)
{
    if (!m_keyed) {
        m_error = QStringLiteral("AES used without a key");
        return false;
    }
    while (blocks > 0) {
        const std::size_t n = std::min(blocks, BatchBlocks);
        const int length = static_cast<int>(n * AesBlockSize);
        int produced = 0;
        if (EVP_EncryptUpdate(m_engine->ctx, out, &produced, in, length) != 1 || produced != length) {
            m_error = takeOpenSslError("AES encryption failed");
            return false;
        }
        in += length;
        out += length;
        blocks -= n;
    }
    return true;
}

} // namespace jovzip
