#pragma once
// Which deflate library serves an entry, and at which level: the measured choices behind the
// pipelines' use of libdeflate, ISA-L and zlib (jovzip-bench --codec-survey re-measures them).
#include <QtCore/qglobal.h>
#include <zlib.h>

namespace jovzip {

// zlib level (index 1..9) -> the libdeflate level that stands in for it: the fastest whose
// output is at most 1 % larger than zlib's at that level on both corpora below (level 6 keeps
// the default level's archives at zlib 6's size; 5 would be 1.25 x faster but 1.2 % larger on
// source code). Sizes and times against zlib's at that level, one core, libdeflate 1.14,
// zlib 1.2.13; the benchmark tree (200 MB, 5,487 files) / /usr/include (139 MB, 9,661 files):
//   zlib level        1     2     3     4     5     6     7     8     9
//   libdeflate level  1     2     2     3     5     6     6     6     6
//   size, tree     .993  .964  .987  .992  .996  .997  .999 1.002 1.002
//   size, include  .926  .945  .968 1.003  .999 1.001 1.005 1.007 1.007
//   time, tree      .49   .68   .49   .58   .58   .48   .40   .25   .21
//   time, include   .60   .90   .82   .66   .69   .64   .54   .39   .34
// Synthetic text of ten words drawn at random is the exception: there libdeflate needs level 8
// to match zlib 6 (its match finder searches shorter chains).
constexpr int LibdeflateLevelForZlibLevel[10] = {0, 1, 2, 2, 3, 5, 6, 6, 6, 6};

// zlib's level for an archive level (JOVZipCompressionLevel: zclFast 1, zclNormal 2,
// zclMaximum 3; anything else is the default).
constexpr int zlibLevelForArchiveLevel(int archiveLevel)
{
    switch (archiveLevel) {
    case 1: // zclFast
        return 1;
    case 3: // zclMaximum
        return 9;
    case 2: // zclNormal
    default:
        return 6;
    }
}

// Z_DEFAULT_COMPRESSION is zlib's 6; 0 (stored blocks) stays 0; out-of-range levels are clamped.
constexpr int libdeflateLevelFor(int zlibLevel)
{
    return zlibLevel == Z_DEFAULT_COMPRESSION ? LibdeflateLevelForZlibLevel[6]
           : zlibLevel <= 0                   ? 0
           : zlibLevel >= 9                   ? LibdeflateLevelForZlibLevel[9]
                                              : LibdeflateLevelForZlibLevel[zlibLevel];
}

// The largest entry compressed whole in memory with libdeflate (input plus output, about twice
// this, per worker); larger entries stream through zlib. An entry takes this path only when
// its input and bound() fit in the staging budget's configured limit (never its momentary free
// room: the choice, and so the archive's bytes, must not depend on what other threads hold).
// Its buffers then take that room from the budget where it is free, else live in the thread's
// mapping of a temporary file (WholeBuffers), so the in-flight total holds with any thread
// count and no worker waits for another. On the benchmark tree the codec time against zlib 6 alone is
// 0.70 with a 1 MiB limit, 0.65 with 2 MiB, 0.63 with 4 MiB and 0.48 with no limit (20 MB
// entries); compressZipFiles on one core: 9.05 s with zlib alone, 5.57 s (archive 88.8600 MB,
// then 88.8632 MB).
constexpr qint64 LibdeflateWholeEntryLimit = qint64(2) << 20;

// Inflate: libdeflate whole-entry where the content and stored bytes fit as above and the
// budget has the room at the time (10-25 % faster than ISA-L, 2.2-2.3 x zlib), ISA-L streaming
// otherwise (2 x zlib), zlib when ISA-L refuses a stream. CRC-32: libdeflate's everywhere
// (crc32Block): one core, GB/s at block sizes 128 / 512 / 64 KiB: zlib 1.0 / 1.8 / 3.7, ISA-L
// 5.0 / 12.0 / 12.8, libdeflate 7.5 / 12.1 / 12.8.
constexpr qint64 LibdeflateWholeInflateLimit = LibdeflateWholeEntryLimit;

// Whether content of size bytes is deflated whole, given the room its output needs and the
// budget's configured limit (negative: unlimited). Empty content stays with zlib, whose final
// block is two bytes (libdeflate writes an empty stored block, five).
constexpr bool deflateWhole(qint64 size, qint64 outputRoom, qint64 budgetLimit)
{
    return size > 0 && size <= LibdeflateWholeEntryLimit && (budgetLimit < 0 || size + outputRoom <= budgetLimit);
}

// Whether a deflate entry may be inflated whole: its content and its stored bytes both held.
// It is, when the budget has that room at the time; else it streams (the content is the same).
// On the benchmark tree, one core: libdeflate whole 0.27 s, ISA-L streaming 0.26 s, zlib 0.55 s
// (in memory); extractZipFiles 1.01 s with zlib alone, 0.72 s with both.
constexpr bool inflateWhole(qint64 uncompressedSize, qint64 storedSize, qint64 budgetLimit)
{
    return uncompressedSize <= LibdeflateWholeInflateLimit && storedSize <= LibdeflateWholeInflateLimit &&
           (budgetLimit < 0 || uncompressedSize + storedSize <= budgetLimit);
}

} // namespace jovzip
