#pragma once
#include "jovzip_global.h"
#include <QtCore/QScopedPointer>
#include <QtCore/QString>

class JOVZipDecryptEnginePrivate;

// Traditional PKWARE decryption: checks the 12-byte header and decrypts the data after it.
// The password is keyed from the low byte of each UTF-16 unit, as it always was here; other
// tools, and the archives this library writes, key a password outside ASCII from its UTF-8
// bytes (see IJOVZipFile::setPassword): for those pass QString::fromLatin1(password.toUtf8()).
// Threads: not to be shared; one thread at a time.
class JOVZIP_EXPORT JOVZipDecryptEngine {
public:
    JOVZipDecryptEngine();
    virtual ~JOVZipDecryptEngine();
    JOVZipDecryptEngine(const JOVZipDecryptEngine&) = delete;
    JOVZipDecryptEngine& operator=(const JOVZipDecryptEngine&) = delete;

    // header is not changed; the keys are left ready for the data whatever the result.
    bool verifyHeader(const unsigned char* const header, const QString& password, long check);
    unsigned char decode(unsigned char c);
    void decodeBuffer(char* data, int len);

protected:
    void zdeInitState(const QString& password);
    JOVZipDecryptEnginePrivate* d_func() { return d_ptr.data(); }
    const JOVZipDecryptEnginePrivate* d_func() const { return d_ptr.data(); }

private:
    QScopedPointer<JOVZipDecryptEnginePrivate> d_ptr; // made by the constructor, deleted with the object
};
