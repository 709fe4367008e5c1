/*
 * Decrypts the traditional ZIP cipher, whose three keys advance with each plaintext byte. A header
 * check makes the keys from the password, decodes the 12 header bytes and so leaves the keys where
 * the entry's data begins. decodeBuffer then continues from that state, which means data must be
 * passed in order and without gaps.
 */
#include <jovzip/JOVZipDecryptEngine.h>
#include "JOVZipDecryptEngine_p.h"
#include "ZipCryptoKeys.h"

using namespace jovzip;

JOVZipDecryptEngine::JOVZipDecryptEngine()
    : d_ptr(new JOVZipDecryptEnginePrivate)
{
}

JOVZipDecryptEngine::~JOVZipDecryptEngine() = default;

void JOVZipDecryptEngine::zdeInitState(const QString& password)
{
    JOVZipDecryptEnginePrivate* d = d_func();
    zipCryptoInit(d->key0, d->key1, d->key2, password);
}

unsigned char JOVZipDecryptEngine::decode(unsigned char c)
{
    JOVZipDecryptEnginePrivate* d = d_func();
    // The stream byte comes from the keys before this byte; they then advance over the recovered
    // plaintext, not over c.
    const unsigned char plain = c ^ zipCryptoStreamByte(d->key2);
    zipCryptoUpdate(d->key0, d->key1, d->key2, plain);
    return plain;
}

namespace {

// The check for both keyings: initKeys makes the keys from the password.
template <typename InitKeys>
bool checkHeader(JOVZipDecryptEngine& engine, const unsigned char* header, long check, InitKeys initKeys)
{
    // Fresh keys for each check, so another password can be tried after a failed one.
    initKeys();
    unsigned char plain[ZipCryptoHeaderSize];
    // The first 11 bytes are decoded too, because the keys for the last one depend on them. With
    // check 0xA1B2C3D4 the last byte must come out as 0xA1.
    for (int i = 0; i < ZipCryptoHeaderSize; ++i)
        plain[i] = engine.decode(header[i]);
    // Only the last byte is compared (APPNOTE 6.1.6), so about one wrong password in 256 passes.
    return plain[11] == static_cast<unsigned char>((static_cast<quint32>(check) >> 24) & 0xFFu);
}

} // namespace

bool JOVZipDecryptEngine::verifyHeader(const unsigned char* const header, const QString& password, long check)
{
    const bool ok = checkHeader(*this, header, check, [&] { zdeInitState(password); });
    d_func()->headerValid = ok;
    return ok;
}

bool ZipCryptoDecryptor::verifyHeaderWithKey(const unsigned char* header, const QByteArray& key, long check)
{
    JOVZipDecryptEnginePrivate* d = d_func();
    const bool ok = checkHeader(*this, header, check, [&] { zipCryptoInit(d->key0, d->key1, d->key2, key); });
    d->headerValid = ok;
    return ok;
}

void JOVZipDecryptEngine::decodeBuffer(char* data, int len)
{
    if (len <= 0)
        return;
    JOVZipDecryptEnginePrivate* d = d_func();
    // The loop works on copies of the keys, which must be stored back afterwards: the next call
    // carries on from them, so the data may be split anywhere.
    quint32 k0 = d->key0, k1 = d->key1, k2 = d->key2;
    unsigned char* p = reinterpret_cast<unsigned char*>(data);
    unsigned char* const end = p + len;
    for (; p != end; ++p) {
        const unsigned char plain = *p ^ zipCryptoStreamByte(k2);
        *p = plain;
        zipCryptoUpdate(k0, k1, k2, plain);
    }
    d->key0 = k0;
    d->key1 = k1;
    d->key2 = k2;
}
