// PBKDF2 remembered for the fuzz targets. An AES entry derives its keys with 1,000 rounds of
// HMAC-SHA1 every time its content is read, and a fuzz input reads each entry several times over
// (three loads, two extractions each, a save and a reload): that derivation took most of the time
// of fuzz_load, in libcrypto, whose code we do not fuzz. The targets are linked with
// -Wl,--wrap=PKCS5_PBKDF2_HMAC, so the library's call lands here: the same inputs give the same
// bytes, taken from a small table once libcrypto has worked them out. The library's code runs
// exactly as it does without the table; only the repeated work in libcrypto is saved.
//
// The table is fixed in size and allocates nothing, so it never looks like a leak to libFuzzer.
#include <openssl/evp.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

extern "C" int __real_PKCS5_PBKDF2_HMAC(const char* pass, int passlen, const unsigned char* salt, int saltlen,
                                        int iter, const EVP_MD* digest, int keylen, unsigned char* out);

namespace {

constexpr int MaxPassword = 64;
constexpr int MaxSalt = 32;
constexpr int MaxKey = 80; // AES-256: two 32-byte keys and the 2-byte verifier
constexpr std::size_t Slots = 512;

struct Slot {
    bool used = false;
    int digestType = 0;
    int iterations = 0;
    int passwordLength = 0;
    int saltLength = 0;
    int keyLength = 0;
    char password[MaxPassword];
    unsigned char salt[MaxSalt];
    unsigned char key[MaxKey];
};

Slot g_slots[Slots];
std::mutex g_lock;

// Compared by hand: memcmp would go through the sanitizer's interceptor to libFuzzer, which
// would take the salts remembered here for hints of what to try next.
bool same(const void* a, const void* b, int length)
{
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    unsigned char differ = 0;
    for (int i = 0; i < length; ++i)
        differ |= x[i] ^ y[i];
    return differ == 0;
}

std::size_t slotFor(const char* pass, int passlen, const unsigned char* salt, int saltlen, int iter, int keylen)
{
    std::uint64_t h = 1469598103934665603ull; // FNV-1a
    const auto mix = [&h](unsigned char byte) { h = (h ^ byte) * 1099511628211ull; };
    for (int i = 0; i < passlen; ++i)
        mix(static_cast<unsigned char>(pass[i]));
    for (int i = 0; i < saltlen; ++i)
        mix(salt[i]);
    mix(static_cast<unsigned char>(iter));
    mix(static_cast<unsigned char>(keylen));
    return static_cast<std::size_t>(h % Slots);
}

} // namespace

extern "C" int __wrap_PKCS5_PBKDF2_HMAC(const char* pass, int passlen, const unsigned char* salt, int saltlen,
                                        int iter, const EVP_MD* digest, int keylen, unsigned char* out)
{
    if (!pass || !salt || !digest || !out || passlen < 0 || passlen > MaxPassword || saltlen < 0 ||
        saltlen > MaxSalt || keylen <= 0 || keylen > MaxKey)
        return __real_PKCS5_PBKDF2_HMAC(pass, passlen, salt, saltlen, iter, digest, keylen, out);
    const int digestType = EVP_MD_get_type(digest);
    Slot& slot = g_slots[slotFor(pass, passlen, salt, saltlen, iter, keylen)];
    {
        const std::lock_guard<std::mutex> guard(g_lock);
        if (slot.used && slot.digestType == digestType && slot.iterations == iter && slot.passwordLength == passlen &&
            slot.saltLength == saltlen && slot.keyLength == keylen && same(slot.password, pass, passlen) &&
            same(slot.salt, salt, saltlen)) {
            std::memcpy(out, slot.key, keylen);
            return 1;
        }
    }
    const int ok = __real_PKCS5_PBKDF2_HMAC(pass, passlen, salt, saltlen, iter, digest, keylen, out);
    if (ok != 1)
        return ok;
    const std::lock_guard<std::mutex> guard(g_lock);
    slot.used = true;
    slot.digestType = digestType;
    slot.iterations = iter;
    slot.passwordLength = passlen;
    slot.saltLength = saltlen;
    slot.keyLength = keylen;
    std::memcpy(slot.password, pass, passlen);
    std::memcpy(slot.salt, salt, saltlen);
    std::memcpy(slot.key, out, keylen);
    return ok;
}
