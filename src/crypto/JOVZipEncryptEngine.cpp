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
    zipCryptoUpdate(d->key0, d->key1, d->key2, c);
    return out;
}

void JOVZipEncryptEngine::createheader(unsigned char* header, QString password, long check)
{
    unsigned char buffer[ZipCryptoHeaderSize];

    // Readers never check the filler; encrypting the random bytes once before they are used
    // (as Info-ZIP does) mixes the unseeded generator's output with the password.
    zeeInitState(password);
    for (int i = 0; i < 10; ++i)
        buffer[i] = encode(static_cast<unsigned char>(std::rand() & 0xFF));

    zeeInitState(password);
    for (int i = 0; i < 10; ++i)
        buffer[i] = encode(buffer[i]);
    const quint32 value = static_cast<quint32>(check);
    buffer[10] = encode(static_cast<unsigned char>((value >> 16) & 0xFFu));
    buffer[11] = encode(static_cast<unsigned char>((value >> 24) & 0xFFu));

    d_func()->headerValid = true;
    std::memcpy(header, buffer, ZipCryptoHeaderSize);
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
        const unsigned char plain = *p;
        *p = plain ^ zipCryptoStreamByte(k2);
        zipCryptoUpdate(k0, k1, k2, plain);
    }
    d->key0 = k0;
    d->key1 = k1;
    d->key2 = k2;
}
