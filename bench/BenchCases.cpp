/*
 * Runs one benchmark job, chosen by name from a table, and writes its seconds, archive size and
 * any failure text to a result file. Apart from noop, the jobs either call zlib, libdeflate or
 * ISA-L directly on files held in memory, as a limit to measure against, or drive the jovzip
 * library on an archive. Each job hands back an Outcome, with its time gathered by a Stopwatch
 * that is stopped around reading and checking. runChildCase looks the job up, turns exceptions
 * into a failure text and writes the file. The extract and memory jobs need an archive that is
 * already at args.archive.
 */
#include "BenchCases.h"
#include "BenchTree.h"

#include <jovzip/jovzip.h>

#include <isa-l.h>
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

namespace bench {

namespace {

// Accumulates the time of the job only: the checks and the reading of inputs run paused.
class Stopwatch {
public:
    // start() overwrites t0 and stop() adds the span since it, so the calls must come in pairs: a
    // second stop() without a start() would count the same span again. Spans of 2 s and 3 s give 5
    // s in total.
    void start() { t0 = Clock::now(); }
    void stop() { total += std::chrono::duration<double>(Clock::now() - t0).count(); }
    double seconds() const { return total; }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point t0;
    double total = 0;
};

// Empty failed and wrong mean success; archiveBytes stays -1 in a job that measures no archive,
// such as jov-extract.
struct Outcome {
    double seconds = 0;
    long long archiveBytes = -1;
    std::string failed; // the job did not do its work
    std::string wrong;  // it did, with a wrong result
};

// Both conversions go through UTF-8, so UTF-8 file names outside ASCII survive the trip to the
// library and back.
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

constexpr size_t Chunk = 64 * 1024;

// Raw deflate (no zlib header) at level 6 in 64 KiB steps, as a zip entry holds it.
bool deflateRaw(const std::string& in, std::string* out, uint64_t& outBytes, uLong& crc)
{
    // The zeroed struct makes zlib use its default allocator. The state is made anew in each call,
    // so a caller that times this function also times the setup and the release.
    z_stream z{};
    // Window bits of -15 ask for raw deflate, which carries no checksum, hence the CRC-32 kept
    // beside it.
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    unsigned char buf[Chunk];
    crc = crc32(0L, Z_NULL, 0);
    size_t at = 0;
    int rc = Z_OK;
    // A do loop, so that empty input still gets one pass with Z_FINISH and yields a valid empty
    // stream. 150000 bytes go in as 65536, 65536 and 18928, the last with Z_FINISH; with 131072
    // bytes the second piece already carries it.
    do {
        const size_t n = std::min(Chunk, in.size() - at);
        const auto* p = reinterpret_cast<const Bytef*>(in.data() + at);
        crc = crc32(crc, p, uInt(n));
        z.next_in = const_cast<Bytef*>(p);
        z.avail_in = uInt(n);
        at += n;
        const int flush = at == in.size() ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = buf;
            z.avail_out = sizeof buf;
            rc = deflate(&z, flush);
            // Z_BUF_ERROR is let through: after output that filled buf exactly, the next call may
            // find nothing to do, and it then leaves avail_out nonzero, which ends the loop.
            if (rc == Z_STREAM_ERROR) {
                deflateEnd(&z);
                return false;
            }
            const size_t made = sizeof buf - z.avail_out;
            // Added to, not set: the callers pass one running total for the whole tree.
            outBytes += made;
            if (out)
                out->append(reinterpret_cast<const char*>(buf), made);
        } while (z.avail_out == 0);
    } while (at < in.size());
    deflateEnd(&z);
    return rc == Z_STREAM_END;
}

// Inflates a raw stream piece by piece, counting and checksumming the output without keeping it,
// so that the caller can hold size and CRC-32 against the original. Returns false on damaged data
// and on input that runs out before the final block ends; bytes after that block are ignored.
bool inflateRaw(const std::string& in, uint64_t& outBytes, uLong& crc)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    unsigned char buf[Chunk];
    crc = crc32(0L, Z_NULL, 0);
    size_t at = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        const size_t n = std::min(Chunk, in.size() - at);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + at));
        z.avail_in = uInt(n);
        at += n;
        do {
            z.next_out = buf;
            z.avail_out = sizeof buf;
            rc = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR: no progress without more input, which the outer loop gives.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                inflateEnd(&z);
                return false;
            }
            const size_t made = sizeof buf - z.avail_out;
            crc = crc32(crc, buf, uInt(made));
            outBytes += made;
        } while (z.avail_out == 0 && rc != Z_STREAM_END);
        // Without this test a truncated stream would loop forever: at stays at in.size(), n is 0
        // and inflate keeps answering Z_BUF_ERROR.
        if (rc != Z_STREAM_END && at == in.size()) {
            inflateEnd(&z);
            return false;
        }
    }
    inflateEnd(&z);
    return true;
}

