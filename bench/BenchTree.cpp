/*
 * Writes a test tree of text, source code, records, random bytes and small files from a seeded
 * generator, and compares files and trees byte by byte. makeTree passes one generator through the
 * file makers in turn, so an added, removed or moved draw changes the content that follows it. The
 * makers build their data in memory and hand it to a Writer, which reports failures by throwing.
 * For checking, listTree returns a sorted listing and compareTree walks two of them in step. The
 * compare functions return an empty string when everything matches, otherwise the first difference
 * found.
 */
#include "BenchTree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace bench {

namespace {

// splitmix64: fast, and the same sequence on every platform.
class Rng {
public:
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t next()
    {
        // The state only ever takes this sum, and the mixing below works on the copy z. The
        // arithmetic relies on unsigned overflow wrapping modulo 2^64.
        uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // The result lies in 0 to n - 1. For n = 0 it is 0 without a division, and the generator does
    // not advance.
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }
    // Both ends are included and lo must not exceed hi: between(4, 18) is 4 + below(15), so 4 to
    // 18.
    uint64_t between(uint64_t lo, uint64_t hi) { return lo + below(hi - lo + 1); }
    // The top 53 bits divided by 2^53 give a double from 0 up to but not including 1.
    double unit() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
    // Skewed towards small indices, so a few words dominate as in real text.
    size_t skewed(size_t n) { const double u = unit(); return std::min(n - 1, size_t(u * u * u * n)); }

private:
    uint64_t s;
};

// The order acts as a weight, since words near the front are drawn far more often; a word listed
// twice just gets more likely. Entries must not be empty, because sentence overwrites the first
// character.
const char* const Words[] = {
    "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by",
    "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had",
    "they", "you", "were", "their", "one", "all", "we", "can", "her", "has", "there", "been", "if",
    "more", "when", "will", "would", "who", "so", "no", "archive", "entry", "directory", "record",
    "header", "compression", "method", "stream", "buffer", "window", "library", "application",
    "document", "window", "river", "mountain", "history", "century", "government", "system",
    "number", "people", "between", "through", "during", "without", "against", "under", "around",
    "important", "different", "following", "possible", "available", "national", "general", "public",
    "small", "large", "early", "second", "family", "village", "station", "engine", "market", "north",
    "south", "season", "library", "council", "chapter", "language", "example", "process", "result",
    "change", "service", "program", "picture", "evening", "morning", "surface", "question", "reason",
    "measure", "problem", "control", "pattern", "theory", "factor", "quality", "journey", "harbour",
    "meadow", "lantern", "silver", "copper", "orchard", "whisper", "thunder", "glacier", "pilgrim",
};
constexpr size_t WordCount = sizeof(Words) / sizeof(Words[0]);

const char* const Idents[] = {
    "count", "index", "buffer", "size", "offset", "length", "result", "value", "entry", "name",
    "device", "stream", "header", "record", "table", "node", "parent", "child", "flags", "mode",
    "reader", "writer", "context", "state", "options", "config", "item", "list", "map", "key",
    "data", "block", "chunk", "total", "limit", "error", "status", "handle", "path", "target",
};
constexpr size_t IdentCount = sizeof(Idents) / sizeof(Idents[0]);

const char* const Types[] = {"int", "qint64", "QString", "QByteArray", "bool", "size_t",
                             "std::vector<int>", "const char*", "double", "uint32_t"};
constexpr size_t TypeCount = sizeof(Types) / sizeof(Types[0]);

// Owns the stream, so a Writer must not be copied: both copies would close it. Call close when the
// file is complete, since only close reports an error from the final flush; the destructor is
// there for the way out through an exception.
class Writer {
public:
    explicit Writer(const std::string& path)
    {
        f = std::fopen(path.c_str(), "wb");
        if (!f)
            throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    }
    ~Writer() { if (f) std::fclose(f); }
    void put(const std::string& s) { write(s.data(), s.size()); }
    // Writes buf once it holds 64 KiB or the rest of the file (cut to left), then empties it.
    template <class Buffer>
    void flushWhenFull(Buffer& buf, uint64_t& left)
    {
        // With left = 100000, a buffer of 70000 bytes is written whole and leaves 30000. The next
        // write then waits for 30000 bytes and drops what goes beyond them, so the file gets its
        // exact size and the callers' loops end.
        if (buf.size() < 65536 && buf.size() < left)
            return;
        const size_t n = size_t(std::min<uint64_t>(buf.size(), left));
        write(buf.data(), n);
        left -= n;
        buf.clear();
    }
    void write(const void* p, size_t n)
    {
        if (n && std::fwrite(p, 1, n, f) != n)
            throw std::runtime_error(std::string("write failed: ") + std::strerror(errno));
    }
    void close()
    {
        // The pointer is cleared first because the stream is gone even when fclose fails, and the
        // destructor must not close it again. For the same reason close may be called only once.
        std::FILE* g = f;
        f = nullptr;
        if (std::fclose(g) != 0)
            throw std::runtime_error(std::string("close failed: ") + std::strerror(errno));
    }

private:
    std::FILE* f = nullptr;
};

// skewed cubes a number below 1, so 0.5 becomes 0.125: half of the draws land in the first eighth
// of the list.
std::string word(Rng& r) { return Words[r.skewed(WordCount)]; }

std::string sentence(Rng& r)
{
    std::string s = word(r);
    s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
    // With the first word this makes 5 to 19 words. The sentence ends in a space, which writeText
    // can use as a place to wrap.
    const int n = int(r.between(4, 18));
    for (int i = 0; i < n; ++i) {
        s += (r.below(12) == 0) ? ", " : " ";
        s += word(r);
    }
    s += (r.below(8) == 0) ? "? " : ". ";
    return s;
}

// Prose in paragraphs of wrapped lines.
void writeText(const std::string& path, uint64_t size, Rng& r)
{
    Writer w(path);
    std::string buf;
    uint64_t left = size;
    size_t column = 0;
    while (left > 0) {
        std::string s = sentence(r);
        for (char c : s) {
            // The space itself becomes the line break once the line holds 73 characters or more,
            // so words stay whole. The column carries over from one sentence to the next.
            if (c == ' ' && column > 72) {
                buf += '\n';
                column = 0;
            } else {
                buf += c;
                ++column;
            }
        }
        if (r.below(6) == 0) {
            buf += "\n\n";
            column = 0;
        }
        w.flushWhenFull(buf, left);
    }
    w.close();
}

std::string ident(Rng& r)
{
    std::string s = Idents[r.below(IdentCount)];
    // One name in three is made of two parts, such as buffer and size giving bufferSize.
    if (r.below(3) == 0) {
        std::string t = Idents[r.below(IdentCount)];
        t[0] = char(std::toupper(static_cast<unsigned char>(t[0])));
        s += t;
    }
    return s;
}

// C++-looking code: functions with declarations, loops, calls and comments.
void writeSource(const std::string& path, uint64_t size, Rng& r)
{
    Writer w(path);
    std::string buf = "// Generated benchmark source file.\n#include <vector>\n#include <QString>\n\n";
    uint64_t left = size;
    // The running number keeps the function names distinct within a file.
    int fn = 0;
    while (left > 0) {
        buf += std::string(Types[r.below(TypeCount)]) + " " + ident(r) + std::to_string(fn++) + "(" +
               Types[r.below(TypeCount)] + " " + ident(r) + ", int " + ident(r) + ")\n{\n";
        const int lines = int(r.between(3, 25));
        // Counts the open braces, including the function's own. Loops raise it to 4 at most, and
        // the closing loop at the end brings it back to balance.
        int depth = 1;
        for (int i = 0; i < lines; ++i) {
            const std::string indent(size_t(depth) * 4, ' ');
            switch (r.below(6)) {
            case 0:
                buf += indent + Types[r.below(TypeCount)] + " " + ident(r) + " = " + ident(r) + ";\n";
                break;
            case 1:
                if (depth < 4) {
                    buf += indent + "for (int i = 0; i < " + ident(r) + ".size(); ++i) {\n";
                    ++depth;
                } else {
                    buf += indent + ident(r) + " += " + std::to_string(r.below(100)) + ";\n";
                }
                break;
            case 2:
                // At depth 1 the only open brace is the function's own, which is closed after the
                // loop, so a return is written instead.
                if (depth > 1) {
                    --depth;
                    buf += std::string(size_t(depth) * 4, ' ') + "}\n";
                } else {
                    buf += indent + "return " + ident(r) + ";\n";
                }
                break;
            case 3:
                buf += indent + "// " + sentence(r) + "\n";
                break;
            case 4:
                buf += indent + "if (" + ident(r) + " == " + ident(r) + ")\n" + indent + "    " +
                       ident(r) + "(" + ident(r) + ", " + std::to_string(r.below(4096)) + ");\n";
                break;
            default:
                buf += indent + ident(r) + "." + ident(r) + "(" + ident(r) + ");\n";
            }
        }
        // The test sees the depth before the decrement and the body the depth after it: depth 3
        // writes a brace indented by 8 spaces, then one by 4, and stops.
        while (depth-- > 1)
            buf += std::string(size_t(depth) * 4, ' ') + "}\n";
        buf += "}\n\n";
        w.flushWhenFull(buf, left);
    }
    w.close();
}

// Fixed-size records with counters, slowly drifting measurements and tags: compressible, but
// far less than text.
void writeRecords(const std::string& path, uint64_t size, Rng& r)
{
    // Every tag occupies 12 bytes padded with zeros, so copying 12 bytes stays inside the array
    // whatever the length of the text.
    static const char Tags[][12] = {"sensor-a", "sensor-b", "gateway", "probe-17", "relay", "unit-x"};
    Writer w(path);
    std::vector<unsigned char> buf;
    buf.reserve(65536 + 64);
    uint32_t id = uint32_t(r.below(100000));
    uint32_t stamp = 1600000000u + uint32_t(r.below(10000000));
    float x = float(r.unit() * 100), y = float(r.unit() * 100);
    uint64_t left = size;
    while (left > 0) {
        // The layout is id 4, stamp 4, x 4, y 4, type 2, flags 2 and tag 12 bytes, 32 in all with
        // no gap left unset. Numbers are copied in the byte order of the machine. The last record
        // is cut when the file size is not a multiple of 32.
        unsigned char rec[32];
        ++id;
        stamp += uint32_t(r.between(1, 30));
        x += float(r.unit() - 0.5);
        y += float(r.unit() - 0.5) * 0.1f;
        const uint16_t type = uint16_t(r.skewed(8));
        // About one record in 16 draws random flags; the others hold 0.
        const uint16_t flags = uint16_t(r.below(16) == 0 ? r.below(65536) : 0);
        std::memcpy(rec, &id, 4);
        std::memcpy(rec + 4, &stamp, 4);
        std::memcpy(rec + 8, &x, 4);
        std::memcpy(rec + 12, &y, 4);
        std::memcpy(rec + 16, &type, 2);
        std::memcpy(rec + 18, &flags, 2);
        std::memcpy(rec + 20, Tags[r.skewed(6)], 12);
        buf.insert(buf.end(), rec, rec + 32);
        w.flushWhenFull(buf, left);
    }
    w.close();
}

void writeRandom(const std::string& path, uint64_t size, Rng& r)
{
    Writer w(path);
    std::vector<uint64_t> buf(8192);
    uint64_t left = size;
    while (left > 0) {
        // The 64 KiB buffer is refilled completely even for a short last piece, so a file of 100
        // bytes still advances the generator by 8192 draws.
        for (auto& v : buf)
            v = r.next();
        const size_t n = size_t(std::min<uint64_t>(buf.size() * 8, left));
        w.write(buf.data(), n);
        left -= n;
    }
    w.close();
}

// Log lines with timestamps and levels, and stretches of random bytes in between.
void writeLog(const std::string& path, uint64_t size, Rng& r, bool withBinary)
{
    static const char* const Levels[] = {"INFO ", "DEBUG", "WARN ", "ERROR"};
    Writer w(path);
    std::string buf;
    uint64_t left = size;
    uint64_t t = 1700000000000ULL;
    while (left > 0) {
        // withBinary is tested first, so a plain text log spends no draw on this choice.
        if (withBinary && r.below(200) == 0) {
            const size_t n = size_t(r.between(4096, 65536));
            for (size_t i = 0; i < n; i += 8) {
                const uint64_t v = r.next();
                // The last value is cut to fit: 4100 bytes take 513 draws, of which the last gives
                // 4 bytes.
                buf.append(reinterpret_cast<const char*>(&v), std::min<size_t>(8, n - i));
            }
        } else {
            t += r.between(1, 900);
            char head[64];
            // t counts milliseconds, so 1700000000123 prints as 1700000000.123.
            std::snprintf(head, sizeof head, "%llu.%03llu [%s] %s: ", (unsigned long long)(t / 1000),
                          (unsigned long long)(t % 1000), Levels[r.skewed(4)], Idents[r.below(IdentCount)]);
            buf += head;
            buf += sentence(r);
            buf += "id=" + std::to_string(r.below(1000000)) + "\n";
        }
        w.flushWhenFull(buf, left);
    }
    w.close();
}

void writeSmall(const std::string& path, uint64_t size, Rng& r)
{
    Writer w(path);
    std::string s;
    // The content is built in memory and then cut to size. For size 0 the loop does not run and
    // the file stays empty.
    while (s.size() < size) {
        s += ident(r) + " = " + (r.below(2) ? std::to_string(r.below(100000)) : "\"" + word(r) + "\"") + "\n";
    }
    w.write(s.data(), size_t(size));
    w.close();
}

using FileMaker = void (*)(const std::string&, uint64_t, Rng&);

// Files of one kind with sizes drawn from [lo, hi] until budget is spent, spread over
// directories of perDir files each.
void fillKind(const fs::path& base, const char* dirStem, const char* fileStem, const char* ext,
              uint64_t budget, uint64_t lo, uint64_t hi, int perDir, FileMaker make, Rng& r)
{
    int n = 0;
    while (budget > 0) {
        uint64_t size = std::min(budget, r.between(lo, hi));
        // A remainder under half the minimum goes into this file instead of making a tiny one.
        // With lo = 4096, a budget of 5000 and a draw of 4096 would leave 904, so the file takes
        // all 5000. The last file can therefore be a little larger than hi, or smaller than lo.
        if (budget - size < lo / 2)
            size = budget;
        const fs::path dir = base / (std::string(dirStem) + std::to_string(n / perDir));
        // The first file of a group creates its directory: with perDir = 40, files 0 to 39 go into
        // directory 0 and file 40 opens directory 1. n does not restart, so file names differ
        // across the directories too.
        if (n % perDir == 0)
            fs::create_directories(dir);
        char name[64];
        std::snprintf(name, sizeof name, "%s%04d%s", fileStem, n, ext);
        make((dir / name).string(), size, r);
        // A draw of size 0, possible when lo is 0, writes an empty file and leaves the budget as
        // it is.
        budget -= size;
        ++n;
    }
}

// These two fix the last argument of writeLog, which gives them the signature of a FileMaker.
void writeLogText(const std::string& p, uint64_t n, Rng& r) { writeLog(p, n, r, false); }
void writeLogMixed(const std::string& p, uint64_t n, Rng& r) { writeLog(p, n, r, true); }

} // namespace

