/*
 * Encrypts with the traditional ZIP cipher, whose three keys advance with each plaintext byte.
 * Making a header sets the keys from the password and encrypts 12 bytes, ten of filler and two
 * from the check value. The keys then stand just past the header, and encodeBuffer goes on from
 * there, so the data must follow in order with no new keying in between.
 */
#include <jovzip/JOVZipEncryptEngine.h>
#include "JOVZipEncryptEngine_p.h"
#include "ZipCryptoKeys.h"
#include <cstdlib>
#include <cstring>

using namespace jovzip;

JOVZipEncryptEngine::JOVZipEncryptEngine()
    : d_ptr(new JOVZipEncryptEnginePrivate)
{
}

JOVZipEncryptEngine::~JOVZipEncryptEngine() = default;

void JOVZipEncryptEngine::zeeInitState(QString password)
{
    JOVZipEncryptEnginePrivate* d = d_func();
    zipCryptoInit(d->key0, d->key1, d->key2, password);
}

unsigned char JOVZipEncryptEngine::encode(unsigned char c)
{
    JOVZipEncryptEnginePrivate* d = d_func();
    const unsigned char out = c ^ zipCryptoStreamByte(d->key2);
    // The keys advance over the plain byte c, not over out; a reader recovers the same byte and so
    // keeps its keys in step.
    zipCryptoUpdate(d->key0, d->key1, d->key2, c);
    return out;
}

namespace {

// The header for both keyings: initKeys makes the keys from the password.
template <typename InitKeys>
void fillHeader(JOVZipEncryptEngine& engine, unsigned char* header, long check, InitKeys initKeys)
{
    unsigned char buffer[ZipCryptoHeaderSize];

    // Readers never check the filler; encrypting the random bytes once before they are used
    // (as Info-ZIP does) mixes the unseeded generator's output with the password.
    initKeys();
    for (int i = 0; i < 10; ++i)
        buffer[i] = engine.encode(static_cast<unsigned char>(std::rand() & 0xFF));

    // The first pass moved the keys on. A reader starts from newly made keys, so the header that
    // is stored has to start from them as well.
    initKeys();
    for (int i = 0; i < 10; ++i)
        buffer[i] = engine.encode(buffer[i]);
    // With check 0xA1B2C3D4, byte 10 carries 0xB2 and byte 11 carries 0xA1. They are encrypted
    // after the filler because the key state depends on what came before.
    const quint32 value = static_cast<quint32>(check);
    buffer[10] = engine.encode(static_cast<unsigned char>((value >> 16) & 0xFFu));
    buffer[11] = engine.encode(static_cast<unsigned char>((value >> 24) & 0xFFu));
    std::memcpy(header, buffer, ZipCryptoHeaderSize);
}

} // namespace

void JOVZipEncryptEngine::createheader(unsigned char* header, QString password, long check)
{
    fillHeader(*this, header, check, [&] { zeeInitState(password); });
    d_func()->headerValid = true;
}

void ZipCryptoEncryptor::createHeaderWithKey(unsigned char* header, const QByteArray& key, long check)
{
    JOVZipEncryptEnginePrivate* d = d_func();
    fillHeader(*this, header, check, [&] { zipCryptoInit(d->key0, d->key1, d->key2, key); });
    d->headerValid = true;
}

void JOVZipEncryptEngine::encodeBuffer(char* data, int len)
{
    if (len <= 0)
        return;
    JOVZipEncryptEnginePrivate* d = d_func();
    quint32 k0 = d->key0, k1 = d->key1, k2 = d->key2;
    unsigned char* p = reinterpret_cast<unsigned char*>(data);
    unsigned char* const end = p + len;
    for (; p != end; ++p) {
        // Kept aside because the next line overwrites it in place, while the key update still
        // needs the plaintext.
        const unsigned char plain = *p;
        *p = plain ^ zipCryptoStreamByte(k2);
        zipCryptoUpdate(k0, k1, k2, plain);
    }
    // Storing the keys back lets the next call continue the stream, so two calls of 100 bytes give
    // the same result as one of 200.
    d->key0 = k0;
    d->key1 = k1;
    d->key2 = k2;
}
