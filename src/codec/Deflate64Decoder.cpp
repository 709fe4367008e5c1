#include "Deflate64Decoder.h"
#include <QtCore/QtEndian>
#include <algorithm>
#include <cstring>
#include <new>

namespace jovzip {

namespace {

// A table entry, 32 bits: the bits its code takes (bits 0-4; a subtable's entries count the
// root's bits too), its kind (5-7), whether deflate gives the code another meaning (8), the
// extra bits after the code or a link's subtable index bits (9-13), and its value (16-31: the
// literal, a length or distance base, a code-length symbol, a subtable's offset).
enum Kind : quint32 { Literal = 0, Base = 1, End = 2, Link = 3, Invalid = 4 };
constexpr quint32 Deflate64Only = 1u << 8;

constexpr quint32 describe(Kind kind, quint32 value, quint32 extra = 0, quint32 flags = 0)
{
    return (quint32(kind) << 5) | flags | (extra << 9) | (value << 16);
}
inline unsigned codeBits(quint32 e) { return e & 31; }
inline Kind kindOf(quint32 e) { return Kind((e >> 5) & 7); }
inline unsigned extraOf(quint32 e) { return (e >> 9) & 31; }
inline unsigned valueOf(quint32 e) { return e >> 16; }

constexpr unsigned LiteralRoot = 10;
constexpr unsigned DistanceRoot = 8;
constexpr unsigned CodeLengthRoot = 7; // the longest code-length code: no subtables
// Subtables of k bits need k + 1 codes at least: 288 codes fill at most 48 subtables of 32
// entries, 32 codes 4 of 128.
constexpr unsigned LiteralCapacity = (1u << LiteralRoot) + 48 * 32;
constexpr unsigned DistanceCapacity = (1u << DistanceRoot) + 4 * 128;
constexpr unsigned FixedLiteralCapacity = 1u << LiteralRoot; // its longest code has 9 bits
constexpr unsigned FixedDistanceCapacity = 1u << DistanceRoot;

constexpr unsigned MaxLiteralCodes = 286; // what HLIT can name and a block may define
constexpr unsigned MaxDistanceCodes = 32; // 30 in deflate
constexpr unsigned DeflateDistanceCodes = 30;

const quint16 LengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
const quint8 LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
const quint16 DistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,
                                  49,   65,   97,   129,  193,  257,   385,   513,   769,   1025,  1537,
                                  2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
const quint8 DistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                                  7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
const quint8 CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Descriptions {
    quint32 literals[288];
    quint32 distances[32];
    quint32 codeLengths[19];

    Descriptions()
    {
        for (unsigned s = 0; s < 256; ++s)
            literals[s] = describe(Literal, s);
        literals[256] = describe(End, 0);
        for (unsigned s = 257; s < 286; ++s)
            literals[s] = describe(Base, LengthBase[s - 257], LengthExtra[s - 257], s == 285 ? Deflate64Only : 0);
        literals[286] = literals[287] = describe(Invalid, 0);
        for (unsigned s = 0; s < 32; ++s)
            distances[s] = describe(Base, DistanceBase[s], DistanceExtra[s], s >= DeflateDistanceCodes ? Deflate64Only : 0);
        for (unsigned s = 0; s < 16; ++s)
            codeLengths[s] = describe(Literal, s);
        codeLengths[16] = describe(Literal, 16, 2);
        codeLengths[17] = describe(Literal, 17, 3);
        codeLengths[18] = describe(Literal, 18, 7);
    }
};
const Descriptions& descriptions()
{
    static const Descriptions d;
    return d;
}

unsigned reversed(unsigned code, unsigned bits)
{
    unsigned r = 0;
    for (unsigned i = 0; i < bits; ++i, code >>= 1)
        r = (r << 1) | (code & 1);
    return r;
}

// The decoding table of the canonical code of lengths[0..n): a root table of 2^root entries
// indexed by the next bits, with a subtable behind each root entry whose codes are longer.
// False for lengths that make no code: over-subscribed, or incomplete (allowed, as zlib allows
// it, only for a code of one symbol of length 1, where the other bit value is an invalid code;
// never for the code-length code). No lengths at all make a table of invalid codes.
bool buildTable(const quint8* lengths, unsigned n, const quint32* descs, unsigned root, quint32* table,
                unsigned capacity, bool incompleteAllowed)
{
    unsigned count[16] = {};
    for (unsigned s = 0; s < n; ++s)
        ++count[lengths[s]];
    count[0] = 0;
    unsigned max = 15;
    while (max > 0 && count[max] == 0)
        --max;
    const quint32 invalid = describe(Invalid, 0) | 1;
    if (max == 0) {
        if (!incompleteAllowed)
            return false;
        std::fill(table, table + (1u << root), invalid);
        return true;
    }
    int left = 1;
    for (unsigned len = 1; len <= 15; ++len) {
        left = (left << 1) - int(count[len]);
        if (left < 0)
            return false; // over-subscribed
    }
    if (left > 0) {
        if (!incompleteAllowed || max != 1)
            return false;
        std::fill(table, table + (1u << root), invalid);
    }
    unsigned offsets[16];
    offsets[1] = 0;
    for (unsigned len = 1; len < 15; ++len)
        offsets[len + 1] = offsets[len] + count[len];
    quint16 sorted[288];
    for (unsigned s = 0; s < n; ++s)
        if (lengths[s])
            sorted[offsets[lengths[s]]++] = quint16(s);

    unsigned remaining[16];
    std::memcpy(remaining, count, sizeof count);
    const unsigned rootMask = (1u << root) - 1;
    unsigned nextFree = 1u << root;
    unsigned linked = ~0u; // the root entry the current subtable hangs from
    unsigned subBase = 0;
    unsigned subBits = 0;
    unsigned code = 0;
    unsigned i = 0;
    for (unsigned len = 1; len <= max; ++len, code <<= 1) {
        for (unsigned k = 0; k < count[len]; ++k, ++i, ++code) {
            const quint32 entry = descs[sorted[i]] | len;
            const unsigned rev = reversed(code, len);
            if (len <= root) {
                for (unsigned j = rev; j <= rootMask; j += 1u << len)
                    table[j] = entry;
            } else {
                const unsigned prefix = rev & rootMask;
                if (prefix != linked) {
                    // As many index bits as the longest code under this prefix needs: widen
                    // while the codes of the current length cannot fill the subtable.
                    unsigned bits = len - root;
                    int room = 1 << bits;
                    while (bits + root < max) {
                        room -= int(remaining[bits + root]);
                        if (room <= 0)
                            break;
                        ++bits;
                        room <<= 1;
                    }
                    if (nextFree + (1u << bits) > capacity)
                        return false; // cannot happen for a complete code
                    table[prefix] = describe(Link, nextFree, bits);
                    linked = prefix;
                    subBase = nextFree;
                    subBits = bits;
                    nextFree += 1u << bits;
                }
                if (len - root > subBits)
                    return false;
                for (unsigned j = rev >> root; j < (1u << subBits); j += 1u << (len - root))
                    table[subBase + j] = entry;
            }
            --remaining[len];
        }
    }
    return true;
}

inline quint32 lookup(const quint32* table, unsigned root, quint64 bits)
{
    quint32 e = table[bits & ((1u << root) - 1)];
    if (kindOf(e) == Link)
        e = table[valueOf(e) + ((bits >> root) & ((1u << extraOf(e)) - 1))];
    return e;
}

// At least 56 bits in the buffer while the input lasts. A word at a time where 8 bytes are left:
// the bits above count are the input's next bits already, so or-ing them in again changes
// nothing.
inline void refillBits(quint64& bits, unsigned& count, const unsigned char*& in, const unsigned char* end)
{
    if (end - in >= 8) {
        bits |= qFromLittleEndian<quint64>(in) << count;
        in += (63 - count) >> 3;
        count |= 56;
        return;
    }
    while (count <= 56 && in < end) {
        bits |= quint64(*in++) << count;
        count += 8;
    }
}

// A match of length bytes from distance back; out has 8 bytes of slack past the match.
inline void copyMatch(unsigned char* out, unsigned distance, unsigned length)
{
    const unsigned char* from = out - distance;
    if (distance >= 8) {
        unsigned char* const end = out + length;
        while (out < end) {
            std::memcpy(out, from, 8);
            out += 8;
            from += 8;
        }
    } else if (distance == 1) {
        std::memset(out, *from, length);
    } else {
        for (unsigned i = 0; i < length; ++i)
            out[i] = from[i];
    }
}

} // namespace

struct Deflate64Decoder::Tables {
    quint32 fixedLiterals[FixedLiteralCapacity];
    quint32 fixedDistances[FixedDistanceCapacity];
    quint32 literals[LiteralCapacity];
    quint32 distances[DistanceCapacity];
    quint32 codeLengthTable[1u << CodeLengthRoot];
    const quint32* literalCode = nullptr; // the block's: fixed or dynamic
    const quint32* distanceCode = nullptr;
    quint8 lengths[MaxLiteralCodes + MaxDistanceCodes];
    quint8 codeLengthLengths[19];

