#include <jovzip/JOVZipEncryptStream.h>
#include <jovzip/JOVZipEncryptEngine.h>
#include "JOVZipEncryptStream_p.h"
#include "JOVZipEncryptEngine_p.h"
#include "AdaptorPosition.h"
#include "ZipCryptoKeys.h"
#include <jovcommon/jovcommon.h>
#include <algorithm>
#include <cstring>

namespace {
// The adaptor's engine: the traditional cipher's keys depend on the plaintext, so taking back
// bytes the inner device refused means going back to the keys before them.
class RewindableEncryptEngine : public JOVZipEncryptEngine {
public:
    struct Keys {
        quint32 key0, key1, key2;
    };
    Keys keys() const
    {
        const JOVZipEncryptEnginePrivate* d = d_func();
        return {d->key0, d->key1, d->key2};
    }
    void setKeys(const Keys& keys)
    {
        JOVZipEncryptEnginePrivate* d = d_func();
        d->key0 = keys.key0;
        d->key1 = keys.key1;
        d->key2 = keys.key2;
    }
};
} // namespace

JOVZipEncryptStream::JOVZipEncryptStream(QIODevice* device, long check, QString password)
    : d_ptr(new JOVZipEncryptStreamPrivate)
{
    JOVZipEncryptStreamPrivate* d = d_func();
    d->device = device;
    d->engine.reset(new RewindableEncryptEngine);
    unsigned char header[jovzip::ZipCryptoHeaderSize];
    d->engine->createheader(header, password, check);
    // A device that takes fewer bytes than offered gets the rest; one that refuses shows at the
    // first write of data.
    for (qint64 done = 0; device && done < jovzip::ZipCryptoHeaderSize;) {
        const qint64 r = device->write(reinterpret_cast<const char*>(header) + done, jovzip::ZipCryptoHeaderSize - done);
        if (r <= 0)
            break;
        done += r;
    }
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

// The keys follow only what the inner device took: each piece starts from a copy of the keys,
// and after a short write they are rolled forward over the accepted bytes alone. After a short
// write the pieces shrink to what the device took, so a device that takes little at a time does
// not cost a full piece of encryption per call.
qint64 JOVZipEncryptStream::writeData(const char* data, qint64 len)
{
    JOVZipEncryptStreamPrivate* d = d_func();
    if (len <= 0 || !d->device)
        return 0;
    auto* engine = static_cast<RewindableEncryptEngine*>(d->engine.get());
    const int want = static_cast<int>(qMin<qint64>(len, JOVZipEncryptStreamPrivate::MaxPiece));
    if (d->scratchCapacity < want) {
        d->scratch.reset();
        d->scratchCapacity = 0;
        d->scratch.reset(static_cast<unsigned char*>(kMalloc(static_cast<std::size_t>(want) + 1)));
        d->scratchCapacity = want;
    }
    char* const scratch = reinterpret_cast<char*>(d->scratch.get());
    qint64 written = 0;
    while (written < len) {
        const int piece = static_cast<int>(std::min<qint64>({len - written, d->scratchCapacity, d->pieceLimit}));
        const RewindableEncryptEngine::Keys before = engine->keys();
        std::memcpy(scratch, data + written, static_cast<std::size_t>(piece));
        engine->encodeBuffer(scratch, piece);
        const qint64 r = d->device->write(scratch, piece);
        if (r >= piece) {
            written += piece;
            d->pieceLimit = qMin(d->pieceLimit * 2, JOVZipEncryptStreamPrivate::MaxPiece);
            continue;
        }
        engine->setKeys(before);
        if (r < 0) {
            setErrorString(d->device->errorString());
            return written > 0 ? written : r;
        }
        const int taken = static_cast<int>(r);
        std::memcpy(scratch, data + written, static_cast<std::size_t>(taken));
        engine->encodeBuffer(scratch, taken);
        written += taken;
        d->pieceLimit = qMax(taken, 1);
        break;
    }
    return written;
}
