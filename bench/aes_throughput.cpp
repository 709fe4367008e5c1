// jovzip-aes-throughput: how fast the AE-x encryptor and decryptor run over buffers of the size
// the entry pipelines hand them, and what each of their parts costs. A measuring program, not a
// test: it checks only that the bytes come back and the codes verify.
#include "crypto/AesCtrCipher.h"
#include "crypto/AesZipDecryptor.h"
#include "crypto/AesZipEncryptor.h"
#include "crypto/AesZipKeys.h"
#include "crypto/HmacSha1.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace jovzip;

namespace {

// Times the AE-x parts and the complete encryptor and decryptor at three key strengths and prints
// a row for each. main() turns the options into a number of calls on one buffer, then hands each
// measurement as a lambda to best(), which runs it through secondsOf() and keeps the shortest
// time. The lambdas work in place on a shared buffer, so each run starts from whatever bytes the
// last one left unless it refills them. The encryptor rows must come before the decryptor rows,
// which need the header they leave behind. A step that is checked and fails ends the program
// through fail().
const char* const Usage =
    "usage: jovzip-aes-throughput [--mib N] [--buffer KIB] [--runs N]\n"
    "  --mib N       data per measurement (default 1024)\n"
    "  --buffer KIB  bytes per call (default 64)\n"
    "  --runs N      runs per row, the best is reported (default 3)\n";

using Clock = std::chrono::steady_clock;

// The callable is entered once per measurement and loops inside, so the cost of going through
// std::function is not paid per buffer. The steady clock keeps a change of the system time out of
// the result.
double secondsOf(const std::function<void()>& f)
{
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The shortest time is the one least disturbed by other work on the machine. The start value of
// 1e30 seconds is a ceiling that the first run replaces, so runs must be at least 1, which main()
// checks before it measures anything.
double best(int runs, const std::function<void()>& f)
{
    double t = 1e30;
    for (int i = 0; i < runs; ++i)
        t = std::min(t, secondsOf(f));
    return t;
}

// Leaves with status 1 from any depth, including from inside a timed lambda, so the callers need
// no error path of their own. Wrong options end with status 2 instead.
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "jovzip-aes-throughput: %s\n", what);
    std::exit(1);
}

const char* nameOf(AesStrength s) { return s == AesStrength::Aes128 ? "AES-128" : s == AesStrength::Aes192 ? "AES-192" : "AES-256"; }

} // namespace