void makeLargeText(const std::string& path, uint64_t totalBytes)
{
    // A generator of its own keeps this file independent of the tree. The parent directory must
    // exist already, or the Writer throws.
    Rng r(0x4C41524745ULL);
    writeLogText(path, totalBytes, r);
}

// Existing files of the same name are overwritten, but others are left in place, so start from an
// empty or absent directory to get exactly this tree.
void makeTree(const std::string& rootPath, uint64_t total)
{
    const fs::path root(rootPath);
    fs::create_directories(root);
    Rng r(0x4A4F565A6970ULL); // fixed: the same size always gives the same tree
    // The shares below add up to 1, and rounding down can lose a few bytes: docs gets 25,000,000
    // of 100,000,000.
    const auto part = [total](double f) { return uint64_t(double(total) * f); };

    // A few large files, above the library's 16 MiB in-memory staging threshold at the
    // default size.
    fs::create_directories(root / "large");
    writeLogText((root / "large" / "server.log").string(), part(0.10), r);
    writeRecords((root / "large" / "measurements.bin").string(), part(0.10), r);
    writeLogMixed((root / "large" / "capture.dat").string(), part(0.10), r);

    fillKind(root / "docs", "chapter", "section", ".txt", part(0.25), 4096, 262144, 40, writeText, r);
    fillKind(root / "src", "module", "unit", ".cpp", part(0.20), 1024, 65536, 60, writeSource, r);
    fillKind(root / "data", "set", "table", ".bin", part(0.13), 65536, 2 * 1024 * 1024, 20, writeRecords, r);
    fillKind(root / "blobs", "pack", "blob", ".rnd", part(0.10), 262144, 4 * 1024 * 1024, 10, writeRandom, r);
    // Many small files, some of them empty, in a deeper hierarchy.
    fillKind(root / "small" / "config", "group", "setting", ".ini", part(0.02), 0, 2048, 250, writeSmall, r);
    // This has to follow the small files, whose fillKind call creates the parent directory.
    Writer((root / "small" / "empty.cfg").string()).close(); // an empty file whatever the size
    // Directories without files make sure that a comparison covers these as well.
    fs::create_directories(root / "empty" / "nested");
}

