/*
 * Converts between the 64-bit sizes and offsets held in memory and the block that carries them
 * when 32 bits are too few. For writing, a choice of fields goes to zip64Block, and withZip64Block
 * puts the result in front of the entry's other blocks. For reading, the marked header values are
 * replaced from the first ZIP64 block, all or none.
 */
#include "Zip64ExtraField.h"
#include "ExtraField.h"
#include "ZipLimits.h"

namespace jovzip {

namespace {

bool marked(quint64 value) { return value == Zip64Marker32; }

// The first ZIP64 block of the extra field; false when there is none.
bool findZip64Block(const QByteArray& extra, ExtraBlock* block)
{
    ExtraFieldWalker walker(extra);
    while (walker.next(block))
        if (block->id == ExtraId::Zip64)
            return true;
    return false;
}

// Reads the values wanted, in order, from the block; false when it is too short or a value is
// too large, and then nothing is stored.
bool readValues(const ExtraBlock& block, quint64* const* wanted, int count)
{
    // Values are staged here so that a failure on a later one leaves the earlier targets
    // unchanged; count must not exceed 3.
    quint64 values[3];
    for (int i = 0; i < count; ++i) {
        if (block.available < 8 * (i + 1))
            return false;
        values[i] = get64(block.data + 8 * i);
        if (values[i] > LargestZip64Value)
            return false;
    }
    for (int i = 0; i < count; ++i)
        *wanted[i] = values[i];
    return true;
}

} // namespace

Zip64Fields centralZip64Fields(quint64 uncompressed, quint64 compressed, quint64 offset)
{
    Zip64Fields f;
    // Each value is judged alone: 5 GiB uncompressed, 1 GiB compressed and offset 0 set only this
    // flag, giving a 12-byte block.
    f.uncompressedSize = !fitsWithoutZip64(uncompressed);
    f.compressedSize = !fitsWithoutZip64(compressed);
    f.localHeaderOffset = !fitsWithoutZip64(offset);
    return f;
}

Zip64Fields localZip64Fields(quint64 uncompressed, quint64 compressed)
{
    Zip64Fields f;
    f.uncompressedSize = f.compressedSize = localNeedsZip64(uncompressed, compressed);
    return f;
}

QByteArray zip64Block(const Zip64Fields& fields, quint64 uncompressed, quint64 compressed, quint64 offset)
{
    if (!fields.any())
        return QByteArray();
    unsigned char block[4 + 8 * 3 + 4];
    int n = 4;
    const auto add64 = [&](bool present, quint64 value) {
        if (present) {
            put64(block + n, value);
            n += 8;
        }
    };
    add64(fields.uncompressedSize, uncompressed);
    add64(fields.compressedSize, compressed);
    add64(fields.localHeaderOffset, offset);
    if (fields.diskNumberStart) {
        put32(block + n, 0);
        n += 4;
    }
    // The head goes in last, once n gives the data size: two sizes bring n to 20, so 16 is
    // recorded.
    put16(block, ExtraId::Zip64);
    put16(block + 2, static_cast<quint16>(n - 4));
    return QByteArray(reinterpret_cast<const char*>(block), n);
}

QByteArray withZip64Block(const QByteArray& extra, const QByteArray& zip64)
{
    if (!hasExtraBlock(extra, ExtraId::Zip64))
        return zip64.isEmpty() ? extra : zip64 + extra;
    return zip64 + withoutExtraBlock(extra, ExtraId::Zip64);
}

Zip64Read readCentralZip64(CentralHeader* header, const QByteArray& extra)
{
    quint64* wanted[3];
    int count = 0;
    // The order of these tests is the order of the values in the block, and unmarked ones take no
    // space there: with only the offset marked, it is read from the first 8 bytes.
    if (marked(header->uncompressedSize))
        wanted[count++] = &header->uncompressedSize;
    if (marked(header->compressedSize))
        wanted[count++] = &header->compressedSize;
    if (marked(header->localHeaderOffset))
        wanted[count++] = &header->localHeaderOffset;
    ExtraBlock block;
    if (count == 0 || !findZip64Block(extra, &block))
        return Zip64Read::Unused; // the disk number start alone names nothing this reader uses
    return readValues(block, wanted, count) ? Zip64Read::Read : Zip64Read::Damaged;
}

Zip64Read readLocalZip64(HeaderFields* header, const QByteArray& extra)
{
    const bool uncompressed = marked(header->uncompressedSize);
    const bool compressed = marked(header->compressedSize);
    ExtraBlock block;
    if ((!uncompressed && !compressed) || !findZip64Block(extra, &block))
        return Zip64Read::Unused;
    quint64 both[2];
    quint64* const order[2] = {&both[0], &both[1]};
    if (block.available >= 16) {
        if (!readValues(block, order, 2))
            return Zip64Read::Damaged;
        // Both values had to be in range to get here, yet an unmarked header size keeps its own
        // value.
        if (uncompressed)
            header->uncompressedSize = both[0];
        if (compressed)
            header->compressedSize = both[1];
        return Zip64Read::Read;
    }
    quint64* const one[1] = {uncompressed ? &header->uncompressedSize : &header->compressedSize};
    // Fewer than 16 bytes cannot hold two sizes; with one marked, a block of 8 to 15 bytes gives
    // that size from its first 8.
    if (uncompressed && compressed)
        return Zip64Read::Damaged;
    return readValues(block, one, 1) ? Zip64Read::Read : Zip64Read::Damaged;
}

} // namespace jovzip
