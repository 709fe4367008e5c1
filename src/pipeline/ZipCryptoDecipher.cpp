/*
 * Checks the header against the held key, then decrypts data in place with the same engine.
 */
#include "ZipCryptoDecipher.h"

namespace jovzip {

bool ZipCryptoDecipher::begin(const char* header, bool again)
{
    Q_UNUSED(again);
    return m_engine.verifyHeaderWithKey(reinterpret_cast<const unsigned char*>(header), m_key, m_check);
}

bool ZipCryptoDecipher::decrypt(char* data, qint64 length)
{
    while (length > 0) {
        // Keeps each piece within int: 3 GiB takes three calls.
        const int piece = static_cast<int>(qMin<qint64>(length, 1 << 30));
        m_engine.decodeBuffer(data, piece);
        data += piece;
        length -= piece;
    }
    return true;
}

} // namespace jovzip
