#pragma once
// Which deflate library serves an entry, and at which of its levels: the measured choices behind
// the pipelines' use of libdeflate, ISA-L and zlib (jovzip-bench --codec-survey re-measures them).
#include <QtCore/qglobal.h>
#include <zlib.h>

namespace jovzip {

// The library's compression levels, 1 (fastest) to 9 (smallest); 6 is the default, zlib's.
constexpr int FastestLevel = 1;
constexpr int DefaultLevel = 6;
constexpr int MaximumLevel = 9;

// What compresses an entry compressed whole (up to LibdeflateWholeEntryLimit) at each level:
// the fastest of libdeflate's levels 1-12, ISA-L's 0-3 and zlib's own whose output is not larger
// than zlib's at that level on both corpora below, with two exceptions. Level 6 keeps
// libdeflate 6, which is 1.0001 and 1.0008 x zlib 6's size there, rather than libdeflate 7
// (0.991 and 0.996 x, but 1.43 and 1.28 x slower): archives at the default level keep the bytes
// they had. Level 9 is the smallest the libraries make, libdeflate 12: 0.952 and 0.966 x zlib
// 9's size, 0.5 and 0.17 x its speed. Streamed entries (larger, or beyond the budget) go through
// zlib at the level itself: ISA-L's output there is larger than zlib 1's on the benchmark tree
// (1.021 x; 0.98 x on the headers).
// Sizes over zlib 6's and MB/s on one core, of the entries up to 2 MiB: the benchmark tree (200 MB
// in 5,487 files, 124 MB of it in such entries) and /usr/include (144 MB in 11,246 files, 137 MB),
// libdeflate 1.14, ISA-L 2.30, zlib 1.2.13 (jovzip-bench --codec-survey):
//   level                   1      2      3      4      5      6      7      8      9
//   stand-in            ISA-L 3   ld 2   ld 2   ld 4   ld 5   ld 6   ld 7   ld 8  ld 12
//   tree     zlib size    1.145  1.109  1.069  1.045  1.016  1.000  0.997  0.993  0.992
//            its size     1.140  1.053  1.053  1.026  1.012  1.000  0.991  0.988  0.944
//            zlib MB/s      115    107     76     80     56     35     28     18     15
//            its MB/s       402    175    175    133    108     83     58     34      8
//   headers  zlib size    1.179  1.134  1.107  1.045  1.012  1.000  0.996  0.994  0.994
//            its size     1.123  1.071  1.071  1.029  1.012  1.001  0.996  0.991  0.960
//            zlib MB/s      161    159    148    124    103     84     73     52     48
//            its MB/s       348    231    231    213    174    152    119     72      8
enum class WholeLibrary { Libdeflate, Isal };
struct WholeDeflate {
    WholeLibrary library;
    int level; // the library's own
};
constexpr WholeDeflate WholeDeflateForLevel[10] = {
    {WholeLibrary::Libdeflate, 0}, // unused: level 0 is no level
    {WholeLibrary::Isal, 3},       {WholeLibrary::Libdeflate, 2}, {WholeLibrary::Libdeflate, 2},
    {WholeLibrary::Libdeflate, 4}, {WholeLibrary::Libdeflate, 5}, {WholeLibrary::Libdeflate, 6},
    {WholeLibrary::Libdeflate, 7}, {WholeLibrary::Libdeflate, 8}, {WholeLibrary::Libdeflate, 12},
};

// A level clamped to 1..9; Z_DEFAULT_COMPRESSION and other values below 1 are the default.
constexpr int clampedLevel(int level)
{
    return level < FastestLevel ? DefaultLevel : level > MaximumLevel ? MaximumLevel : level;
}
constexpr WholeDeflate wholeDeflateFor(int level) { return WholeDeflateForLevel[clampedLevel(level)]; }
// zlib's level for a streamed entry: the level itself.
constexpr int zlibLevelFor(int level) { return clampedLevel(level); }

// The level of an archive level (JOVZipCompressionLevel: zclFast 1, zclNormal 2, zclMaximum
// 3), and back: Info-ZIP's deflate flag bits say "fast" for level 1 and "maximum" for 9 only.
constexpr int levelForArchiveLevel(int archiveLevel)
{
    switch (archiveLevel) {
    case 1: // zclFast
        return FastestLevel;
    case 3: // zclMaximum
        return MaximumLevel;
    case 2: // zclNormal
    default:
        return DefaultLevel;
    }
}
constexpr int archiveLevelForLevel(int level)
{
    return level == FastestLevel ? 1 : level == MaximumLevel ? 3 : 2;
}
// General-purpose flag bits 1 and 2 of a deflate entry made at level (APPNOTE 4.4.4): 4 "fast"
// for level 1, 2 "maximum" for level 9, 0 "normal" otherwise, as Info-ZIP's zip sets them.
constexpr unsigned deflateFlagsForLevel(int level)
{
    return level == FastestLevel ? 4u : level == MaximumLevel ? 2u : 0u;
}

// The largest entry compressed whole in memory, by libdeflate or ISA-L (input plus output, about
// twice this, per worker); larger entries stream through zlib. An entry takes this path only when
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
// budget's configured limit (negative: unlimited). Empty content (stored, unless storing what
// does not shrink is off) stays with zlib, whose final block is two bytes (libdeflate writes an
// empty stored block, five).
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
