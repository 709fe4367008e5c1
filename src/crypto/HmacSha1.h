#pragma once
// HMAC-SHA1 through libcrypto's EVP_MAC, fed in pieces.
#include <QtCore/QString>
#include <cstddef>
#include <memory>

namespace jovzip {

class HmacSha1 {
public:
    static constexpr int DigestLength = 20;

    HmacSha1();
    ~HmacSha1();
    HmacSha1(const HmacSha1&) = delete;
    HmacSha1& operator=(const HmacSha1&) = delete;

    // Starts a new code under key. False when libcrypto fails (errorString() says why).
    bool init(const unsigned char* key, std::size_t keyLength);
    bool update(const unsigned char* data, std::size_t length);
    // Writes the 20-byte code; init() again before the next one.
    bool final(unsigned char* out);

    QString errorString() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace jovzip
