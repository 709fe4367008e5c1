/*
 * Measures zlib, libdeflate and ISA-L on the files of a tree and prints the results as Markdown
 * tables. codecSurvey runs each codec and level over one file at a time, held in memory, on one
 * thread, and adds times and sizes to Tally objects by size class and to arrays by finer size
 * bins. Once the last file is done it derives the tables from these sums: speeds and ratios, the
 * best codec per zlib level, a size threshold, and the heap held by a codec's state. The helpers
 * work on states that codecSurvey allocates before the loop, which keeps that allocation out of
 * the timings.
 */
#include "BenchCodecs.h"
#include "BenchTree.h"

#include <isa-l.h>
#include <libdeflate.h>
#include <zlib.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// Called right after a codec returns and before any tally is updated, so that the bookkeeping
// stays out of the figure.
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

constexpr size_t Window = 65536; // the pipelines' piece size for streaming codecs

// Entry size classes of the survey.
const char* const ClassNames[] = {"tiny < 4 KiB", "small < 64 KiB", "medium < 2 MiB", "large", "all"};
// Counts the four real classes. Index 4, one past them, is the "all" column, which is why
// ClassNames and the Tally arrays hold five.
constexpr int Classes = 4;
// Upper bounds are exclusive: 4095 is class 0, 4096 is class 1, and exactly 2 MiB is class 3. The
// level choice below relies on class 3 starting at 2 MiB.
int classOf(size_t n) { return n < 4096 ? 0 : n < 65536 ? 1 : n < (2u << 20) ? 2 : 3; }

// Finer bins for the in-memory threshold.
const size_t BinTops[] = {4096, 16384, 65536, 262144, 1u << 20, 2u << 20, 4u << 20, 8u << 20, ~size_t(0)};
// BinTops, BinNames and BinLimits run in parallel and Bins is their length, so a new bin needs a
// change in all four.
const char* const BinNames[] = {"< 4 KiB", "4-16 KiB", "16-64 KiB", "64-256 KiB", "256 KiB-1 MiB",
                                "1-2 MiB", "2-4 MiB", "4-8 MiB", ">= 8 MiB"};
// BinNames labels one bin, while these label a threshold that takes in the bin and all smaller
// ones.
const char* const BinLimits[] = {"4 KiB", "16 KiB", "64 KiB", "256 KiB", "1 MiB", "2 MiB", "4 MiB", "8 MiB", "any size"};
constexpr int Bins = 9;
// Finds the first bin whose exclusive top lies above n: 4096 passes the first top and lands in bin
// 1, 3 MiB lands in bin 6. The last top is the largest size_t, which stops the walk for any real
// file.
int binOf(size_t n)
{
    int b = 0;
    while (n >= BinTops[b])
        ++b;
    return b;
}

// Sums per size class, with the whole tree at index Classes. In and out follow the direction of
// the codec: for an inflate, bytesIn is the packed stream and bytesOut the content. The CRC-32
// tallies hold the content size in both.
struct Tally {
    double seconds[Classes + 1] = {};
    double bytesIn[Classes + 1] = {};
    double bytesOut[Classes + 1] = {};
    void add(int cls, double s, double in, double out)
    {
        // Each sample is added twice: one of class 2 goes to slots 2 and 4, so the total is always
        // up to date.
        for (int c : {cls, Classes}) {
            seconds[c] += s;
            bytesIn[c] += in;
            bytesOut[c] += out;
        }
    }
};

