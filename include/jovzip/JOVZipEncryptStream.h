#pragma once
#include "jovzip_global.h"
#include <QtCore/QScopedPointer>
#include <jovcommon/jovcommon.h>
#include <QtCore/QIODevice>

class JOVZipEncryptStreamPrivate;

// Writes the encryption header to the inner device when made, then encrypts everything
// written through it. The inner device stays the caller's and must outlive the adaptor.
// The password is keyed as JOVZipEncryptEngine keys it (its notes say how to match archives).
// Threads: not to be shared; one thread at a time, together with its inner device.
class JOVZIP_EXPORT JOVZipEncryptStream : public QIODevice {
public:
    JOVZipEncryptStream(QIODevice* device, long check, QString password);
    ~JOVZipEncryptStream() override;

    qint64 pos() const override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    // Returns 1 when the inner seek succeeded, 0 otherwise.
    long seek(long offset, KSeekOrigin origin);

protected:
    qint64 readData(char* data, qint64 maxlen) override;
    qint64 writeData(const char* data, qint64 len) override;
    JOVZipEncryptStreamPrivate* d_func() { return d_ptr.data(); }
    const JOVZipEncryptStreamPrivate* d_func() const { return d_ptr.data(); }

private:
    QScopedPointer<JOVZipEncryptStreamPrivate> d_ptr; // made by the constructor, deleted with the object
};
