/*
 * Feeds an entry's stored bytes to a decoder, deciphering them in place when there is a cipher.
 * start() rewinds and consumes the cipher's header, read() hands out data until m_remaining is
 * used up, and finish() drains the rest before the trailer is checked. All of them read through
 * readRaw(), which keeps its own position in m_pos.
 */
#include "StoredInput.h"
#include "PipelineChunk.h"
#include <vector>

namespace jovzip {

StoredInput::StoredInput(QIODevice* device, Decipher* decipher)
    : m_device(device), m_decipher(decipher), m_use(device)
{
    if (m_device) {
        m_stored = m_device->size();
        m_remaining = m_stored;
    }
}

qint64 StoredInput::readRaw(char* data, qint64 length)
{
    if (length <= 0)
        return 0;
    // A caller may close the entry's own device (data() hands it out) between two reads.
    if (!m_device->isOpen() && !m_device->open(QIODevice::ReadWrite)) {
        m_readFailed = true;
        return -1;
    }
    if (m_device->pos() != m_pos && !m_device->seek(m_pos)) {
        m_readFailed = true;
        return -1;
    }
    const qint64 got = readFully(m_device, data, length);
    if (got < 0) {
        m_readFailed = true;
        return -1;
    }
    m_pos += got;
    return got;
}

bool StoredInput::start()
{
    if (!m_device)
        return true;
    m_pos = 0;
    m_readFailed = false;
    m_cipherFailed = false;
    if (!m_device->seek(0)) {
        m_readFailed = true;
        return false;
    }
    m_remaining = m_stored;
    const bool again = m_started;
    m_started = true;
    if (!m_decipher)
        return true;
    const int headerLength = m_decipher->headerLength();
    std::vector<char> header(static_cast<size_t>(headerLength));
    if (readRaw(header.data(), headerLength) != headerLength)
        return false;
    // With 100 stored bytes, a 12-byte header and no trailer, 88 data bytes remain. A negative
    // result means the stored bytes cannot hold both header and trailer.
    m_remaining = m_stored - headerLength - m_decipher->trailerLength();
    if (m_remaining < 0)
        return false;
    return m_decipher->begin(header.data(), again);
}

qint64 StoredInput::read(char* data, qint64 length)
{
    if (!m_device)
        return 0;
    // The cap at m_remaining keeps the trailer from being deciphered as data.
    const qint64 got = readRaw(data, qMin(length, m_remaining));
    if (got <= 0)
        return got;
    m_remaining -= got;
    if (m_decipher && !m_decipher->decrypt(data, got)) {
        m_cipherFailed = true;
        return -1;
    }
    return got;
}

AesZipStatus StoredInput::finish(char* buffer)
{
    if (!m_decipher || !m_device || m_decipher->trailerLength() == 0)
        return AesZipStatus::Ok;
    qint64 got;
    while ((got = read(buffer, PipelineChunk)) > 0) {
    }
    const int trailerLength = m_decipher->trailerLength();
    // m_pos now stands at the trailer, which is read raw. A short trailer counts as a read failure
    // even when the device reported none.
    if (got < 0 || readRaw(buffer, trailerLength) != trailerLength) {
        if (!m_cipherFailed)
            m_readFailed = true;
        return AesZipStatus::AuthenticationFailed;
    }
    return m_decipher->finish(buffer);
}

} // namespace jovzip
