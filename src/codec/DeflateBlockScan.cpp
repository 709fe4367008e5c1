#include "DeflateBlockScan.h"
#include <QtCore/QtEndian>
#include <cstring>

namespace jovzip {

namespace {

// Bits in the order deflate packs them, least significant first, from a 64-bit buffer refilled
// eight bytes at a time. Past the end it reads zeros, counted, so a walk that runs off the end
// stops soon and is refused.
class BitReader {
public:
    BitReader(const unsigned char* data, qint64 length) : m_data(data), m_length(static_cast<quint64>(length)) {}

    // At least 56 bits in the buffer (fewer only past the end, where zeros come).
    void refill()
    {
        if (m_next + 8 <= m_length) {
            quint64 word;
            memcpy(&word, m_data + m_next, 8);
            m_buffer |= qFromLittleEndian(word) << m_count;
            // Whole bytes only: the bytes shifted in beyond them come again, at the same place.
            const int bytes = (63 - m_count) >> 3;
            m_next += static_cast<quint64>(bytes);
            m_count += bytes * 8;
            return;
        }
        while (m_count <= 56) {
            if (m_next < m_length)
                m_buffer |= quint64(m_data[m_next]) << m_count;
            else
                ++m_pastEnd;
            ++m_next;
            m_count += 8;
        }
    }
    quint32 peek(int bits) const { return static_cast<quint32>(m_buffer & ((quint64(1) << bits) - 1)); }
    void drop(int bits)
    {
        m_buffer >>= bits;
        m_count -= bits;
    }
    quint32 take(int bits) // up to 32, refilling as needed
    {
        if (m_count < bits)
            refill();
        const quint32 value = peek(bits);
        drop(bits);
        return value;
    }
    int count() const { return m_count; }
    quint64 position() const { return m_next * 8 - static_cast<quint64>(m_count); }
    // Past the end by more than a refill's zeros: the walk left the stream.
    bool lost() const { return m_pastEnd > 16; }
    bool within() const { return position() <= m_length * 8; }
    void toByteBoundary()
    {
        const int into = static_cast<int>(position() & 7);
        if (into != 0)
            take(8 - into);
    }
    // Skips bytes from a byte boundary; false when they are not all there.
    bool skipBytes(quint64 bytes)
    {
        const quint64 at = position() / 8 + bytes;
        if (at > m_length)
            return false;
        m_next = at;
        m_buffer = 0;
        m_count = 0;
        return true;
    }

private:
    const unsigned char* m_data;
    quint64 m_length;
    quint64 m_next = 0; // the next byte to load (counting the zeros past the end)
    quint64 m_buffer = 0;
    int m_count = 0;    // valid bits in m_buffer
    int m_pastEnd = 0;  // zero bytes loaded past the end
};

// A canonical Huffman code: a table of the codes up to TableBits long, read by the next bits,
// and the counts and sorted symbols for the longer ones, read a bit at a time.
class HuffmanCode {
public:
    static constexpr int TableBits = 11;
    static constexpr int MaxBits = 15;

