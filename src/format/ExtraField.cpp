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

} // namespace jovzip
