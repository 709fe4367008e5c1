/*
 * Steps through an extra field block by block, and bases lookup, removal and timestamp reading on
 * that one walk. The walker only moves forward, so each function starts its own. A block cut short
 * is still delivered, and the function using the walker decides whether to accept it.
 */
#include "ExtraField.h"
#include "ZipEndian.h"

namespace jovzip {

bool ExtraFieldWalker::next(ExtraBlock* block)
{
    if (m_at + 4 > m_extra.size())
        return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m_extra.constData()) + m_at;
    block->id = get16(p);
    block->size = get16(p + 2);
    block->data = p + 4;
    block->available = qMin<int>(block->size, m_extra.size() - m_at - 4);
    // Moves by the recorded size, not the bytes present: with 10 bytes and a size of 20, m_at
    // becomes 24 and the next call returns false.
    m_at += 4 + block->size;
    return true;
}

bool hasExtraBlock(const QByteArray& extra, quint16 id)
{
    ExtraFieldWalker walker(extra);
    ExtraBlock block;
    while (walker.next(&block))
        if (block.id == id)
            return true;
    return false;
}

QByteArray withoutExtraBlock(const QByteArray& extra, quint16 id)
{
    QByteArray kept;
    ExtraFieldWalker walker(extra);
    ExtraBlock block;
    int at = 0;
    while (walker.next(&block) && block.complete()) {
        if (block.id != id)
            kept += extra.mid(at, 4 + block.size);
        // Keeps step with the walker, so after the loop at is the start of the first incomplete
        // block, or the end of the whole ones.
        at += 4 + block.size;
    }
    return kept + extra.mid(at); // a damaged tail stays as it came
}

bool extendedTimestampModified(const QByteArray& extra, qint64* secondsUtc)
{
    ExtraFieldWalker walker(extra);
    ExtraBlock block;
    while (walker.next(&block)) {
        if (block.id != ExtraId::ExtendedTimestamp)
            continue;
        // Five bytes hold the flags and the time, so a block cut after them still serves.
        if (block.available < 5 || !(block.data[0] & 1))
            return false;
        *secondsUtc = static_cast<qint64>(get32(block.data + 1));
        return true;
    }
    return false;
}

QByteArray extendedTimestampBlock(qint64 secondsUtc)
{
    if (secondsUtc < 0 || secondsUtc > 0xFFFFFFFFll)
        return QByteArray();
    unsigned char block[9];
    put16(block, ExtraId::ExtendedTimestamp);
    put16(block + 2, 5);
    block[4] = 1; // the modification time follows
    put32(block + 5, static_cast<quint32>(secondsUtc));
    return QByteArray(reinterpret_cast<const char*>(block), sizeof block);
}

} // namespace jovzip
