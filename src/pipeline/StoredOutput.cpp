/*
 * Writes an entry's bytes to its device, directly without a cipher, otherwise through a scratch
 * chunk that is enciphered first.
 */
#include "StoredOutput.h"
#include "PipelineChunk.h"
#include "../staging/StagingDevice.h"
#include <cstring>

namespace jovzip {

StoredOutput::StoredOutput(QIODevice* device, Encipher* encipher) : m_device(device), m_encipher(encipher)
{
    if (m_encipher)
        m_scratch.resize(PipelineChunk);
}

bool StoredOutput::write(const char* data, qint64 length)
{
    // Counted before writing, so written() includes the bytes of a call that fails.
    m_written += length;
    if (!m_encipher)
        return writeFully(m_device, data, length);
    while (length > 0) {
        // 150000 bytes go out as pieces of 65536, 65536 and 18928.
        const int piece = static_cast<int>(qMin<qint64>(length, PipelineChunk));
        memcpy(m_scratch.data(), data, static_cast<size_t>(piece));
        if (!m_encipher->encrypt(m_scratch.data(), piece)) {
            m_cipherFailed = true;
            return false;
        }
        if (!writeFully(m_device, m_scratch.data(), piece))
            return false;
        data += piece;
        length -= piece;
    }
    return true;
}

bool StoredOutput::writeRaw(const QByteArray& bytes) { return writeFully(m_device, bytes.constData(), bytes.size()); }

} // namespace jovzip