// With inflating false, times deflate plus CRC-32 of each file and drops the output; with it true,
// makes each stream off the clock and times the inflate plus CRC-32. archiveBytes is the sum of
// the stream sizes in both modes. An error returns at once, with seconds still 0 and archiveBytes
// -1.
Outcome zlibLimit(const CaseArgs& a, bool inflating)
{
    Outcome o;
    const TreeListing tree = listTree(a.tree);
    Stopwatch w;
    uint64_t packed = 0;
    std::string content, stream;
    for (const TreeItem& item : tree.items) {
        if (item.dir)
            continue;
        if (!readWholeFile(tree.root + "/" + item.rel, content)) {
            o.failed = "cannot read " + item.rel;
            return o;
        }
        uLong crcIn = 0;
        if (!inflating) {
            w.start();
            const bool ok = deflateRaw(content, nullptr, packed, crcIn);
            w.stop();
            if (!ok) {
                o.failed = "deflate failed on " + item.rel;
                return o;
            }
            continue;
        }
        stream.clear();
        if (!deflateRaw(content, &stream, packed, crcIn)) {
            o.failed = "deflate failed on " + item.rel;
            return o;
        }
        content = std::string(); // only the stream is in memory while inflating
        uint64_t made = 0;
        uLong crcOut = 0;
        w.start();
        const bool ok = inflateRaw(stream, made, crcOut);
        w.stop();
        if (!ok || made != item.size || crcOut != crcIn) {
            o.wrong = "inflate gave other bytes for " + item.rel;
            return o;
        }
    }
    o.seconds = w.seconds();
    o.archiveBytes = (long long)packed;
    return o;
}

// The library's choices for the faster deflate libraries, as src/codec/DeflateChoice.h has them
// (the benchmark sees only the public interface): the libdeflate level that stands in for
// zlib's level 6, and the largest entry compressed whole.
constexpr int LibdeflateLevelForZlib6 = 6;
constexpr size_t LibdeflateWholeEntryLimit = size_t(2) << 20;

enum class FastLimit { LibdeflateDeflate, HybridDeflate, LibdeflateInflate, IsalInflate };