TreeListing listTree(const std::string& root)
{
    TreeListing l;
    l.root = root;
    // With the error code a failing step ends the loop instead of throwing its own exception; the
    // check after the loop turns it into one that names the root.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // The status is that of the entry itself, so a symbolic link is neither directory nor file
        // here and is left out of the listing.
        const fs::file_status st = it->symlink_status();
        TreeItem item;
        item.rel = fs::relative(it->path(), root).generic_string();
        if (fs::is_directory(st)) {
            item.dir = true;
            ++l.dirs;
        } else if (fs::is_regular_file(st)) {
            item.size = it->file_size();
            l.totalBytes += item.size;
            l.largestFile = std::max(l.largestFile, item.size);
            ++l.files;
        } else {
            continue;
        }
        l.items.push_back(std::move(item));
    }
    if (ec)
        throw std::runtime_error("cannot list " + root + ": " + ec.message());
    // Directory iteration has no defined order, and compareTree depends on both listings being
    // sorted by rel in the same way.
    std::sort(l.items.begin(), l.items.end(), [](const TreeItem& a, const TreeItem& b) { return a.rel < b.rel; });
    return l;
}

namespace {

// Owns the descriptor and must not be copied. After a failed open fd is negative, which callers
// have to check before they read.
struct Fd {
    int fd;
    explicit Fd(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Fd() { if (fd >= 0) ::close(fd); }
};

// Fills n bytes unless the file ends or fails first; the count read.
ssize_t readFull(int fd, char* p, size_t n)
{
    // read may deliver less than asked for or be interrupted by a signal, so it is repeated until
    // the buffer is full. Only the end of the file gives a short count; an error gives -1 even
    // after some bytes were read.
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd, p + done, n - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += size_t(got);
    }
    return ssize_t(done);
}

// Files are compared in pieces of 1 MiB, so memory use does not grow with the file size.
constexpr size_t CompareChunk = 1 << 20;

} // namespace

