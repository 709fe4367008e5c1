#pragma once
#include "jovzip_global.h"
#include <QtCore/QScopedPointer>
#include <QtCore/QString>

class JOVZipEncryptEnginePrivate;

// Traditional PKWARE encryption: makes the 12-byte header and encrypts the data after it.
// The password is keyed from the low byte of each UTF-16 unit, as it always was here; for a
// password outside ASCII that is not what other tools use. Archives written by the library are
// keyed from the password's UTF-8 bytes instead (see IJOVZipFile::setPassword); to match them,
// pass a QString whose units are those bytes (QString::fromLatin1(password.toUtf8())).
// Threads: not to be shared; one thread at a time.
class JOVZIP_EXPORT JOVZipEncryptEngine {
public:
    JOVZipEncryptEngine();
    virtual ~JOVZipEncryptEngine();
    JOVZipEncryptEngine(const JOVZipEncryptEngine&) = delete;
    JOVZipEncryptEngine& operator=(const JOVZipEncryptEngine&) = delete;

    void createheader(unsigned char* header, QString password, long check);
    unsigned char encode(unsigned char c);
    void encodeBuffer(char* data, int len);

protected:
    void zeeInitState(QString password);
    JOVZipEncryptEnginePrivate* d_func() { return d_ptr.data(); }
    const JOVZipEncryptEnginePrivate* d_func() const { return d_ptr.data(); }

private:
    QScopedPointer<JOVZipEncryptEnginePrivate> d_ptr; // made by the constructor, deleted with the object
};