// Raw zlib deflate of a whole buffer in 64 KiB input pieces through a 64 KiB window, as the
// pipelines stream it; the stream is kept when out is given.
size_t zlibDeflate(z_stream& z, const std::string& in, std::string* out)
{
    unsigned char buf[Window];
    // Resetting keeps the level and the memory that deflateInit2 set up, so the timing covers
    // compression without allocation. The caller must have initialized z, and it can serve any
    // number of files in turn.
    deflateReset(&z);
    size_t at = 0, made = 0;
    int rc = Z_OK;
    // The body runs once even for empty input, which then gets Z_FINISH and gives a short valid
    // stream. A finished stream is never 0 bytes long, so a return of 0 is free to mean failure.
    do {
        const size_t n = std::min(Window, in.size() - at);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + at));
        z.avail_in = uInt(n);
        at += n;
        const int flush = at == in.size() ? Z_FINISH : Z_NO_FLUSH;
        // A full window may mean that more output is pending, so deflate is called again with the
        // same flush value until it leaves room.
        do {
            z.next_out = buf;
            z.avail_out = sizeof buf;
            rc = deflate(&z, flush);
            const size_t k = sizeof buf - z.avail_out;
            made += k;
            if (out)
                out->append(reinterpret_cast<const char*>(buf), k);
        } while (z.avail_out == 0);
    } while (at < in.size());
    return rc == Z_STREAM_END ? made : 0;
}

// Returns how many bytes came out, or 0 on an error or a stream that ends too early. The output is
// counted but not kept, since buf is overwritten by each call; codecSurvey holds the count against
// the content's size.
size_t zlibInflate(z_stream& z, const std::string& in)
{
    unsigned char buf[Window];
    inflateReset(&z);
    size_t at = 0, made = 0;
    int rc = Z_OK;
    // The second condition ends the loop on a truncated stream, where Z_STREAM_END never comes.
    while (rc != Z_STREAM_END && at < in.size()) {
        const size_t n = std::min(Window, in.size() - at);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + at));
        z.avail_in = uInt(n);
        at += n;
        do {
            z.next_out = buf;
            z.avail_out = sizeof buf;
            rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return 0;
            made += sizeof buf - z.avail_out;
        } while (z.avail_out == 0 && rc != Z_STREAM_END);
    }
    return rc == Z_STREAM_END ? made : 0;
}

// ISA-L's streaming deflate (levels 0..3), in the same pieces as zlib's: the streaming
// candidate for entries too large to compress whole (and a whole-entry one as well).
size_t isalDeflate(isal_zstream& z, unsigned level, std::vector<uint8_t>& levelBuffer, const std::string& in,
                   unsigned char* buf)
{
    // Initializing puts the stream back to its defaults, so the level and its buffer have to be
    // set again after it, for each file.
    isal_deflate_init(&z);
    z.level = level;
    z.level_buf = levelBuffer.data();
    z.level_buf_size = uint32_t(levelBuffer.size());
    size_t at = 0, made = 0;
    do {
        const size_t n = std::min(Window, in.size() - at);
        z.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in.data() + at));
        z.avail_in = uint32_t(n);
        at += n;
        // Set along with the last piece, and at once for empty input, so that ISA-L closes the
        // stream in the calls that follow.
        z.end_of_stream = at == in.size();
        // Besides a full window, the last piece keeps the loop going until ISA-L reports
        // ZSTATE_END, as the closing bytes may need further calls.
        do {
            z.next_out = buf;
            z.avail_out = Window;
            if (isal_deflate(&z) != COMP_OK)
                return 0;
            made += Window - z.avail_out;
        } while (z.avail_out == 0 || (z.end_of_stream && z.internal_state.state != ZSTATE_END));
    } while (at < in.size());
    return z.internal_state.state == ZSTATE_END ? made : 0;
}

