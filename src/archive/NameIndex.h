#pragma once
// The archive's entries by name key (CJOVZipFile::nameKey), for indexOf: which position, nearest
// the end, holds an entry of a key. Only positions are kept (a hash of each one's key and an
// open-addressed table of positions, about 12 bytes an entry); the keys themselves are asked of
// the archive when hashes meet. Appending and lookups cost O(1), removing a position O(n) (the
// positions after it move up), as the list's own removal does.
#include <QtCore/QString>
#include <vector>

namespace jovzip {

class NameIndex {
public:
    // The hash of a name key, from its UTF-16 units; hashOfLatin1 gives the same for the text
    // whose units are those bytes.
    static quint32 hashOf(const QString& key);
    static quint32 hashOfLatin1(const char* bytes, int length);

    bool isValid() const { return m_valid; }
    // Names changed behind the index's back: it is built again when next asked.
    void invalidate()
    {
        m_valid = false;
        m_hashes.clear();
        m_hashes.shrink_to_fit();
        m_table.clear();
        m_table.shrink_to_fit();
    }
    void clear()
    {
        invalidate();
        m_valid = true;
    }
    // Every position from 0 to count - 1 in turn, hashAt(position) its key's hash.
    template <class HashAt>
    void build(int count, HashAt hashAt)
    {
        clear();
        m_hashes.reserve(size_t(count));
        grow(count);
        for (int i = 0; i < count; ++i)
            append(hashAt(i));
    }
    // The next position, of a key of this hash.
    void append(quint32 hash);
    // The position goes; those after it move up by one.
    void remove(int position);
    // The largest position whose key hashes so and for which sameKey(position) holds; -1 if none.
    template <class SameKey>
    int find(quint32 hash, SameKey sameKey) const
    {
        if (m_table.empty())
            return -1;
        const size_t mask = m_table.size() - 1;
        int found = -1;
        for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const qint32 position = m_table[slot];
            if (position < 0)
                return found;
            if (position > found && m_hashes[size_t(position)] == hash && sameKey(position))
                found = position;
        }
    }

private:
    void grow(int count);
    void place(qint32 position);

    std::vector<quint32> m_hashes; // per position
    std::vector<qint32> m_table;   // positions, -1 for none; a power of two at least twice the count
    bool m_valid = true;
};

} // namespace jovzip
