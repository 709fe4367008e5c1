#include "CryptoLibrary.h"
#include <openssl/crypto.h>
#include <atomic>
#include <mutex>

namespace jovzip {

namespace {

std::atomic<bool> g_ended{false};

void markEnded() { g_ended.store(true); }

} // namespace

void initCryptoLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
        // Run by OPENSSL_cleanup before it frees anything, whoever calls it.
        OPENSSL_atexit(markEnded);
    });
}

bool cryptoLibraryEnded() { return g_ended.load(); }

} // namespace jovzip
