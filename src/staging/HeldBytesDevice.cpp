/*
 * Serves reads from memory its owner keeps: setBytes() picks the range and rewinds, and readData()
 * copies from the current position.
 */
#include "HeldBytesDevice.h"
#include "../foundation/zipraise.h"
#include <cstring>

namespace jovzip {

HeldBytesDevice::HeldBytesDevice() { QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered); }

void HeldBytesDevice::setBytes(const char* data, qint64 length)
{
    m_data = data;
    m_length = length;
    QIODevice::seek(0);
}

bool HeldBytesDevice::open(OpenMode mode)
{
    if (mode & QIODevice::WriteOnly) {
        setErrorString(reasonText(Reason::ReadInPlace));
        return false;
    }
    return QIODevice::open(mode | QIODevice::Unbuffered);
}

qint64 HeldBytesDevice::readData(char* data, qint64 maxSize)
{
    const qint64 at = pos();
    // At position 100 of 120 bytes, a request for 64 gives 20. Before setBytes() the length is 0,
    // so the null m_data is not touched.
    const qint64 n = qMin(maxSize, m_length - at);
    if (n <= 0)
        return 0;
    std::memcpy(data, m_data + at, static_cast<size_t>(n));
    return n;
}

qint64 HeldBytesDevice::writeData(const char*, qint64)
{
    setErrorString(reasonText(Reason::ReadInPlace));
    return -1;
}

} // namespace jovzip
