#include <jovzip/JOVZipEncryptStream.h>
#include <jovzip/JOVZipEncryptEngine.h>
#include "JOVZipEncryptStream_p.h"
#include "AdaptorPosition.h"
#include "ZipCryptoKeys.h"
#include <jovcommon/jovcommon.h>
#include <climits>
#include <cstring>

namespace {
// encodeBuffer takes an int count; larger writes are encrypted and passed on in pieces.
constexpr qint64 MaxPiece = INT_MAX - 1;
} // namespace

JOVZipEncryptStream::JOVZipEncryptStream(QIODevice* device, long check, QString password)
    : d_ptr(new JOVZipEncryptStreamPrivate)
{
    JOVZipEncryptStreamPrivate* d = d_func();
    d->device = device;
    unsigned char header[jovzip::ZipCryptoHeaderSize];
    d->engine->createheader(header, password, check);
    if (device)
        device->write(reinterpret_cast<const char*>(header), jovzip::ZipCryptoHeaderSize);
    // Unbuffered: every write must reach the inner device at once, and pos() is the inner one.
    open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    jovzip::syncBasePosition(this, device);
}

JOVZipEncryptStream::~JOVZipEncryptStream()
{
    close();
}

qint64 JOVZipEncryptStream::pos() const
{
    const JOVZipEncryptStreamPrivate* d = d_func();
    return d->device ? d->device->pos() : 0;
}

qint64 JOVZipEncryptStream::size() const
{
    const JOVZipEncryptStreamPrivate* d = d_func();
    return d->device ? d->device->size() : 0;
}

bool JOVZipEncryptStream::seek(qint64 pos) { return jovzip::seekInner(this, d_func()->device, pos); }

long JOVZipEncryptStream::seek(long offset, KSeekOrigin origin)
{
    return jovzip::seekInnerFrom(this, d_func()->device, offset, origin);
}

qint64 JOVZipEncryptStream::readData(char*, qint64)
{
    return 0; // nothing can be read back through an encrypting adaptor
}

qint64 JOVZipEncryptStream::writeData(const char* data, qint64 len)
{
    JOVZipEncryptStreamPrivate* d = d_func();
    if (len <= 0 || !d->device)
        return 0;
    const qint64 want = qMin(len, MaxPiece);
    if (d->scratchCapacity < want) {
        d->scratch.reset();
        d->scratchCapacity = 0;
        d->scratch.reset(static_cast<unsigned char*>(kMalloc(static_cast<std::size_t>(want) + 1)));
        d->scratchCapacity = static_cast<int>(want);
    }
    qint64 written = 0;
    while (written < len) {
        const int piece = static_cast<int>(qMin(len - written, MaxPiece));
        std::memcpy(d->scratch.get(), data + written, static_cast<std::size_t>(piece));
        d->engine->encodeBuffer(reinterpret_cast<char*>(d->scratch.get()), piece);
        const qint64 r = d->device->write(reinterpret_cast<const char*>(d->scratch.get()), piece);
        if (r < 0)
            return written > 0 ? written : r;
        written += r;
        if (r < piece)
            break;
    }
    return written;
}