    // False when the lengths over-subscribe the code (an incomplete code is taken: a code it
    // lacks fails when it comes).
    bool build(const quint8* lengths, int symbols)
    {
        memset(m_count, 0, sizeof m_count);
        for (int s = 0; s < symbols; ++s)
            ++m_count[lengths[s]];
        m_count[0] = 0;
        int left = 1;
        for (int bits = 1; bits <= MaxBits; ++bits) {
            left = (left << 1) - m_count[bits];
            if (left < 0)
                return false;
        }
        quint16 offset[MaxBits + 2];
        offset[1] = 0;
        for (int bits = 1; bits <= MaxBits; ++bits)
            offset[bits + 1] = quint16(offset[bits] + m_count[bits]);
        for (int s = 0; s < symbols; ++s)
            if (lengths[s])
                m_symbol[offset[lengths[s]]++] = quint16(s);
        memset(m_length, 0, sizeof m_length);
        int code = 0;
        int index = 0;
        for (int bits = 1; bits <= TableBits; ++bits, code <<= 1) {
            for (int k = 0; k < m_count[bits]; ++k, ++index, ++code) {
                int reversed = 0;
                for (int b = 0; b < bits; ++b)
                    reversed |= ((code >> b) & 1) << (bits - 1 - b);
                for (int e = reversed; e < (1 << TableBits); e += 1 << bits) {
                    m_tableSymbol[e] = m_symbol[index];
                    m_length[e] = quint8(bits);
                }
            }
        }
        return true;
    }
    // The next symbol, or -1 for a code the lengths do not have. At least MaxBits bits must be
    // in the reader's buffer, or it must be able to refill.
    int decode(BitReader& in) const
    {
        const quint32 entry = in.peek(TableBits);
        if (m_length[entry]) {
            in.drop(m_length[entry]);
            return m_tableSymbol[entry];
        }
        int code = 0;
        int first = 0;
        int index = 0;
        for (int bits = 1; bits <= MaxBits; ++bits) {
            code |= static_cast<int>(in.take(1));
            const int count = m_count[bits];
            if (code - count < first)
                return m_symbol[index + (code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    quint16 m_count[MaxBits + 1];
    quint16 m_symbol[288];
    quint16 m_tableSymbol[1 << TableBits];
    quint8 m_length[1 << TableBits];
};

constexpr quint8 LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr quint8 DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct FixedCodes {
    HuffmanCode literals;
    HuffmanCode distances;
    FixedCodes()
    {
        quint8 lengths[288];
        for (int s = 0; s < 288; ++s)
            lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        literals.build(lengths, 288);
        for (int s = 0; s < 30; ++s)
            lengths[s] = 5;
        distances.build(lengths, 30);
    }
};

// A dynamic block's header: the two codes it defines.
bool readDynamicCodes(BitReader& in, HuffmanCode* literals, HuffmanCode* distances)
{
    const int literalCount = static_cast<int>(in.take(5)) + 257;
    const int distanceCount = static_cast<int>(in.take(5)) + 1;
    const int lengthCodes = static_cast<int>(in.take(4)) + 4;
    if (literalCount > 286 || distanceCount > 30)
        return false;
    static constexpr quint8 Order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    quint8 codeLengths[19] = {};
    for (int i = 0; i < lengthCodes; ++i)
        codeLengths[Order[i]] = static_cast<quint8>(in.take(3));
    HuffmanCode lengthCode;
    if (!lengthCode.build(codeLengths, 19))
        return false;
    quint8 lengths[286 + 30];
    const int total = literalCount + distanceCount;
    for (int i = 0; i < total;) {
        if (in.count() < 32)
            in.refill();
        const int symbol = lengthCode.decode(in);
        if (symbol < 0 || in.lost())
            return false;
        if (symbol < 16) {
            lengths[i++] = static_cast<quint8>(symbol);
            continue;
        }
        quint8 value = 0;
        int repeat;
        if (symbol == 16) {
            if (i == 0)
                return false;
            value = lengths[i - 1];
            repeat = 3 + static_cast<int>(in.take(2));
        } else if (symbol == 17) {
            repeat = 3 + static_cast<int>(in.take(3));
        } else {
            repeat = 11 + static_cast<int>(in.take(7));
        }
        if (i + repeat > total)
            return false;
        while (repeat-- > 0)
            lengths[i++] = value;
    }
    if (lengths[256] == 0) // no end of block: the block could never end
        return false;
    return literals->build(lengths, literalCount) && distances->build(lengths + literalCount, distanceCount);
}

// The symbols of one Huffman block, up to its end-of-block code.
bool skipSymbols(BitReader& in, const HuffmanCode& literals, const HuffmanCode& distances)
{
    for (;;) {
        // A length code, its extra bits, a distance code and its extra bits: 48 bits at most.
        if (in.count() < 48) {
            in.refill();
            if (in.lost())
                return false;
        }
        const int symbol = literals.decode(in);
        if (symbol < 256) {
            if (symbol < 0)
                return false;
            continue;
        }
        if (symbol == 256)
            return true;
        if (symbol > 285)
            return false;
        in.drop(LengthExtra[symbol - 257]);
        if (in.count() < 28)
            in.refill();
        const int distance = distances.decode(in);
        if (distance < 0 || distance > 29)
            return false;
        if (in.count() < 13)
            in.refill();
        in.drop(DistanceExtra[distance]);
    }
}

} // namespace

bool findFinalBlock(const unsigned char* data, qint64 length, FinalBlock* block)
{
    if (!data || length <= 0)
        return false;
    static const FixedCodes fixed;
    HuffmanCode literals;
    HuffmanCode distances;
    BitReader in(data, length);
    for (;;) {
        in.refill();
        const quint64 header = in.position();
        const bool final = in.take(1) != 0;
        switch (in.take(2)) {
        case 0: {
            in.toByteBoundary();
            const quint32 size = in.take(16);
            if ((size ^ 0xFFFF) != in.take(16) || !in.within() || !in.skipBytes(size))
                return false;
            break;
        }
        case 1:
            if (!skipSymbols(in, fixed.literals, fixed.distances))
                return false;
            break;
        case 2:
            if (!readDynamicCodes(in, &literals, &distances) || !skipSymbols(in, literals, distances))
                return false;
            break;
        default:
            return false;
        }
        if (!in.within())
            return false;
        if (final) {
            block->headerBit = header;
            block->endBit = in.position();
            return true;
        }
    }
}

} // namespace jovzip
