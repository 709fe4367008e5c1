#include "NameIndex.h"

namespace jovzip {

namespace {

constexpr quint32 FnvBasis = 2166136261u;
constexpr quint32 FnvPrime = 16777619u;

// Spreads the bits: the table takes the low ones.
quint32 finished(quint32 h)
{
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

} // namespace

quint32 NameIndex::hashOf(const QString& key)
{
    quint32 h = FnvBasis;
    const ushort* p = key.utf16();
    for (int i = 0, n = key.size(); i < n; ++i) {
        h = (h ^ (p[i] & 0xFF)) * FnvPrime;
        h = (h ^ (p[i] >> 8)) * FnvPrime;
    }
    return finished(h);
}

quint32 NameIndex::hashOfLatin1(const char* bytes, int length)
{
    quint32 h = FnvBasis;
    for (int i = 0; i < length; ++i) {
        h = (h ^ static_cast<unsigned char>(bytes[i])) * FnvPrime;
        h = (h ^ 0u) * FnvPrime;
    }
    return finished(h);
}

void NameIndex::grow(int count)
{
    size_t size = 16;
    while (size < size_t(count) * 2)
        size *= 2;
    if (size <= m_table.size())
        return;
    m_table.assign(size, -1);
    for (size_t i = 0; i < m_hashes.size(); ++i)
        place(qint32(i));
}

void NameIndex::place(qint32 position)
{
    const size_t mask = m_table.size() - 1;
    size_t slot = m_hashes[size_t(position)] & mask;
    while (m_table[slot] >= 0)
        slot = (slot + 1) & mask;
    m_table[slot] = position;
}

void NameIndex::append(quint32 hash)
{
    m_hashes.push_back(hash);
    grow(int(m_hashes.size()));
    place(qint32(m_hashes.size() - 1));
}

void NameIndex::remove(int position)
{
    const size_t mask = m_table.size() - 1;
    size_t slot = m_hashes[size_t(position)] & mask;
    while (m_table[slot] != position)
        slot = (slot + 1) & mask;
    // Linear probing's deletion: later members of the run move back into the hole where their
    // home allows it, so no run is broken.
    size_t hole = slot;
    for (size_t next = (hole + 1) & mask; m_table[next] >= 0; next = (next + 1) & mask) {
        const size_t home = m_hashes[size_t(m_table[next])] & mask;
        // Whether home lies cyclically in (hole, next]: then the member stays.
        const bool stays = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (!stays) {
            m_table[hole] = m_table[next];
            hole = next;
        }
    }
    m_table[hole] = -1;
    m_hashes.erase(m_hashes.begin() + position);
    for (qint32& p : m_table)
        if (p > position)
            --p;
}

} // namespace jovzip