// Each file is read into memory first; only the codec calls and the CRC-32 are timed. The
// inflate limits read the zlib level-6 streams that the zlib inflate limit reads.
Outcome fastLimit(const CaseArgs& a, FastLimit kind)
{
    // Failures below break out of the loop rather than return, so that the compressor and
    // decompressor are still freed; seconds and archiveBytes then hold what was gathered up to
    // that point.
    Outcome o;
    const TreeListing tree = listTree(a.tree);
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(LibdeflateLevelForZlib6);
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    std::unique_ptr<inflate_state> isal(new inflate_state);
    std::vector<unsigned char> window(Chunk);
    Stopwatch w;
    uint64_t packed = 0;
    std::string content, stream, out;
    for (const TreeItem& item : tree.items) {
        if (item.dir)
            continue;
        if (!readWholeFile(tree.root + "/" + item.rel, content)) {
            o.failed = "cannot read " + item.rel;
            break;
        }
        if (kind == FastLimit::LibdeflateDeflate ||
            (kind == FastLimit::HybridDeflate && content.size() <= LibdeflateWholeEntryLimit)) {
            // bound is the worst-case output size, so one call is enough. out grows but is never
            // cut back, so made, not out.size(), tells how many bytes are valid.
            const size_t bound = libdeflate_deflate_compress_bound(compressor, content.size());
            if (out.size() < bound)
                out.resize(bound); // kept from entry to entry, as a pipeline's scratch would be
            w.start();
            // The CRC-32 is timed although its value is dropped: deflateRaw also checksums its
            // input within the timed span, and the figures would not compare otherwise.
            const uint32_t crc = libdeflate_crc32(0, content.data(), content.size());
            const size_t made = libdeflate_deflate_compress(compressor, content.data(), content.size(), &out[0], bound);
            w.stop();
            (void)crc;
            if (made == 0) {
                o.failed = "libdeflate failed on " + item.rel;
                break;
            }
            packed += made;
            continue;
        }
        uLong crcIn = 0;
        // In hybrid mode just the entries above the limit get here: 2097152 bytes go whole to
        // libdeflate, 2097153 stream through zlib.
        if (kind == FastLimit::HybridDeflate) {
            w.start();
            const bool ok = deflateRaw(content, nullptr, packed, crcIn);
            w.stop();
            if (!ok) {
                o.failed = "deflate failed on " + item.rel;
                break;
            }
            continue;
        }
        stream.clear();
        if (!deflateRaw(content, &stream, packed, crcIn)) {
            o.failed = "deflate failed on " + item.rel;
            break;
        }
        uint32_t crcOut = 0;
        size_t made = 0;
        if (kind == FastLimit::LibdeflateInflate) {
            if (out.size() < content.size())
                out.resize(content.size());
            content = std::string(); // the stream and the output buffer are in memory
            w.start();
            // libdeflate writes the whole output in one call and is given the listed file size as
            // its room. out may be longer from an earlier entry, so the CRC-32 covers made bytes
            // and no more.
            const int rc = libdeflate_deflate_decompress(decompressor, stream.data(), stream.size(), &out[0],
                                                         item.size, &made);
            crcOut = libdeflate_crc32(0, out.data(), made);
            w.stop();
            if (rc != LIBDEFLATE_SUCCESS)
                made = 0;
        } else {
            content = std::string(); // only the stream is in memory while inflating
            w.start();
            isal_inflate_init(isal.get());
            isal->crc_flag = ISAL_DEFLATE;
            for (size_t at = 0; isal->block_state != ISAL_BLOCK_FINISH && at < stream.size();) {
                const size_t n = std::min(Chunk, stream.size() - at);
                isal->next_in = reinterpret_cast<uint8_t*>(&stream[at]);
                isal->avail_in = uint32_t(n);
                at += n;
                // A window that came back full may mean more output is waiting, and input left
                // over means more work; either sends the loop round again until the final block is
                // done.
                do {
                    isal->next_out = window.data();
                    isal->avail_out = uint32_t(window.size());
                    if (isal_inflate(isal.get()) != ISAL_DECOMP_OK) {
                        // break leaves just the inner loop; moving at to the end stops the outer
                        // one as well, and the block_state test below follows.
                        at = stream.size();
                        break;
                    }
                    const size_t k = window.size() - isal->avail_out;
                    crcOut = crc32_gzip_refl(crcOut, window.data(), k);
                    made += k;
                } while ((isal->avail_out == 0 || isal->avail_in > 0) && isal->block_state != ISAL_BLOCK_FINISH);
            }
            w.stop();
            if (isal->block_state != ISAL_BLOCK_FINISH)
                made = 0;
        }
        if (made != item.size || crcOut != crcIn) {
            o.wrong = "inflate gave other bytes for " + item.rel;
            break;
        }
    }
    libdeflate_free_compressor(compressor);
    libdeflate_free_decompressor(decompressor);
    o.seconds = w.seconds();
    o.archiveBytes = (long long)packed;
    return o;
}

// Returns -1 when the file cannot be opened, the same value as Outcome's default.
long long fileSize(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return -1;
    std::fseek(f, 0, SEEK_END);
    const long long n = std::ftell(f);
    std::fclose(f);
    return n;
}

