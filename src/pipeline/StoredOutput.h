#pragma once
// The last encode stage: stored bytes written to the entry's new data device, encrypted on the
// way when a cipher is given (in pieces of a copy: the bytes given stay as they are).
#include "Encipher.h"
#include <QtCore/QIODevice>
#include <vector>

namespace jovzip {

class StoredOutput {
public:
    StoredOutput(QIODevice* device, Encipher* encipher);

    // False when the device refused bytes, or the cipher failed (cipherFailed()).
    bool write(const char* data, qint64 length);
    // Raw bytes, not enciphered (the cipher's own header and trailer).
    bool writeRaw(const QByteArray& bytes);
    bool cipherFailed() const { return m_cipherFailed; }
    // The bytes given to write() so far: the compressed data, before any cipher's header.
    qint64 written() const { return m_written; }
    QIODevice* device() const { return m_device; }

private:
    QIODevice* m_device;
    Encipher* m_encipher;
    std::vector<char> m_scratch;
    bool m_cipherFailed = false;
    qint64 m_written = 0;
};

} // namespace jovzip