size_t isalInflate(inflate_state& s, const std::string& in, unsigned char* buf)
{
    isal_inflate_init(&s);
    // Selects raw deflate with no header, trailer or checksum. It has to come after
    // isal_inflate_init, which resets the state.
    s.crc_flag = ISAL_DEFLATE;
    size_t at = 0, made = 0;
    while (s.block_state != ISAL_BLOCK_FINISH && at < in.size()) {
        const size_t n = std::min(Window, in.size() - at);
        s.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in.data() + at));
        s.avail_in = uint32_t(n);
        at += n;
        // Goes on while the window came back full or input is left over, and stops as soon as the
        // final block is done, so bytes behind the stream are not read as data.
        do {
            s.next_out = buf;
            s.avail_out = Window;
            if (isal_inflate(&s) != ISAL_DECOMP_OK)
                return 0;
            made += Window - s.avail_out;
        } while ((s.avail_out == 0 || s.avail_in > 0) && s.block_state != ISAL_BLOCK_FINISH);
    }
    return s.block_state == ISAL_BLOCK_FINISH ? made : 0;
}

// Heap bytes an allocation holds, as glibc counts them (mmap'ed chunks included).
size_t heapInUse()
{
    // uordblks leaves out the chunks that malloc maps on their own, and hblkhd counts those, so a
    // large state would be missed without the second term. The sum is for the whole process, so a
    // caller takes the difference around a single allocation.
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Formats table cells. This one divides by 1048576, while rate works in millions of bytes:
// 150000000 bytes in 0.5 s print as 300.
std::string mib(double bytes) { char b[32]; std::snprintf(b, sizeof b, "%.2f", bytes / 1048576.0); return b; }
std::string rate(double bytes, double s) { char b[32]; std::snprintf(b, sizeof b, "%.0f", s > 0 ? bytes / 1e6 / s : 0); return b; }
// A zero divisor prints as 0.000 instead of inf or nan; that happens in the columns of classes
// without files.
std::string ratio(double a, double b) { char t[32]; std::snprintf(t, sizeof t, "%.3f", b > 0 ? a / b : 0); return t; }
std::string ratio4(double a, double b) { char t[32]; std::snprintf(t, sizeof t, "%.4f", b > 0 ? a / b : 0); return t; }

} // namespace