    Tables()
    {
        quint8 fixed[288];
        std::memset(fixed, 8, 144);
        std::memset(fixed + 144, 9, 112);
        std::memset(fixed + 256, 7, 24);
        std::memset(fixed + 280, 8, 8);
        buildTable(fixed, 288, descriptions().literals, LiteralRoot, fixedLiterals, FixedLiteralCapacity, false);
        std::memset(fixed, 5, 32);
        buildTable(fixed, 32, descriptions().distances, DistanceRoot, fixedDistances, FixedDistanceCapacity, false);
    }
};

Deflate64Decoder::Deflate64Decoder()
    : m_tables(new (std::nothrow) Tables)
    , m_window(new (std::nothrow) unsigned char[History + OutputRoom + 64])
{
    m_initStatus = m_tables && m_window ? Z_OK : Z_MEM_ERROR;
}

Deflate64Decoder::~Deflate64Decoder() { delete[] m_window; }

bool Deflate64Decoder::reset()
{
    if (m_initStatus != Z_OK)
        return false;
    m_pos = 0;
    m_failure = Z_OK;
    m_fault = Fault::None;
    m_state = State::Header;
    m_finalBlock = false;
    m_deflate64Codes = false;
    m_bits = 0;
    m_count = 0;
    m_in = m_inEnd = nullptr;
    m_copyLeft = m_copyDistance = m_length = m_storedLeft = 0;
    m_produced = 0;
    m_unused = 0;
    return true;
}

int Deflate64Decoder::feed(const char* data, qint64 length, const ZlibSink& sink)
{
    return feedThroughSink(*this, data, length, sink);
}

void Deflate64Decoder::setInput(const char* data, qint64 length)
{
    m_in = reinterpret_cast<const unsigned char*>(data);
    m_inEnd = m_in + length;
}

int Deflate64Decoder::fail(Fault fault)
{
    m_fault = fault;
    return m_failure = Z_DATA_ERROR;
}

void Deflate64Decoder::refill() { refillBits(m_bits, m_count, m_in, m_inEnd); }

bool Deflate64Decoder::take(unsigned count, quint32* value)
{
    if (m_count < count) {
        refill();
        if (m_count < count)
            return false;
    }
    *value = quint32(m_bits & ((quint64(1) << count) - 1));
    m_bits >>= count;
    m_count -= count;
    return true;
}

bool Deflate64Decoder::buildDataTables()
{
    Tables& t = *m_tables;
    const Descriptions& d = descriptions();
    if (t.lengths[256] == 0)
        return false; // no end-of-block code
    if (!buildTable(t.lengths, m_literalCount, d.literals, LiteralRoot, t.literals, LiteralCapacity, true) ||
        !buildTable(t.lengths + m_literalCount, m_distanceCount, d.distances, DistanceRoot, t.distances,
                    DistanceCapacity, true))
        return false;
    t.literalCode = t.literals;
    t.distanceCode = t.distances;
    return true;
}

// Block headers, a few bits at a time, resumable at any input boundary. True once a block's data
// (or stored bytes) is next; false with m_failure set, or when more input is wanted.
bool Deflate64Decoder::readHeaders()
{
    Tables& t = *m_tables;
    quint32 v = 0;
    for (;;) {
        switch (m_state) {
        case State::Header:
            if (!take(3, &v))
                return false;
            m_finalBlock = (v & 1) != 0;
            switch (v >> 1) {
            case 0:
                m_bits >>= m_count & 7; // to the byte boundary
                m_count &= ~7u;
                m_state = State::StoredHeader;
                break;
            case 1:
                t.literalCode = t.fixedLiterals;
                t.distanceCode = t.fixedDistances;
                m_state = State::Data;
                return true;
            case 2:
                m_state = State::DynamicCounts;
                break;
            default:
                fail(Fault::BlockType);
                return false;
            }
            break;
        case State::StoredHeader:
            if (!take(32, &v))
                return false;
            if ((v & 0xFFFF) != (~v >> 16)) {
                fail(Fault::StoredLength);
                return false;
            }
            m_storedLeft = v & 0xFFFF;
            m_state = State::Stored;
            return true;
        case State::DynamicCounts:
            if (!take(14, &v))
                return false;
            m_literalCount = (v & 31) + 257;
            m_distanceCount = ((v >> 5) & 31) + 1;
            m_codeLengthCount = (v >> 10) + 4;
            if (m_literalCount > MaxLiteralCodes) {
                fail(Fault::CodeLengths);
                return false;
            }
            if (m_distanceCount > DeflateDistanceCodes)
                m_deflate64Codes = true;
            std::memset(t.codeLengthLengths, 0, sizeof t.codeLengthLengths);
            m_have = 0;
            m_state = State::CodeLengthLengths;
            break;
        case State::CodeLengthLengths:
            while (m_have < m_codeLengthCount) {
                if (!take(3, &v))
                    return false;
                t.codeLengthLengths[CodeLengthOrder[m_have++]] = quint8(v);
            }
            if (!buildTable(t.codeLengthLengths, 19, descriptions().codeLengths, CodeLengthRoot, t.codeLengthTable,
                            1u << CodeLengthRoot, false)) {
                fail(Fault::CodeLengths);
                return false;
            }
            m_have = 0;
            m_state = State::CodeLengths;
            break;
        case State::CodeLengths: {
            const unsigned total = m_literalCount + m_distanceCount;
            while (m_have < total) {
                if (m_count < 14)
                    refill();
                const quint32 e = t.codeLengthTable[m_bits & ((1u << CodeLengthRoot) - 1)];
                const unsigned n = codeBits(e);
                const unsigned x = extraOf(e);
                if (n + x > m_count)
                    return false;
                const unsigned symbol = valueOf(e);
                m_bits >>= n;
                const unsigned extra = unsigned(m_bits & ((1u << x) - 1));
                m_bits >>= x;
                m_count -= n + x;
                if (symbol < 16) {
                    t.lengths[m_have++] = quint8(symbol);
                    continue;
                }
                quint8 repeated = 0;
                unsigned times = 0;
                if (symbol == 16) {
                    if (m_have == 0) {
                        fail(Fault::CodeLengths);
                        return false;
                    }
                    repeated = t.lengths[m_have - 1];
                    times = 3 + extra;
                } else {
                    times = (symbol == 17 ? 3 : 11) + extra;
                }
                if (m_have + times > total) {
                    fail(Fault::CodeLengths);
                    return false;
                }
                std::memset(t.lengths + m_have, repeated, times);
                m_have += times;
            }
            if (!buildDataTables()) {
                fail(Fault::CodeLengths);
                return false;
            }
            m_state = State::Data;
            return true;
        }
        case State::Stored:
        case State::Data:
        case State::Done:
            return true;
        }
    }
}

Deflate64Decoder::Stop Deflate64Decoder::copyStored(unsigned char* limit)
{
    unsigned char* out = m_window + m_pos;
    Stop stop = Stop::BlockEnd;
    while (m_storedLeft > 0) {
        if (out >= limit) {
            stop = Stop::OutputFull;
            break;
        }
        if (m_count >= 8) { // bytes already in the bit buffer come first
            *out++ = static_cast<unsigned char>(m_bits);
            m_bits >>= 8;
            m_count -= 8;
            --m_storedLeft;
            continue;
        }
        m_bits = 0; // empty: the input is read past it directly
        const qint64 n = qMin<qint64>(qMin<qint64>(m_storedLeft, m_inEnd - m_in), limit - out);
        if (n == 0) {
            stop = Stop::NeedInput;
            break;
        }
        std::memcpy(out, m_in, size_t(n));
        out += n;
        m_in += n;
        m_storedLeft -= unsigned(n);
    }
    m_pos = out - m_window;
    return stop;
}

// The symbols of a Huffman-coded block until its end, the output's limit or the input's end.
// Every step takes whole codes with their extra bits or nothing, so it resumes with more input
// where it stopped; a length whose distance is still to come is kept in m_length, the rest of a
// match cut at the limit in m_copyLeft.
Deflate64Decoder::Stop Deflate64Decoder::decodeData(unsigned char* limit)
{
    const Tables& t = *m_tables;
    const quint32* const literals = t.literalCode;
    const quint32* const distances = t.distanceCode;
    unsigned char* const window = m_window;
    unsigned char* out = window + m_pos;
    quint32 seen = 0;
    Stop stop;

    if (m_copyLeft > 0) {
        const unsigned now = unsigned(qMin<qint64>(m_copyLeft, limit - out));
        copyMatch(out, m_copyDistance, now);
        out += now;
        m_copyLeft -= now;
        if (m_copyLeft > 0) {
            m_pos = out - window;
            return Stop::OutputFull;
        }
    }
    unsigned length = m_length;
    quint64 bits = m_bits;
    unsigned count = m_count;
    const unsigned char* in = m_in;
    const unsigned char* const inEnd = m_inEnd;
    for (;;) {
        if (length == 0) {
            if (out >= limit) {
                stop = Stop::OutputFull;
                break;
            }
            if (count < 31)
                refillBits(bits, count, in, inEnd);
            const quint32 e = lookup(literals, LiteralRoot, bits);
            const unsigned n = codeBits(e);
            if (n > count) {
                stop = Stop::NeedInput;
                break;
            }
            const Kind kind = kindOf(e);
            if (kind == Literal) {
                *out++ = static_cast<unsigned char>(valueOf(e));
                bits >>= n;
                count -= n;
                continue;
            }
            if (kind == End) {
                bits >>= n;
                count -= n;
                stop = Stop::BlockEnd;
                break;
            }
            if (kind != Base) {
                fail(Fault::InvalidCode);
                stop = Stop::Failed;
                break;
            }
            const unsigned x = extraOf(e);
            seen |= e; // read already, if its extra bits are still to come
            if (n + x > count) {
                stop = Stop::NeedInput;
                break;
            }
            bits >>= n;
            length = valueOf(e) + unsigned(bits & ((1u << x) - 1));
            bits >>= x;
            count -= n + x;
        }
        if (count < 29)
            refillBits(bits, count, in, inEnd);
        const quint32 e = lookup(distances, DistanceRoot, bits);
        const unsigned n = codeBits(e);
        if (n > count) {
            stop = Stop::NeedInput;
            break;
        }
        if (kindOf(e) != Base) {
            fail(Fault::InvalidCode);
            stop = Stop::Failed;
            break;
        }
        const unsigned x = extraOf(e);
        seen |= e;
        if (n + x > count) {
            stop = Stop::NeedInput;
            break;
        }
        bits >>= n;
        const unsigned distance = valueOf(e) + unsigned(bits & ((1u << x) - 1));
        bits >>= x;
        count -= n + x;
        if (qint64(distance) > out - window) {
            fail(Fault::DistanceTooFar);
            stop = Stop::Failed;
            break;
        }
        const unsigned now = unsigned(qMin<qint64>(length, limit - out));
        copyMatch(out, distance, now);
        out += now;
        if (now < length) {
            m_copyLeft = length - now;
            m_copyDistance = distance;
            length = 0;
            stop = Stop::OutputFull;
            break;
        }
        length = 0;
    }
    m_bits = bits;
    m_count = count;
    m_in = in;
    m_length = length;
    m_pos = out - window;
    if (seen & Deflate64Only)
        m_deflate64Codes = true;
    return stop;
}

int Deflate64Decoder::next(DecodedPiece* piece)
{
    *piece = DecodedPiece();
    if (m_initStatus != Z_OK)
        return m_initStatus;
    if (m_failure != Z_OK)
        return m_failure;
    if (m_state == State::Done) {
        m_unused = inputLeft() + m_count / 8;
        return Z_STREAM_END;
    }
    // The history a distance may reach stays in front of the room decoded into.
    if (m_pos + WindowSize > History + OutputRoom) {
        std::memmove(m_window, m_window + m_pos - History, History);
        m_pos = History;
    }
    const qint64 start = m_pos;
    unsigned char* const limit = m_window + m_pos + WindowSize;
    for (;;) {
        Stop stop;
        if (m_state == State::Data)
            stop = decodeData(limit);
        else if (m_state == State::Stored)
            stop = copyStored(limit);
        else if (readHeaders())
            continue;
        else
            stop = m_failure != Z_OK ? Stop::Failed : Stop::NeedInput;
        if (stop == Stop::Failed)
            return m_failure;
        if (stop == Stop::BlockEnd) {
            m_state = m_finalBlock ? State::Done : State::Header;
            if (m_state == State::Done)
                break;
            continue;
        }
        break; // OutputFull or NeedInput
    }
    piece->data = reinterpret_cast<const char*>(m_window + start);
    piece->length = m_pos - start;
    m_produced += piece->length;
    if (m_state == State::Done) {
        m_unused = inputLeft() + m_count / 8;
        return Z_STREAM_END;
    }
    return Z_OK;
}

} // namespace jovzip