int main(int argc, char** argv)
{
    long long mib = 1024, bufferKiB = 64;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        // An option that takes a value is matched only when another argument follows it. A
        // trailing "--mib" therefore ends in the usage text, as an unknown option does. Text that
        // is no number becomes 0 and is refused by the check after the loop.
        const std::string a = argv[i];
        if (a == "--mib" && i + 1 < argc)
            mib = std::atoll(argv[++i]);
        else if (a == "--buffer" && i + 1 < argc)
            bufferKiB = std::atoll(argv[++i]);
        else if (a == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else {
            std::fputs(Usage, a == "--help" ? stdout : stderr);
            return a == "--help" ? 0 : 2;
        }
    }
    if (mib < 1 || bufferKiB < 1 || runs < 1)
        fail("sizes and runs must be positive");

    const std::size_t buffer = static_cast<std::size_t>(bufferKiB) * 1024;
    // Whole buffers only: 1024 MiB in buffers of 64 KiB are 16384 calls. A buffer larger than the
    // data asked for still gets one call, so the megabytes are computed from the calls really
    // made. They are decimal, which makes the default 1074 MB and not 1024.
    const std::size_t calls = std::max<std::size_t>(1, static_cast<std::size_t>(mib) * 1048576 / buffer);
    const double megabytes = static_cast<double>(calls * buffer) / 1e6;
    std::vector<char> data(buffer), original(buffer);
    // A fixed pattern, the same on every run of the program. It stays untouched as the plain bytes
    // that the encryptor rows start from and the round trip is compared with.
    for (std::size_t i = 0; i < buffer; ++i)
        original[i] = static_cast<char>((i * 2654435761u) >> 13);

    std::printf("%zu calls of %zu bytes (%.0f MB) per row, best of %d runs\n\n", calls, buffer, megabytes, runs);
    std::printf("%-8s %-38s %10s\n", "key", "what", "MB/s");

    for (AesStrength strength : {AesStrength::Aes128, AesStrength::Aes192, AesStrength::Aes256}) {
        const QString password = QStringLiteral("benchmark password");
        const unsigned char key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                       17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

        // The parts alone.
        const double ctr = best(runs, [&] {
            // A new cipher for each run, so the key setup is inside the time, but once for all
            // calls and not once per buffer. Each call encrypts the output of the one before, in
            // place.
            AesCtrCipher c;
            if (!c.setKey(key, aesKeyLength(strength)))
                fail("AES key setup");
            for (std::size_t i = 0; i < calls; ++i)
                if (!c.apply(reinterpret_cast<unsigned char*>(data.data()), buffer))
                    fail("AES-CTR");
        });
        std::printf("%-8s %-38s %10.0f\n", nameOf(strength), "counter mode alone", megabytes / ctr);
        const double mac = best(runs, [&] {
            // HMAC uses its key only at the start and the end, so this row should hardly change
            // with the strength. It is repeated to stand beside the cipher row of the same key
            // length. The data is only read here.
            HmacSha1 h;
            unsigned char out[HmacSha1::DigestLength];
            if (!h.init(key, static_cast<std::size_t>(aesKeyLength(strength))))
                fail("HMAC key setup");
            for (std::size_t i = 0; i < calls; ++i)
                if (!h.update(reinterpret_cast<const unsigned char*>(data.data()), buffer))
                    fail("HMAC-SHA1");
            if (!h.final(out))
                fail("HMAC-SHA1");
        });
        std::printf("%-8s %-38s %10.0f\n", nameOf(strength), "HMAC-SHA1 alone", megabytes / mac);

        // The whole encryptor and decryptor, keys included, over one stream.
        QByteArray header;
        // Written by the timed encryptor and again by the round trip below, so afterwards it
        // belongs to the round trip's short stream and not to the header kept above.
        char code[AesAuthenticationCodeLength];
        const double enc = best(runs, [&] {
            AesZipEncryptor e;
            if (e.begin(password, strength) != AesZipStatus::Ok)
                fail("encryptor begin");
            header = e.header();
            // Every run starts from the same plain bytes, at the price of one buffer copy in the
            // time. Later calls encrypt what the earlier ones left, which is still one continuous
            // stream to the encryptor.
            std::memcpy(data.data(), original.data(), buffer);
            for (std::size_t i = 0; i < calls; ++i)
                if (!e.encrypt(data.data(), static_cast<qint64>(buffer)))
                    fail("encrypt");
            if (e.finish(code) != AesZipStatus::Ok)
                fail("encryptor finish");
        });
        std::printf("%-8s %-38s %10.0f\n", nameOf(strength), "AesZipEncryptor", megabytes / enc);

        // Decrypting the same buffer over and over is not the stream the encryptor made, so
        // one pass over a real stream checks the result and the timed passes measure speed.
        {
            AesZipEncryptor e;
            AesZipDecryptor d;
            std::vector<char> chunk(original);
            if (e.begin(password, strength) != AesZipStatus::Ok || !e.encrypt(chunk.data(), static_cast<qint64>(buffer))
                || e.finish(code) != AesZipStatus::Ok)
                fail("encryptor");
            // The decryptor must get the header of this very encryptor, since the salt in it
            // decides the keys. The outer header comes from another encryptor and would not fit
            // these bytes.
            const QByteArray h = e.header();
            if (d.begin(password, strength, h.constData(), h.size()) != AesZipStatus::Ok
                || !d.decrypt(chunk.data(), static_cast<qint64>(buffer))
                || d.finish(code, AesAuthenticationCodeLength) != AesZipStatus::Ok || chunk != original)
                fail("the decryptor did not give the plain bytes back");
        }
        // Reads the header of the last timed encryptor run, so the password check in begin()
        // succeeds. The data is whatever the earlier rows left, as the work per byte does not
        // depend on its value.
        const double dec = best(runs, [&] {
            AesZipDecryptor d;
            if (d.begin(password, strength, header.constData(), header.size()) != AesZipStatus::Ok)
                fail("decryptor begin");
            for (std::size_t i = 0; i < calls; ++i)
                if (!d.decrypt(data.data(), static_cast<qint64>(buffer)))
                    fail("decrypt");
            d.finish(code, AesAuthenticationCodeLength); // the code over the repeated buffer is not checked
        });
        std::printf("%-8s %-38s %10.0f\n", nameOf(strength), "AesZipDecryptor", megabytes / dec);

        // The fixed cost of an entry: PBKDF2 with 1,000 iterations and the key setup. The key
        // material alone, ours and libcrypto's PKCS5_PBKDF2_HMAC over the same bytes (the same
        // result, checked), then a decryptor's begin() and an encryptor's (salt drawn too).
        const int entries = 200;
        const QByteArray pw = password.toUtf8();
        const int saltLength = aesSaltLength(strength);
        // An encryption key and an authentication key of equal length, then the password verifier:
        // 2 * 32 + 2 = 66 bytes for AES-256. SHA-1 yields 20 bytes per PBKDF2 block, so the three
        // strengths need 2, 3 and 4 blocks, and the cost per entry rises with them.
        const std::size_t keyBytes = static_cast<std::size_t>(2 * aesKeyLength(strength) + AesVerifierLength);
        unsigned char salt[AesMaxSaltLength] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
        unsigned char ours[2 * AesMaxKeyLength + AesVerifierLength], theirs[sizeof ours];
        // The first salt byte moves on after each derivation, so successive ones differ in their
        // input; it wraps from 255 to 0. The time of the whole loop is divided by the entries to
        // give the cost of one.
        const double pbkdf2 = best(runs, [&] {
                                  for (int i = 0; i < entries; ++i, ++salt[0])
                                      if (!pbkdf2HmacSha1(pw.constData(), static_cast<std::size_t>(pw.size()), salt,
                                                          static_cast<std::size_t>(saltLength), AesPbkdf2Iterations,
                                                          ours, keyBytes))
                                          fail("PBKDF2");
                              }) / entries;
        const double libcrypto = best(runs, [&] {
                                     for (int i = 0; i < entries; ++i, ++salt[0])
                                         if (PKCS5_PBKDF2_HMAC(pw.constData(), pw.size(), salt, saltLength, AesPbkdf2Iterations,
                                                               EVP_sha1(), static_cast<int>(keyBytes), theirs) != 1)
                                             fail("PKCS5_PBKDF2_HMAC");
                                 }) / entries;
        // The timed loops cannot be compared with each other, because the salt kept moving between
        // them. Both functions therefore run once more here on the same salt, outside the timing,
        // and every derived byte must agree.
        if (!pbkdf2HmacSha1(pw.constData(), static_cast<std::size_t>(pw.size()), salt, static_cast<std::size_t>(saltLength),
                            AesPbkdf2Iterations, ours, keyBytes)
            || PKCS5_PBKDF2_HMAC(pw.constData(), pw.size(), salt, saltLength, AesPbkdf2Iterations, EVP_sha1(),
                                 static_cast<int>(keyBytes), theirs) != 1
            || std::memcmp(ours, theirs, keyBytes) != 0)
            fail("PBKDF2 differs from libcrypto's");
        std::printf("%-8s %-38s %7.0f us\n", nameOf(strength), "PBKDF2 alone (per entry)", pbkdf2 * 1e6);
        std::printf("%-8s %-38s %7.0f us\n", nameOf(strength), "PBKDF2, libcrypto's PKCS5_PBKDF2_HMAC", libcrypto * 1e6);
        // A new decryptor for each entry, as its keys depend on the entry's salt. No data is
        // decrypted, so what this row shows beyond PBKDF2 alone is the object and its key setup.
        const double perDecryptor = best(runs, [&] {
                                        for (int i = 0; i < entries; ++i) {
                                            AesZipDecryptor d;
                                            if (d.begin(password, strength, header.constData(), header.size()) != AesZipStatus::Ok)
                                                fail("decryptor begin");
                                        }
                                    }) / entries;
        std::printf("%-8s %-38s %7.0f us\n", nameOf(strength), "per entry read: keys, setup", perDecryptor * 1e6);
        const double perEntry = best(runs, [&] {
                                    for (int i = 0; i < entries; ++i) {
                                        AesZipEncryptor e;
                                        if (e.begin(password, strength) != AesZipStatus::Ok)
                                            fail("encryptor begin");
                                    }
                                }) / entries;
        std::printf("%-8s %-38s %7.0f us\n\n", nameOf(strength), "per entry written: salt, keys, setup", perEntry * 1e6);
    }
    return 0;
}
