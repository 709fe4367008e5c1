/*
 * Runs libcrypto's own initialisation with its default configuration loaded.
 */
#include "CryptoLibrary.h"
#include <openssl/crypto.h>

namespace jovzip {

void initCryptoLibrary() { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr); }

} // namespace jovzip