std::string compareFileWith(const std::string& path, const char* data, uint64_t size)
{
    Fd f(path);
    if (f.fd < 0)
        return "cannot open " + path;
    std::vector<char> buf(CompareChunk);
    uint64_t at = 0;
    for (;;) {
        const ssize_t got = readFull(f.fd, buf.data(), buf.size());
        if (got < 0)
            return "cannot read " + path;
        if (got == 0)
            break;
        // The length is tested first so that memcmp cannot read past the end of data. Against 10
        // bytes in memory, a file of 12 is reported here as differing content, while one with only
        // the first 8 passes and fails the size check after the loop.
        if (at + uint64_t(got) > size || std::memcmp(buf.data(), data + at, size_t(got)) != 0)
            return "content differs: " + path;
        at += uint64_t(got);
    }
    if (at != size)
        return "size differs: " + path;
    return {};
}

namespace {

std::string compareFiles(const std::string& a, const std::string& b)
{
    Fd fa(a), fb(b);
    if (fa.fd < 0)
        return "cannot open " + a;
    if (fb.fd < 0)
        return "missing: " + b;
    std::vector<char> ba(CompareChunk), bb(CompareChunk);
    for (;;) {
        // readFull fills both buffers unless a file ends, so different counts mean different
        // lengths, not just uneven reads.
        const ssize_t na = readFull(fa.fd, ba.data(), ba.size());
        const ssize_t nb = readFull(fb.fd, bb.data(), bb.size());
        if (na < 0 || nb < 0)
            return "read error comparing " + b;
        if (na != nb || std::memcmp(ba.data(), bb.data(), size_t(na)) != 0)
            return "content differs: " + b;
        if (na == 0)
            return {};
    }
}

} // namespace