int codecSurvey(const std::string& treeRoot)
{
    const TreeListing tree = listTree(treeRoot);
    if (tree.files == 0) {
        std::fprintf(stderr, "jovzip-bench: no files below %s\n", treeRoot.c_str());
        return 2;
    }

    // State kept from file to file, as a pipeline keeps it per thread.
    z_stream zdef[10] = {};
    // Slot 0 stays unused so that the index is the level; the zeroed structs make zlib use its
    // default allocator.
    for (int level = 1; level <= 9; ++level)
        deflateInit2(&zdef[level], level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    libdeflate_compressor* ldef[13] = {};
    for (int level = 1; level <= 12; ++level)
        ldef[level] = libdeflate_alloc_compressor(level);
    z_stream zinf{};
    inflateInit2(&zinf, -15);
    libdeflate_decompressor* linf = libdeflate_alloc_decompressor();
    std::unique_ptr<inflate_state> isal(new inflate_state);
    std::unique_ptr<unsigned char[]> window(new unsigned char[Window]);

    std::unique_ptr<isal_zstream> isalZ(new isal_zstream);
    // One buffer per level, each of the size ISA-L names for that level. The + 1 keeps the level 0
    // vector non-empty even if its size is zero.
    std::vector<uint8_t> isalLevelBuffers[4] = {std::vector<uint8_t>(ISAL_DEF_LVL0_DEFAULT + 1),
                                                std::vector<uint8_t>(ISAL_DEF_LVL1_DEFAULT),
                                                std::vector<uint8_t>(ISAL_DEF_LVL2_DEFAULT),
                                                std::vector<uint8_t>(ISAL_DEF_LVL3_DEFAULT)};
    Tally isalC[4];
    Tally zlibC[10], libdC[13], zlibI, libdI, isalI, crcZ, crcL, crcI;
    double binZlib6[Bins] = {}, binBytes[Bins] = {}, binLibd[13][Bins] = {};
    int binFiles[Bins] = {};
    // stream holds the zlib level 6 output of the current file for the inflate runs. out and whole
    // are scratch that grows to the largest need and is not cut back, so their own size says
    // nothing about the current file.
    std::string content, stream, out, whole;
    size_t peakWholeInOut = 0;
    int index = 0;
    for (const TreeItem& item : tree.items) {
        if (item.dir)
            continue;
        if (!readWholeFile(tree.root + "/" + item.rel, content)) {
            std::fprintf(stderr, "jovzip-bench: cannot read %s\n", item.rel.c_str());
            return 2;
        }
        // Progress goes to stderr, and only when that is a terminal; the tables go to stdout, so a
        // redirected report holds no control sequences.
        if (isatty(2))
            std::fprintf(stderr, "\r\033[K[%d/%d] %s", ++index, tree.files, item.rel.c_str());
        const int cls = classOf(content.size());
        const int bin = binOf(content.size());
        const double n = double(content.size());
        binBytes[bin] += n;
        ++binFiles[bin];

        // zlibDeflate appends, so the stream of the previous file has to go first. Of the nine
        // levels just level 6 fills it again.
        stream.clear();
        for (int level = 1; level <= 9; ++level) {
            const auto t0 = Clock::now();
            const size_t made = zlibDeflate(zdef[level], content, level == 6 ? &stream : nullptr);
            const double s = since(t0);
            zlibC[level].add(cls, s, n, double(made));
            if (level == 6)
                binZlib6[bin] += s;
        }
        // The worst-case output size, with the buffer grown before the clock starts so that no
        // allocation is timed.
        const size_t bound = libdeflate_deflate_compress_bound(ldef[6], content.size());
        if (out.size() < bound)
            out.resize(bound);
        // Keeps the largest need of input and output together over the tree; the threshold table
        // shows it in the row without a size limit.
        peakWholeInOut = std::max(peakWholeInOut, content.size() + bound);
        for (int level = 1; level <= 12; ++level) {
            const auto t0 = Clock::now();
            const size_t made = libdeflate_deflate_compress(ldef[level], content.data(), content.size(), &out[0], bound);
            const double s = since(t0);
            libdC[level].add(cls, s, n, double(made));
            binLibd[level][bin] += s;
        }

        for (unsigned level = 0; level <= 3; ++level) {
            const auto t0 = Clock::now();
            const size_t made = isalDeflate(*isalZ, level, isalLevelBuffers[level], content, window.get());
            isalC[level].add(cls, since(t0), n, double(made));
        }

        // Inflate the zlib level-6 stream three ways; each must give the content back.
        {
            // The tally gets the packed size as input and the content as output. In all three
            // inflate runs a mismatch is reported on stderr and the survey carries on.
            const auto t0 = Clock::now();
            const size_t made = zlibInflate(zinf, stream);
            zlibI.add(cls, since(t0), double(stream.size()), double(made));
            if (made != content.size())
                std::fprintf(stderr, "\nzlib inflate gave %zu bytes for %s\n", made, item.rel.c_str());
        }
        {
            if (whole.size() < content.size())
                whole.resize(content.size());
            size_t made = 0;
            const auto t0 = Clock::now();
            const int rc = libdeflate_deflate_decompress(linf, stream.data(), stream.size(), &whole[0], content.size(), &made);
            libdI.add(cls, since(t0), double(stream.size()), double(made));
            // The order of the tests matters: memcmp runs only once made is known to equal the
            // content's size, so it stays within both buffers.
            if (rc != LIBDEFLATE_SUCCESS || made != content.size() || std::memcmp(whole.data(), content.data(), made) != 0)
                std::fprintf(stderr, "\nlibdeflate inflate gave other bytes for %s\n", item.rel.c_str());
        }
        {
            const auto t0 = Clock::now();
            const size_t made = isalInflate(*isal, stream, window.get());
            isalI.add(cls, since(t0), double(stream.size()), double(made));
            if (made != content.size())
                std::fprintf(stderr, "\nISA-L inflate gave %zu bytes for %s\n", made, item.rel.c_str());
        }

        // CRC-32 in the pipelines' 64 KiB pieces.
        uint32_t a = 0, b = 0, c = 0;
        // Each library starts from 0 and takes its previous result as the seed of the next piece,
        // so the pieces add up to the CRC-32 of the whole file. An empty file leaves all three at
        // 0. They compute the same checksum, so any difference is an error.
        auto t0 = Clock::now();
        for (size_t at = 0; at < content.size(); at += Window)
            a = uint32_t(crc32(a, reinterpret_cast<const Bytef*>(content.data() + at), uInt(std::min(Window, content.size() - at))));
        crcZ.add(cls, since(t0), n, n);
        t0 = Clock::now();
        for (size_t at = 0; at < content.size(); at += Window)
            b = libdeflate_crc32(b, content.data() + at, std::min(Window, content.size() - at));
        crcL.add(cls, since(t0), n, n);
        t0 = Clock::now();
        for (size_t at = 0; at < content.size(); at += Window)
            c = crc32_gzip_refl(c, reinterpret_cast<const unsigned char*>(content.data() + at), std::min(Window, content.size() - at));
        crcI.add(cls, since(t0), n, n);
        if (a != b || a != c)
            std::fprintf(stderr, "\nCRC-32s differ for %s\n", item.rel.c_str());
    }
    if (isatty(2))
        std::fprintf(stderr, "\r\033[K");

    std::printf("Codec survey: %s, %.1f MB in %d files; one thread; time of the codec calls only, every file "
                "in memory.\n\n", tree.root.c_str(), double(tree.totalBytes) / 1e6, tree.files);
    std::printf("Files and bytes per class:");
    // Any compressor's bytesIn would serve here, as each is given the same files.
    for (int k = 0; k < Classes; ++k)
        std::printf(" %s: %.1f MB;", ClassNames[k], zlibC[6].bytesIn[k] / 1e6);
    std::printf("\n\n");

    // Compression: MB/s of input and size over zlib level 6's, per class.
    std::printf("### Compression (raw deflate): MB/s, size / zlib level 6's\n\n| codec |");
    for (int k = 0; k <= Classes; ++k)
        std::printf(" %s |", ClassNames[k]);
    std::printf("\n|---|");
    for (int k = 0; k <= Classes; ++k)
        std::printf("---:|");
    std::printf("\n");
    // Sizes are set against zlib level 6 in the same class, so the "zlib 6" row reads 1.000
    // wherever a class has files.
    const auto row = [&](const std::string& name, const Tally& t) {
        std::printf("| %s |", name.c_str());
        for (int k = 0; k <= Classes; ++k)
            std::printf(" %s, %s |", rate(t.bytesIn[k], t.seconds[k]).c_str(),
                        ratio(t.bytesOut[k], zlibC[6].bytesOut[k]).c_str());
        std::printf("\n");
    };
    for (int level = 1; level <= 9; ++level)
        row("zlib " + std::to_string(level), zlibC[level]);
    for (int level = 1; level <= 12; ++level)
        row("libdeflate " + std::to_string(level), libdC[level]);
    for (int level = 0; level <= 3; ++level)
        row("ISA-L deflate " + std::to_string(level) + " (streaming)", isalC[level]);

    // The level choice: for each zlib level, per path (entries compressed whole, up to 2 MiB;
    // entries streamed, above), the fastest candidate whose output is not larger than zlib's at
    // that level on the same entries. Whole entries may take libdeflate, ISA-L or zlib; streamed
    // ones ISA-L or zlib (libdeflate needs the entry whole).
    struct Candidate {
        // tally points at one of the Tally objects above, which outlive the list. streams says
        // that the codec takes its input in pieces and so may be chosen for entries above 2 MiB.
        std::string name;
        const Tally* tally;
        bool streams;
    };
    std::vector<Candidate> candidates;
    // The order settles ties: the search below replaces its best only on a strictly shorter time,
    // so at equal times libdeflate comes before ISA-L and ISA-L before zlib.
    for (int level = 1; level <= 12; ++level)
        candidates.push_back({"libdeflate " + std::to_string(level), &libdC[level], false});
    for (int level = 0; level <= 3; ++level)
        candidates.push_back({"ISA-L " + std::to_string(level), &isalC[level], true});
    for (int level = 1; level <= 9; ++level)
        candidates.push_back({"zlib " + std::to_string(level), &zlibC[level], true});
    // Turns per-class sums into per-path sums: classes 0 to 2 for entries compressed whole, class
    // 3 alone for streamed ones. It depends on the last class border being the 2 MiB limit between
    // the paths.
    const auto sum = [](const double* values, bool whole) {
        return whole ? values[0] + values[1] + values[2] : values[3];
    };
    for (int path = 0; path < 2; ++path) {
        const bool whole = path == 0;
        std::printf("\n### Level choice, %s: the fastest not larger than zlib's size at the level\n\n",
                    whole ? "entries up to 2 MiB (compressed whole)" : "entries above 2 MiB (streamed)");
        // Skips a path without input bytes, where the ratios would have nothing to compare. A path
        // that holds just empty files counts as having none.
        if (sum(zlibC[6].bytesIn, whole) <= 0) {
            std::printf("(no such entries)\n");
            continue;
        }
        std::printf("| zlib level | zlib MB/s | zlib size / zlib 6's | choice | its MB/s | size / zlib's | time / zlib's "
                    "| smallest: libdeflate 12 size / zlib's |\n|---:|---:|---:|---|---:|---:|---:|---:|\n");
        for (int z = 1; z <= 9; ++z) {
            const double zSize = sum(zlibC[z].bytesOut, whole), zTime = sum(zlibC[z].seconds, whole);
            const double in = sum(zlibC[z].bytesIn, whole);
            const Candidate* best = nullptr;
            for (const Candidate& c : candidates) {
                if (!whole && !c.streams)
                    continue;
                // If zlib makes 90 MB in 4 s, a candidate with 91 MB in 1 s is out, and one with
                // 89 MB in 2 s beats zlib. The level z itself is a candidate on both paths and its
                // size equals zSize, so best is never null after the loop; at worst the choice is
                // zlib, with a size ratio of 1.0000.
                if (sum(c.tally->bytesOut, whole) > zSize)
                    continue;
                if (!best || sum(c.tally->seconds, whole) < sum(best->tally->seconds, whole))
                    best = &c;
            }
            const double bSize = sum(best->tally->bytesOut, whole), bTime = sum(best->tally->seconds, whole);
            std::printf("| %d | %s | %s | %s | %s | %s | %s | %s |\n", z, rate(in, zTime).c_str(),
                        ratio4(zSize, sum(zlibC[6].bytesOut, whole)).c_str(), best->name.c_str(), rate(in, bTime).c_str(),
                        ratio4(bSize, zSize).c_str(), ratio(bTime, zTime).c_str(),
                        ratio4(sum(libdC[12].bytesOut, whole), zSize).c_str());
        }
        std::printf("\n| candidate | MB/s | size / zlib 6's |\n|---|---:|---:|\n");
        // Lists the candidates allowed on this path, including those that no zlib level picked.
        for (const Candidate& c : candidates) {
            if (!whole && !c.streams)
                continue;
            std::printf("| %s | %s | %s |\n", c.name.c_str(),
                        rate(sum(c.tally->bytesIn, whole), sum(c.tally->seconds, whole)).c_str(),
                        ratio4(sum(c.tally->bytesOut, whole), sum(zlibC[6].bytesOut, whole)).c_str());
        }
    }

    // The level mapping: for each zlib level, the fastest libdeflate level whose total size is
    // at most 1 % above zlib's.
    std::printf("\n### Level mapping: the fastest libdeflate level within +1 %% of zlib's size (whole tree)\n\n");
    std::printf("| zlib level | zlib MB/s | zlib MB | libdeflate level | its MB/s | size / zlib's | time / zlib's | "
                "worst class size / zlib's |\n|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (int z = 1; z <= 9; ++z) {
        int best = -1;
        for (int level = 1; level <= 12; ++level) {
            // The limit applies to the whole tree: where zlib makes 100 MB, a level with 101.5 MB
            // is out, while one with 100.8 MB stays in and may win on time.
            if (libdC[level].bytesOut[Classes] > 1.01 * zlibC[z].bytesOut[Classes])
                continue;
            if (best < 0 || libdC[level].seconds[Classes] < libdC[best].seconds[Classes])
                best = level;
        }
        // Unlike in the level choice above, zlib is not among the candidates, so a level may end
        // up without a match.
        if (best < 0) {
            std::printf("| %d | %s | %.2f | none | | | | |\n", z, rate(zlibC[z].bytesIn[Classes], zlibC[z].seconds[Classes]).c_str(),
                        zlibC[z].bytesOut[Classes] / 1e6);
            continue;
        }
        // The total can hide a class that grows by more than 1 %, so the largest ratio over the
        // four classes is shown as well. Classes without output are skipped to avoid a division by
        // zero.
        double worst = 0;
        for (int k = 0; k < Classes; ++k)
            if (zlibC[z].bytesOut[k] > 0)
                worst = std::max(worst, libdC[best].bytesOut[k] / zlibC[z].bytesOut[k]);
        std::printf("| %d | %s | %.2f | %d | %s | %s | %s | %.3f |\n", z,
                    rate(zlibC[z].bytesIn[Classes], zlibC[z].seconds[Classes]).c_str(), zlibC[z].bytesOut[Classes] / 1e6,
                    best, rate(libdC[best].bytesIn[Classes], libdC[best].seconds[Classes]).c_str(),
                    ratio(libdC[best].bytesOut[Classes], zlibC[z].bytesOut[Classes]).c_str(),
                    ratio(libdC[best].seconds[Classes], zlibC[z].seconds[Classes]).c_str(), worst);
    }

    // Inflate and CRC-32: MB/s of content.
    std::printf("\n### Inflate of zlib level-6 streams and CRC-32: MB/s of content\n\n| codec |");
    for (int k = 0; k <= Classes; ++k)
        std::printf(" %s |", ClassNames[k]);
    std::printf("\n|---|");
    for (int k = 0; k <= Classes; ++k)
        std::printf("---:|");
    std::printf("\n");
    // Divides bytesOut by the time, so that inflate speeds are in content bytes and stand beside
    // the CRC-32 rows on the same scale.
    const auto speed = [&](const char* name, const Tally& t) {
        std::printf("| %s |", name);
        for (int k = 0; k <= Classes; ++k)
            std::printf(" %s |", rate(t.bytesOut[k], t.seconds[k]).c_str());
        std::printf("\n");
    };
    speed("zlib inflate, 64 KiB pieces", zlibI);
    speed("libdeflate inflate, whole entry", libdI);
    speed("ISA-L inflate, 64 KiB pieces", isalI);
    speed("zlib crc32", crcZ);
    speed("libdeflate crc32", crcL);
    speed("ISA-L crc32_gzip_refl", crcI);

    // The in-memory threshold: libdeflate's gain by entry size at the levels that stand in for
    // zlib's 6, and what a threshold buys on the whole tree.
    std::printf("\n### libdeflate whole-entry compression against zlib level 6, by entry size\n\n"
                "| entry size | files | MB | zlib 6 s | libdeflate 6 time / zlib's | libdeflate 7 | libdeflate 8 |\n"
                "|---|---:|---:|---:|---:|---:|---:|\n");
    // Times are compared within one bin, on the same files; a ratio below 1 means that libdeflate
    // was faster there.
    for (int b = 0; b < Bins; ++b) {
        if (!binFiles[b])
            continue;
        std::printf("| %s | %d | %.1f | %.3f | %s | %s | %s |\n", BinNames[b], binFiles[b], binBytes[b] / 1e6, binZlib6[b],
                    ratio(binLibd[6][b], binZlib6[b]).c_str(), ratio(binLibd[7][b], binZlib6[b]).c_str(),
                    ratio(binLibd[8][b], binZlib6[b]).c_str());
    }
    std::printf("\n| threshold: libdeflate for entries below | tree time / all-zlib 6 (libdeflate 6) | (libdeflate 7) | "
                "whole-entry buffers per thread (input + bound) |\n|---|---:|---:|---:|\n");
    double allZlib = 0;
    for (int b = 0; b < Bins; ++b)
        allZlib += binZlib6[b];
    // Each row works out the tree's time if bins 0 to top went to libdeflate and the rest to zlib
    // level 6. With three bins at 1, 2 and 7 s for zlib and 0.5, 1 and 2 s for libdeflate, top = 1
    // gives 0.5 + 1 + 7 = 8.5 s of 10 s, printed as 0.850.
    for (int top = 0; top < Bins; ++top) {
        double t6 = 0, t7 = 0;
        for (int b = 0; b < Bins; ++b) {
            t6 += b <= top ? binLibd[6][b] : binZlib6[b];
            t7 += b <= top ? binLibd[7][b] : binZlib6[b];
        }
        // Estimates input plus output bound as twice the limit and 1 KiB: for 2 MiB that is
        // 4195328 bytes, printed as 4.00 MiB. The last bin has no real top, so its row takes the
        // largest pair met in this tree.
        const double buffers = top + 1 < Bins ? 2.0 * double(BinTops[top]) + 1024 : double(peakWholeInOut);
        std::printf("| %s | %s | %s | %s MiB |\n", BinLimits[top],
                    ratio(t6, allZlib).c_str(), ratio(t7, allZlib).c_str(), mib(buffers).c_str());
    }

    // Working memory of each codec's state, as the heap counts it.
    std::printf("\n### State per thread (heap bytes held)\n\n| state | KiB |\n|---|---:|\n");
    // Nothing else may allocate between the two readings, so the state is freed and the row
    // printed after the second one. The compressor goes before the next level is measured.
    for (int level : {1, 6, 9, 12}) {
        const size_t before = heapInUse();
        libdeflate_compressor* c = libdeflate_alloc_compressor(level);
        const size_t after = heapInUse();
        libdeflate_free_compressor(c);
        std::printf("| libdeflate compressor, level %d | %.0f |\n", level, double(after - before) / 1024);
    }
    {
        const size_t before = heapInUse();
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        const size_t after = heapInUse();
        libdeflate_free_decompressor(d);
        std::printf("| libdeflate decompressor | %.0f |\n", double(after - before) / 1024);
    }
    // The caller provides this state as one struct, so sizeof gives its size without a heap
    // reading.
    std::printf("| ISA-L inflate_state (+ 64 KiB window) | %.0f |\n", double(sizeof(inflate_state) + Window) / 1024);
    {
        const size_t before = heapInUse();
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        const size_t after = heapInUse();
        deflateEnd(&z);
        std::printf("| zlib deflate state, level 6 (+ 64 KiB window) | %.0f |\n", double(after - before + Window) / 1024);
    }

    // Starts at 1 like the setup, since slot 0 of both arrays was never initialized.
    for (int level = 1; level <= 9; ++level)
        deflateEnd(&zdef[level]);
    for (int level = 1; level <= 12; ++level)
        libdeflate_free_compressor(ldef[level]);
    inflateEnd(&zinf);
    libdeflate_free_decompressor(linf);
    return 0;
}

} // namespace bench
