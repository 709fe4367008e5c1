#include <jovzip/JOVZipDecryptStream.h>
#include <jovzip/JOVZipDecryptEngine.h>
#include "JOVZipDecryptStream_p.h"
#include "AdaptorPosition.h"
#include "ZipCryptoKeys.h"
#include <climits>
#include <cstring>

JOVZipDecryptStream::JOVZipDecryptStream(QIODevice* device, long check, QString password)
    : d_ptr(new JOVZipDecryptStreamPrivate)
{
    JOVZipDecryptStreamPrivate* d = d_func();
    d->check = check;
    d->password = password;
    d->device = device;
    // Unbuffered: a buffered QIODevice would read (and decrypt) ahead of what was asked.
    open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    jovzip::syncBasePosition(this, device);
}

JOVZipDecryptStream::~JOVZipDecryptStream()
{
    close();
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
        jovzip::syncBasePosition(this, d->device);
        return true;
    }
    // Back to where the header started; a device too short for a header refuses the
    // negative position and stays where the read left it.
    d->device->seek(d->device->pos() - jovzip::ZipCryptoHeaderSize);
    jovzip::syncBasePosition(this, d->device);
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

bool JOVZipDecryptStream::seek(qint64 pos) { return jovzip::seekInner(this, d_func()->device, pos); }

long JOVZipDecryptStream::seek(long offset, KSeekOrigin origin)
{
    return jovzip::seekInnerFrom(this, d_func()->device, offset, origin);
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
