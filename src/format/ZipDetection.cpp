/*
 * Looks for a local header signature from the device's current position and, on request, reads the
 * flags behind it. The first four bytes choose the path: a match at once, a length-prefixed block
 * to skip, or a search of a small window. Reading moves the device on, so a second call starts
 * from a new place.
 */
#include "ZipDetection.h"
#include "ZipRecordLayout.h"
#include <QtCore/QFile>

namespace jovzip {

namespace {

constexpr int StubWindow = 64; // bytes looked at after the first four

bool readUInt32(QIODevice* device, quint32* value)
{
    unsigned char bytes[4];
    if (device->read(reinterpret_cast<char*>(bytes), 4) != 4)
        return false;
    *value = get32(bytes);
    return true;
}

bool skipForward(QIODevice* device, qint64 count)
{
    if (device->isSequential())
        return device->skip(count) == count;
    return device->seek(device->pos() + count);
}

} // namespace

bool findLocalHeader(QIODevice* device)
{
    const qint64 start = device->pos();
    quint32 value = 0;
    if (!readUInt32(device, &value))
        return false;
    if (value == LocalHeaderSignature)
        return true;
    if (value == CustomHeaderMagic) {
        quint32 length = 0;
        if (!readUInt32(device, &length) || !skipForward(device, length))
            return false;
        // After the skipped block the signature must follow directly; no window is searched here.
        return readUInt32(device, &value) && value == LocalHeaderSignature;
    }

    // The four bytes already read go back in front, so a signature starting among them is found:
    // with a 2-byte stub, at is 2.
    QByteArray window(4, Qt::Uninitialized);
    put32(reinterpret_cast<unsigned char*>(window.data()), value);
    window += device->read(StubWindow);
    static const char signature[] = {'P', 'K', 3, 4};
    const int at = window.indexOf(QByteArray::fromRawData(signature, 4));
    if (at < 0)
        return false;
    // A sequential device cannot step back; it stays after the window.
    if (!device->isSequential())
        device->seek(start + at + 4);
    return true;
}

bool findEncryptedLocalHeader(QIODevice* device)
{
    if (!findLocalHeader(device))
        return false;
    unsigned char fields[4]; // version needed to extract, general purpose flags
    if (device->read(reinterpret_cast<char*>(fields), 4) != 4)
        return false;
    return (get16(fields + 2) & GeneralFlag::Encrypted) != 0;
}

} // namespace jovzip