std::string compareTree(const TreeListing& source, const std::string& outRoot)
{
    TreeListing out;
    try {
        // A failed listing, for example of a directory that does not exist, becomes the returned
        // reason instead of an exception.
        out = listTree(outRoot);
    } catch (const std::exception& e) {
        return e.what();
    }
    size_t i = 0, j = 0;
    while (i < source.items.size() || j < out.items.size()) {
        // Both lists are sorted, so the smaller path is the one the other side lacks: with b in
        // the source against c in the output, b is missing. Testing j for the end first keeps
        // out.items[j] in range, and the loop condition then guarantees that i is still valid.
        if (j == out.items.size() || (i < source.items.size() && source.items[i].rel < out.items[j].rel))
            return "missing: " + source.items[i].rel;
        if (i == source.items.size() || out.items[j].rel < source.items[i].rel)
            return "unexpected: " + out.items[j].rel;
        const TreeItem& s = source.items[i];
        const TreeItem& o = out.items[j];
        if (s.dir != o.dir)
            return "kind differs: " + s.rel;
        if (!s.dir) {
            // Comparing the listed sizes first saves reading files that cannot be equal.
            if (s.size != o.size)
                return "size differs: " + s.rel;
            const std::string why = compareFiles(source.root + "/" + s.rel, outRoot + "/" + o.rel);
            if (!why.empty())
                return why;
        }
        ++i;
        ++j;
    }
    return {};
}

bool readWholeFile(const std::string& path, std::string& out)
{
    Fd f(path);
    if (f.fd < 0)
        return false;
    // The size comes from seeking to the end, so something that cannot seek, such as a pipe,
    // returns false.
    const off_t size = ::lseek(f.fd, 0, SEEK_END);
    if (size < 0 || ::lseek(f.fd, 0, SEEK_SET) != 0)
        return false;
    out.resize(size_t(size));
    // A file that became shorter in the meantime gives a smaller count and so false, with out
    // already resized. An empty file succeeds with an empty string.
    return readFull(f.fd, out.data(), out.size()) == ssize_t(size);
}

void removeTree(const std::string& path)
{
    // Errors are dropped on purpose of the call's form: the caller gets no sign that something was
    // left behind, and a path that does not exist is no error.
    std::error_code ec;
    fs::remove_all(path, ec);
}

} // namespace bench