// The return value must count files and directories together: 10 files and 3 directories make 13.
// On a mismatch the time and size are still recorded beside the failure text.
Outcome jovCompress(const CaseArgs& a)
{
    Outcome o;
    const TreeListing tree = listTree(a.tree);
    Stopwatch w;
    w.start();
    const int n = compressZipFiles(q(a.archive), q(a.tree), QString());
    w.stop();
    if (n != tree.files + tree.dirs)
        o.failed = "compressZipFiles returned " + std::to_string(n) + ", expected " +
                   std::to_string(tree.files + tree.dirs);
    o.seconds = w.seconds();
    o.archiveBytes = fileSize(a.archive);
    return o;
}

Outcome jovExtract(const CaseArgs& a)
{
    Outcome o;
    Stopwatch w;
    w.start();
    const int n = extractZipFiles(q(a.archive), q(a.out), QString());
    w.stop();
    if (n <= 0)
        o.failed = "extractZipFiles returned " + std::to_string(n);
    o.seconds = w.seconds();
    return o;
}

// Creating, adding and saving all count as the job. An exception passes through here and becomes
// the failed text in runChildCase.
Outcome jovPasswordCompress(const CaseArgs& a, JOVZipEncryption encryption = zeTraditional)
{
    Outcome o;
    Stopwatch w;
    w.start();
    JOVZipFile archive = createZipFileSPtr(q(a.password));
    archive.setEncryption(encryption);
    archive.addFiles(q(a.tree), QString(), true, QString(), 0);
    archive.saveToFile(q(a.archive));
    w.stop();
    o.seconds = w.seconds();
    o.archiveBytes = fileSize(a.archive);
    return o;
}

Outcome jovPasswordExtract(const CaseArgs& a)
{
    Outcome o;
    Stopwatch w;
    w.start();
    JOVZipFile archive = loadZipFileSPtr(q(a.archive), q(a.password));
    archive.extractFiles(q(a.out), QString());
    w.stop();
    o.seconds = w.seconds();
    return o;
}

// Every entry to memory, one at a time, each compared with its source file with the clock
// stopped.
Outcome jovToMemory(const CaseArgs& a)
{
    Outcome o;
    const TreeListing tree = listTree(a.tree);
    // Starts with the files of the tree and loses one name per entry read. A name not found in it
    // is an extra entry or a second copy; a name left at the end is missing from the archive.
    // Directories are left out on both sides.
    std::set<std::string> expected;
    for (const TreeItem& item : tree.items)
        if (!item.dir)
            expected.insert(item.rel);
    Stopwatch w;
    w.start();
    JOVZipFile archive = loadZipFileSPtr(q(a.archive), q(a.password));
    const int n = archive.count();
    // The clock runs at the top of each pass: the directory branch leaves it running, and the
    // compare stops it and starts it again at the end. The stop after the loop relies on this.
    for (int i = 0; i < n; ++i) {
        JOVZipFileEntry entry = archive.items(i);
        if ((entry.attriButes() & 0x10) || entry.name().endsWith(QLatin1Char('/')))
            continue; // a directory (its attributes may carry a Unix mode besides 0x10)
        const QString name = entry.name();
        QByteArray content;
        archive.extractToString(name, &content);
        w.stop();
        const std::string rel = s(name);
        if (expected.erase(rel) == 0) {
            o.wrong = "unexpected entry " + rel;
            return o;
        }
        const std::string why = compareFileWith(tree.root + "/" + rel, content.constData(), uint64_t(content.size()));
        if (!why.empty()) {
            o.wrong = why;
            return o;
        }
        w.start();
    }
    w.stop();
    if (!expected.empty())
        o.wrong = "no entry for " + *expected.begin();
    o.seconds = w.seconds();
    return o;
}

// A tree added with the archive's method and level set (addFiles on the library's threads, as
// setEntryThreadCount says: one in the child of a single-thread case), saved.
Outcome jovMethodCompress(const CaseArgs& a, int method, int level)
{
    Outcome o;
    Stopwatch w;
    w.start();
    JOVZipFile archive = createZipFileSPtr(QString());
    archive.setCompressionMethod(method);
    archive.setCompressionLevel(level);
    archive.addFiles(q(a.tree), QString(), true, QString(), 0);
    archive.saveToFile(q(a.archive));
    w.stop();
    o.seconds = w.seconds();
    o.archiveBytes = fileSize(a.archive);
    return o;
}

