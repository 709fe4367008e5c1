#pragma once
// The first encode stage: the content read from its device, from position 0, in chunks, counted
// and checksummed on the way (the CRC-32 goes into the records and, for the traditional cipher,
// its header).
#include <QtCore/QIODevice>
#include <QtCore/qglobal.h>

namespace jovzip {

class ContentSource {
public:
    // buffer: room for the largest want passed to next().
    ContentSource(QIODevice* source, char* buffer) : m_source(source), m_buffer(buffer) {}
    // Whether crc() is taken (by default it is); off where the encoder takes it.
    void setChecksummed(bool on) { m_checksummed = on; }

    // Fills up to want bytes (a short count only at the end of the content, or when the
    // source fails: failed()).
    qint64 next(qint64 want);
    const char* data() const { return m_buffer; }
    quint32 crc() const { return m_crc; }
    qint64 total() const { return m_total; }
    bool failed() const { return m_failed; }

private:
    QIODevice* m_source;
    char* m_buffer;
    quint32 m_crc = 0;
    qint64 m_total = 0;
    bool m_failed = false;
    bool m_checksummed = true;
};

} // namespace jovzip
