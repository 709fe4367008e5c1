#include <jovzip/jovzipfunctions.h>
#include "../archive/ZipRecordLayout.h"
#include <QtCore/QFile>
#include <QtCore/QtEndian>

// Recognition looks at the first bytes only: a local header at once, after the "JOV " custom
// header block, or after a short leading stub (at most 64 bytes). None of them rewinds the
// device; it stands just after the local header signature when one was found.

namespace {

constexpr int StubWindow = 64; // bytes looked at after the first four

bool readUInt32(QIODevice* device, quint32* value)
{
    uchar bytes[4];
    if (device->read(reinterpret_cast<char*>(bytes), 4) != 4)
        return false;
    *value = qFromLittleEndian<quint32>(bytes);
    return true;
}

bool skipForward(QIODevice* device, qint64 count)
{
    if (device->isSequential())
        return device->skip(count) == count;
    return device->seek(device->pos() + count);
}

bool findLocalHeader(QIODevice* device)
{
    const qint64 start = device->pos();
    quint32 value = 0;
    if (!readUInt32(device, &value))
        return false;
    if (value == jovzip::LocalHeaderSignature)
        return true;
    if (value == jovzip::CustomHeaderMagic) {
        quint32 length = 0;
        if (!readUInt32(device, &length) || !skipForward(device, length))
            return false;
        return readUInt32(device, &value) && value == jovzip::LocalHeaderSignature;
    }

    QByteArray window(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(value, window.data());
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

} // namespace

bool isZipStream(QIODevice* device)
{
    if (!device)
        return false;
    try {
        return findLocalHeader(device);
    } catch (...) {
        return false;
    }
}

bool isEncryptedZipStream(QIODevice* device)
{
    if (!isZipStream(device))
        return false;
    try {
        uchar fields[4]; // version needed to extract, general purpose flags
        if (device->read(reinterpret_cast<char*>(fields), 4) != 4)
            return false;
        return (qFromLittleEndian<quint16>(fields + 2) & 0x0001) != 0;
    } catch (...) {
        return false;
    }
}

bool isZipFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    file.seek(0);
    const bool result = isZipStream(&file);
    file.close();
    return result;
}

bool isEncryptedZipFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    file.seek(0);
    const bool result = isEncryptedZipStream(&file);
    file.close();
    return result;
}
