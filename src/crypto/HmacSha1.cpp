/*
 * Computes HMAC-SHA1 over data that arrives in pieces. init() sets the key and opens a run,
 * update() adds bytes and final() writes the digest and closes the run. The ready flag enforces
 * that order, and a libcrypto failure clears it, so a new init() is needed before going on.
 */
#include "HmacSha1.h"
#include "OpenSslError.h"
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace jovzip {

struct HmacSha1::Private {
    ~Private()
    {
        // Both calls accept null, so an object whose init() never ran or failed halfway is
        // released the same way.
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(mac);
    }

    bool fail(const char* what)
    {
        error = takeOpenSslError(what);
        ready = false;
        return false;
    }

    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* ctx = nullptr;
    bool ready = false; // between a successful init() and final()
    QString error;
};

HmacSha1::HmacSha1() : d(new Private) {}

HmacSha1::~HmacSha1() = default;

bool HmacSha1::init(const unsigned char* key, std::size_t keyLength)
{
    d->ready = false;
    // The fetched algorithm and the context outlive a run; a later init() reuses them and just
    // sets the key again.
    if (!d->mac && !(d->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr)))
        return d->fail("HMAC is not available");
    if (!d->ctx && !(d->ctx = EVP_MAC_CTX_new(d->mac)))
        return d->fail("HMAC setup failed");
    // The parameter constructor wants a non-const char pointer, hence the array; the size 0 passed
    // below makes it measure the string itself.
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_init(d->ctx, key, keyLength, params) != 1)
        return d->fail("HMAC-SHA1 key setup failed");
    d->ready = true;
    return true;
}

bool HmacSha1::update(const unsigned char* data, std::size_t length)
{
    if (!d->ready) {
        d->error = QStringLiteral("HMAC used without a key");
        return false;
    }
    // An empty piece succeeds without reaching libcrypto, so data may be null here.
    if (length == 0)
        return true;
    if (EVP_MAC_update(d->ctx, data, length) != 1)
        return d->fail("HMAC-SHA1 failed");
    return true;
}

bool HmacSha1::final(unsigned char* out)
{
    if (!d->ready) {
        d->error = QStringLiteral("HMAC used without a key");
        return false;
    }
    std::size_t produced = 0;
    // A digest of another length counts as failure, since callers rely on the full 20 bytes.
    if (EVP_MAC_final(d->ctx, out, &produced, DigestLength) != 1 || produced != DigestLength)
        return d->fail("HMAC-SHA1 failed");
    d->ready = false;
    return true;
}

QString HmacSha1::errorString() const { return d->error; }

} // namespace jovzip