// Returns the default Outcome, 0 seconds and -1 bytes, so the child does no more than look up the
// name and write its result.
Outcome noop(const CaseArgs&) { return {}; }

const std::map<std::string, std::function<Outcome(const CaseArgs&)>>& jobs()
{
    // Built once, on the first call. A lambda stands where a job takes more than the CaseArgs;
    // jov-pw-compress needs one too, since a default argument is lost when a function is stored as
    // a std::function.
    static const std::map<std::string, std::function<Outcome(const CaseArgs&)>> table = {
        {"noop", noop},
        {"zlib-deflate", [](const CaseArgs& a) { return zlibLimit(a, false); }},
        {"zlib-inflate", [](const CaseArgs& a) { return zlibLimit(a, true); }},
        {"libdeflate-deflate", [](const CaseArgs& a) { return fastLimit(a, FastLimit::LibdeflateDeflate); }},
        {"hybrid-deflate", [](const CaseArgs& a) { return fastLimit(a, FastLimit::HybridDeflate); }},
        {"libdeflate-inflate", [](const CaseArgs& a) { return fastLimit(a, FastLimit::LibdeflateInflate); }},
        {"isal-inflate", [](const CaseArgs& a) { return fastLimit(a, FastLimit::IsalInflate); }},
        {"jov-compress", jovCompress},
        {"jov-extract", jovExtract},
        {"jov-memory", jovToMemory},
        {"jov-pw-compress", [](const CaseArgs& a) { return jovPasswordCompress(a); }},
        {"jov-aes-compress", [](const CaseArgs& a) { return jovPasswordCompress(a, zeAes256); }},
        {"jov-pw-extract", jovPasswordExtract},
        {"jov-lzma-compress", [](const CaseArgs& a) { return jovMethodCompress(a, 15, 6); }},
        {"jov-lzma14-compress", [](const CaseArgs& a) { return jovMethodCompress(a, 14, 6); }},
        {"jov-level1-compress", [](const CaseArgs& a) { return jovMethodCompress(a, 8, 1); }},
        {"jov-level9-compress", [](const CaseArgs& a) { return jovMethodCompress(a, 8, 9); }},
    };
    return table;
}

} // namespace

// Asks the same table as runChildCase, so a new row there is enough for both.
bool isChildCase(const std::string& name) { return jobs().count(name) != 0; }

int benchLibdeflateLevelForZlib6() { return LibdeflateLevelForZlib6; }
unsigned long long benchLibdeflateWholeEntryLimit() { return LibdeflateWholeEntryLimit; }

int runChildCase(const CaseArgs& args)
{
    Outcome o;
    const auto it = jobs().find(args.name);
    if (it == jobs().end()) {
        o.failed = "unknown case " + args.name;
    } else {
        try {
            // When a job throws, this assignment does not take place, so o keeps 0 seconds and -1
            // bytes beside the failure text.
            o = it->second(args);
        } catch (const JOVException& e) {
            o.failed = "JOVException: " + s(e.message);
        } catch (const std::exception& e) {
            o.failed = std::string("exception: ") + e.what();
        }
    }
    std::FILE* f = std::fopen(args.result.c_str(), "w");
    // The exit code tells whether the result file was written: 3 if not, else 0, even when the job
    // failed or was wrong. That is told by the text in the file.
    if (!f)
        return 3;
    std::fprintf(f, "seconds %.9f\narchive_bytes %lld\n", o.seconds, o.archiveBytes);
    if (!o.failed.empty())
        std::fprintf(f, "failed %s\n", o.failed.c_str());
    if (!o.wrong.empty())
        std::fprintf(f, "wrong %s\n", o.wrong.c_str());
    // fclose flushes the buffered lines, so a full disk may show up only here.
    const bool ok = std::fclose(f) == 0;
    return ok ? 0 : 3;
}

} // namespace bench
