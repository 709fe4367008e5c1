/*
 * Builds an error string from a caller's label and libcrypto's error queue; with nothing queued,
 * the label comes back alone.
 */
#include "OpenSslError.h"
#include <openssl/err.h>

namespace jovzip {

QString takeOpenSslError(const char* what)
{
    QString message = QString::fromLatin1(what);
    const unsigned long code = ERR_get_error();
    if (code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        message += QStringLiteral(": ") + QString::fromLatin1(reason);
    }
    ERR_clear_error();
    return message;
}

} // namespace jovzip
