#include <jovzip/JOVZipDecryptStream.h>
#include <jovzip/JOVZipDecryptEngine.h>
#include "JOVZipDecryptStream_p.h"
#include "ZipCryptoKeys.h"
#include <climits>
#include <cstring>

namespace {
// QIODevice keeps its own record of the position, which atEnd(), bytesAvailable() and readAll()
// read. Moves of the inner device that do not pass through read() or write() (the header, the
// origin seeks) would leave it behind; this puts it back in step.
void syncBasePosition(QIODevice* adaptor, QIODevice* inner)
{
    if (inner && inner->pos() >= 0)
        adaptor->QIODevice::seek(inner->pos());
}
} // namespace

JOVZipDecryptStreamPrivate::~JOVZipDecryptStreamPrivate() { delete engine; }

JOVZipDecryptStream::JOVZipDecryptStream(QIODevice* device, long check, QString password)
    : d_ptr(new JOVZipDecryptStreamPrivate)
{
    JOVZipDecryptStreamPrivate* d = d_func();
    d->check = check;
    d->password = password;
    d->device = device;
    d->engine = new JOVZipDecryptEngine;
    // Unbuffered: a buffered QIODevice would read (and decrypt) ahead of what was asked.
    open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    syncBasePosition(this, device);
}

JOVZipDecryptStream::~JOVZipDecryptStream()
{
    close();
    delete d_ptr;
}

bool JOVZipDecryptStream::isValid()
{
    JOVZipDecryptStreamPrivate* d = d_func();
    d->valid = false;
    if (!d->device)
        return false;
    unsigned char header[jovzip::ZipCryptoHeaderSize];
    std::memset(header, 0, sizeof header);
    d->device->read(reinterpret_cast<char*>(header), jovzip::ZipCryptoHeaderSize);
    if (d->engine->verifyHeader(header, d->password, d->check)) {
        d->valid = true;
        syncBasePosition(this, d->device);
        return true;
    }
    // Back to where the header started; a device too short for a header refuses the
    // negative position and stays where the read left it.
    d->device->seek(d->device->pos() - jovzip::ZipCryptoHeaderSize);
    syncBasePosition(this, d->device);
    return false;
}

qint64 JOVZipDecryptStream::pos() const
{
    const JOVZipDecryptStreamPrivate* d = d_func();
    return d->device ? d->device->pos() : 0;
}

qint64 JOVZipDecryptStream::size() const
{
    const JOVZipDecryptStreamPrivate* d = d_func();
    return d->device ? d->device->size() : 0;
}

bool JOVZipDecryptStream::seek(qint64 pos)
{
    JOVZipDecryptStreamPrivate* d = d_func();
    if (!d->device)
        return false;
    const bool ok = d->device->seek(pos);
    syncBasePosition(this, d->device);
    return ok;
}

long JOVZipDecryptStream::seek(long offset, KSeekOrigin origin)
{
    JOVZipDecryptStreamPrivate* d = d_func();
    if (!d->device)
        return 0;
    qint64 target;
    switch (origin) {
    case soBeginning:
        target = offset;
        break;
    case soEnd:
        target = d->device->size() + static_cast<qint64>(offset);
        break;
    case soCurrent:
    default:
        target = d->device->pos() + static_cast<qint64>(offset);
        break;
    }
    const bool ok = d->device->seek(target);
    syncBasePosition(this, d->device);
    return ok ? 1 : 0;
}

qint64 JOVZipDecryptStream::readData(char* data, qint64 maxlen)
{
    JOVZipDecryptStreamPrivate* d = d_func();
    if (!d->device)
        return -1;
    const qint64 available = d->device->size() - d->device->pos();
    const qint64 n = qMin(maxlen, available);
    if (n <= 0)
        return 0;
    const qint64 r = d->device->read(data, n);
    // The keys follow the bytes actually delivered, in int-sized pieces for decodeBuffer.
    for (qint64 done = 0; done < r;) {
        const int piece = static_cast<int>(qMin<qint64>(r - done, INT_MAX));
        d->engine->decodeBuffer(data + done, piece);
        done += piece;
    }
    return r;
}

qint64 JOVZipDecryptStream::writeData(const char*, qint64)
{
    return 0; // a decrypting adaptor has nowhere to put plain bytes
}
