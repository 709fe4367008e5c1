#pragma once
#include "jovzip_global.h"
#include <QtCore/QScopedPointer>
#include <jovcommon/jovcommon.h>
#include <QtCore/QIODevice>

class JOVZipDecryptStreamPrivate;

// Checks the encryption header found in the inner device (isValid()), then decrypts
// everything read through it, up to the inner device's end. The password is keyed as
// JOVZipDecryptEngine keys it (its notes say how to match archives).
// Threads: not to be shared; one thread at a time, together with its inner device.
class JOVZIP_EXPORT JOVZipDecryptStream : public QIODevice {
public:
    JOVZipDecryptStream(QIODevice* device, long check, QString password);
    ~JOVZipDecryptStream() override;

    // Reads and checks the header; call once, before any data is read.
    bool isValid();

    qint64 pos() const override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    // Returns 1 when the inner seek succeeded, 0 otherwise.
    long seek(long offset, KSeekOrigin origin);

protected:
    qint64 readData(char* data, qint64 maxlen) override;
    qint64 writeData(const char* data, qint64 len) override;
    JOVZipDecryptStreamPrivate* d_func() { return d_ptr.data(); }
    const JOVZipDecryptStreamPrivate* d_func() const { return d_ptr.data(); }

private:
    QScopedPointer<JOVZipDecryptStreamPrivate> d_ptr; // made by the constructor, deleted with the object
};
