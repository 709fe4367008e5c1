/*
 * Wraps RAND_bytes with length checks and an error text.
 */
#include "SecureRandom.h"
#include "OpenSslError.h"
#include <openssl/rand.h>

namespace jovzip {

bool secureRandomBytes(unsigned char* out, int length, QString* error)
{
    if (length < 0)
        return false;
    if (length == 0)
        return true;
    if (RAND_bytes(out, length) == 1)
        return true;
    // Taken even when error is null, so the thread's error queue is emptied either way.
    const QString reason = takeOpenSslError("the random generator failed");
    if (error)
        *error = reason;
    return false;
}

} // namespace jovzip
