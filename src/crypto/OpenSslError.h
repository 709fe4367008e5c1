#pragma once
// libcrypto's reason for a failure, for the error strings of the AES parts.
#include <QtCore/QString>

namespace jovzip {

// "<what>: <libcrypto's first queued reason>", and empties libcrypto's error queue of this
// thread so that a later failure does not report an old reason.
QString takeOpenSslError(const char* what);

} // namespace jovzip
