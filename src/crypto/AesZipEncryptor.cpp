/*
 * Encrypts an entry in place and supplies the two pieces stored around its data: the header before
 * it and the authentication code after it. begin() and beginWithSalt() differ only in where the
 * salt comes from and meet in start(), which keys the session and builds the header. encrypt() may
 * then be called repeatedly until finish() yields the code and spends the object; another begin
 * starts the next entry.
 */
#include "AesZipEncryptor.h"
#include "AesZipKeys.h"
#include "AesZipSession.h"
#include "SecureRandom.h"
#include "HmacSha1.h"
#include <algorithm>

namespace jovzip {

struct AesZipEncryptor::Private {
    enum class State { Idle, Ready, Spent };

    AesZipStatus start(const QString& password, AesStrength strength, const unsigned char* salt);
    AesZipStatus refuse(const char* why)
    {
        error = QString::fromLatin1(why);
        return AesZipStatus::InvalidArgument;
    }

    AesZipSession session;
    State state = State::Idle;
    QByteArray header;
    QString error;
};

AesZipStatus AesZipEncryptor::Private::start(const QString& password, AesStrength strength,
                                             const unsigned char* salt)
{
    // State and header are reset together, so a failed start leaves no header from the entry
    // before.
    state = State::Idle;
    header.clear();
    QByteArray bytes = aesPasswordBytes(password);
    unsigned char verifier[AesVerifierLength];
    const bool ok = session.start(bytes, strength, salt, verifier);
    wipeSecret(bytes);
    if (!ok) {
        error = session.errorString();
        return AesZipStatus::CryptoFailure;
    }
    // Salt and then verifier, the order in which AesZipDecryptor::begin() reads them.
    header = QByteArray(reinterpret_cast<const char*>(salt), aesSaltLength(strength))
             + QByteArray(reinterpret_cast<const char*>(verifier), AesVerifierLength);
    state = State::Ready;
    return AesZipStatus::Ok;
}

AesZipEncryptor::AesZipEncryptor() : d(new Private) {}

AesZipEncryptor::~AesZipEncryptor() = default;

AesZipStatus AesZipEncryptor::begin(const QString& password, AesStrength strength)
{
    // A refused argument returns before start(), so state and header stay as they were.
    if (!isValidAesStrength(static_cast<int>(strength)))
        return d->refuse("unknown AES key strength");
    // Sized for the longest salt; only the part this strength needs is filled and used. The salt
    // must be fresh for each entry: the counter starts at 1 under every key, so the same password
    // and salt would repeat the key stream.
    unsigned char salt[AesMaxSaltLength];
    if (!secureRandomBytes(salt, aesSaltLength(strength), &d->error)) {
        // start() is not reached on this path, so the reset it would have done is done here.
        d->state = Private::State::Idle;
        d->header.clear();
        return AesZipStatus::CryptoFailure;
    }
    return d->start(password, strength, salt);
}

AesZipStatus AesZipEncryptor::beginWithSalt(const QString& password, AesStrength strength, const char* salt,
                                            int saltLength)
{
    if (!isValidAesStrength(static_cast<int>(strength)))
        return d->refuse("unknown AES key strength");
    if (!salt || saltLength != aesSaltLength(strength))
        return d->refuse("AES salt of the wrong length");
    return d->start(password, strength, reinterpret_cast<const unsigned char*>(salt));
}

QByteArray AesZipEncryptor::header() const { return d->header; }

bool AesZipEncryptor::encrypt(char* data, qint64 length)
{
    if (d->state != Private::State::Ready || length < 0) {
        d->error = QStringLiteral("AES encryption out of order");
        return false;
    }
    if (length == 0)
        return true;
    if (!d->session.encrypt(reinterpret_cast<unsigned char*>(data), static_cast<std::size_t>(length))) {
        d->error = d->session.errorString();
        return false;
    }
    return true;
}

AesZipStatus AesZipEncryptor::finish(char* code)
{
    // A null code is refused before the state changes, so finish() can still be called properly
    // afterwards.
    if (d->state != Private::State::Ready || !code)
        return d->refuse("AES encryption out of order");
    d->state = Private::State::Spent;
    unsigned char digest[HmacSha1::DigestLength];
    if (!d->session.finish(digest)) {
        d->error = d->session.errorString();
        return AesZipStatus::CryptoFailure;
    }
    // The stored code is the digest cut to its first 10 bytes; the caller's buffer must have room
    // for them.
    std::copy(digest, digest + AesAuthenticationCodeLength, code);
    return AesZipStatus::Ok;
}

QString AesZipEncryptor::errorString() const { return d->error; }

} // namespace jovzip
