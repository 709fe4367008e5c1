// jovzip-bench: JOVZip against raw zlib and the usual zip tools on one tree, each case in a
// child process of its own, every extraction checked byte for byte.
#include "BenchCases.h"
#include "BenchCodecs.h"
#include "BenchProcess.h"
#include "BenchReport.h"
#include "BenchTree.h"
#include <jovzip/jovzip.h>
#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace bench;

namespace {

// Plans a list of cases, runs each one in a child process and turns the outcomes into a report. A
// case is either a job of this same executable, started with --case as its first argument and
// answering through a result file of "key value" lines, or the command line of an outside tool.
// The parent walks the plans in order, because a case that extracts needs the archive an earlier
// case left in the work directory. Each outcome becomes a row, and the rows are summarized and
// printed as Markdown, with JSON and SVG on request. The exit code is 1 when a case failed or gave
// wrong output, 2 for bad options, unwritable reports or an exception.
const char* const Usage =
    "usage: jovzip-bench [options]\n"
    "  --size MB      size of the generated tree (default 200)\n"
    "  --tree DIR     measure on DIR instead of a generated tree\n"
    "  --runs N       runs per case (default 5); median, minimum and maximum are reported\n"
    "  --quick        a tree of a few MB and one run: checks that everything still works\n"
    "  --only IDS     comma-separated case ids to run (see --list)\n"
    "  --list         print the case ids and exit\n"
    "  --json FILE    write the results as JSON\n"
    "  --svg FILE     write a bar chart of the ratios to the limits\n"
    "  --workdir DIR  where the temporary tree and archives go (default $TMPDIR or /tmp)\n"
    "  --keep         keep the temporary directory\n"
    "  --budget MIB   the library's staging memory budget in the JOVZip cases (or \"unlimited\";\n"
    "                 default: the library's own)\n"
    "  --cpus LIST    the processors the cases are pinned to (taskset), comma-separated; a case\n"
    "                 that may use k threads gets the first k (default: 0,1,2,... in order)\n"
    "  --codec-survey zlib, libdeflate and ISA-L on every file of the tree (--tree, or a generated\n"
    "                 one of --size MB) by entry size class, as Markdown tables; no other case runs\n";

// Sorting dirs in place also fixes the order in which os.walk descends, so the entry order does
// not depend on the file system. Directories get entries of their own, which brings empty ones
// back on extraction; the root itself gets none.
const char* const PythonWrite =
    "import os, sys, zipfile\n"
    "root, arc = sys.argv[1], sys.argv[2]\n"
    "with zipfile.ZipFile(arc, 'w', zipfile.ZIP_DEFLATED, compresslevel=6) as z:\n"
    "    for d, dirs, files in os.walk(root):\n"
    "        dirs.sort(); files.sort()\n"
    "        rel = os.path.relpath(d, root)\n"
    "        if rel != '.':\n"
    "            z.write(d, rel)\n"
    "        for f in files:\n"
    "            p = os.path.join(d, f)\n"
    "            z.write(p, os.path.relpath(p, root))\n";

const char* const PythonExtract =
    "import sys, zipfile\n"
    "with zipfile.ZipFile(sys.argv[1]) as z:\n"
    "    z.extractall(sys.argv[2])\n";

// Shared by the compress and extract rows of both ciphers, so that each reader opens what its
// writer made.
const char* const Password = "pw";

struct Options {
    double sizeMB = 200;
    std::string tree;
    int runs = 5;
    // Tells an explicit --runs from the default, so that --quick lowers only the default.
    bool runsGiven = false;
    bool quick = false;
    // Empty means that every case runs.
    std::set<std::string> only;
    bool list = false;
    std::string jsonFile, svgFile, workdir;
    bool keep = false;
    bool codecSurvey = false;
    std::string budget; // empty: the library's default
    // Empty means processors 0 up to the machine's count less one, filled in by benchMain.
    std::vector<int> cpus;
};

// This and the two globals below are set by benchMain before its first child starts and stay
// unchanged after that; runOnce and pinned read them.
std::string g_budget;        // handed to every JOVZip child
std::vector<int> g_cpus;     // where the cases run, in the order they are given out
std::string g_taskset;       // empty: cases are not pinned

// Filled by position in planCases, with {} for a field that does not apply. A field added or moved
// in the middle shifts the values in those lists, so both places must change together.
struct Plan {
    std::string id, title;
    CaseKind kind;
    // Decides how runOnce starts the case and whose clock counts: the child's own figure for a
    // job, the wall time of the process for a tool.
    std::string child;                 // a job of this program, or empty for a tool
    std::vector<std::string> tool;     // the tool's command line
    std::string cwd;
    std::string archive;               // written by compress cases, read by extract cases
    std::string out;                   // extraction directory checked here; empty: none
    // A case with a password is also left out of the hash comparison in benchMain.
    std::string password;
    // That case must stand earlier in the list and have ended Ok in the same invocation, otherwise
    // this one is skipped.
    std::string needs;                 // the case whose archive an extract case reads
    // Empty means it can run; otherwise the text becomes the row's note.
    std::string skip;                  // why it cannot run here
    std::string note;
    bool testWithUnzip = false;        // let Info-ZIP's unzip -t look at the archive made
    int threads = 1;                   // the threads it may use, and the processors it is pinned to
    std::string family;                // compress cases whose archives must be byte for byte alike
};

// The thread counts of the threads axis: 1, 2, 4 and the machine's count.
std::vector<int> threadCounts(int cores)
{
    // The counts 2 and 4 stay in the list on smaller machines, where planCases marks them as
    // skipped. The machine's count is added only above 4, which avoids a duplicate: 8 cores give
    // 1, 2, 4, 8, while 4 cores give 1, 2, 4.
    std::vector<int> counts = {1, 2, 4};
    if (cores > 4)
        counts.push_back(cores);
    return counts;
}

std::string threadsText(int threads) { return std::to_string(threads) + (threads == 1 ? " thread" : " threads"); }

// The processors a case with threads threads is pinned to, for taskset -c.
std::string cpuList(int threads)
{
    std::string list;
    // Stops at the shorter of the two, so the index stays in range. With processors 2,3,6 and two
    // threads the result is "2,3".
    for (int i = 0; i < threads && i < int(g_cpus.size()); ++i)
        list += (i ? "," : "") + std::to_string(g_cpus[size_t(i)]);
    return list;
}

std::vector<std::string> pinned(const std::vector<std::string>& argv, int threads)
{
    // Without taskset the command runs as it is. An empty program name is passed on unchanged too,
    // so that taskset is not put in front of nothing.
    if (g_taskset.empty() || argv.empty() || argv[0].empty())
        return argv;
    std::vector<std::string> out = {g_taskset, "-c", cpuList(threads)};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

// Looks at standard error, where the progress line goes; the report goes to standard output and
// may be redirected on its own.
bool isTerminal() { return isatty(2) == 1; }

void progress(const std::string& text)
{
    if (isTerminal()) {
        // Returns to the start of the line and erases it before writing, with no newline, so each
        // text replaces the last and an empty text clears the line. The flush is there because no
        // newline follows.
        std::fprintf(stderr, "\r\033[K%s", text.c_str());
        std::fflush(stderr);
    }
}

// Joins the first three lines that are not empty with " / " to fit a table note. A file that
// cannot be opened gives an empty string.
std::string firstLines(const std::string& path)
{
    std::ifstream in(path);
    std::string line, all;
    int n = 0;
    // The count is tested before the read, and empty lines do not add to it.
    while (n < 3 && std::getline(in, line)) {
        if (line.empty())
            continue;
        all += (all.empty() ? "" : " / ") + line;
        ++n;
    }
    return all;
}

std::map<std::string, std::string> readResult(const std::string& path)
{
    std::map<std::string, std::string> r;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first space only, so a value may contain spaces itself: "seconds 1.25"
        // stores "1.25" under "seconds". A line without a space is dropped, and a repeated key
        // keeps its last value. A missing file gives an empty map, which runOnce takes as a child
        // that reported nothing.
        const size_t sp = line.find(' ');
        if (sp != std::string::npos)
            r[line.substr(0, sp)] = line.substr(sp + 1);
    }
    return r;
}

// The archive's SHA-256 in hex; empty when it cannot be read.
std::string sha256Of(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // False means the file could not be read to its end, so no hash of a partial read gets out.
    if (!hash.addData(&f))
        return {};
    return hash.result().toHex().toStdString();
}

long long sizeOf(const std::string& path)
{
    // -1 stands for a file that cannot be examined, which keeps it apart from an empty one.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

std::string pythonProgram()
{
    // A version manager's shim would add its own start-up to every run.
    if (access("/usr/bin/python3", X_OK) == 0)
        return "/usr/bin/python3";
    return findProgram("python3");
}

// Builds the list without running any case, which lets --list call it with placeholder paths. The
// order matters: benchMain runs the plans as they stand, so a case named in needs has to be pushed
// before the cases that read its archive. A case that cannot run here is still listed, with the
// reason in skip, so the report shows it as skipped.
std::vector<Plan> planCases(const std::string& tree, const std::string& work, const std::string& self, int cores)
{
    (void)self;
    std::vector<Plan> p;
    // An empty result means the case may run, which is the meaning of an empty skip: 4 threads on
    // 2 processors give "the machine has 2 processors", 2 threads give "".
    const auto tooFew = [cores](int threads) {
        return threads > cores ? "the machine has " + std::to_string(cores) + " processors" : std::string();
    };
    const auto arc = [&](const std::string& n) { return work + "/" + n; };
    // Each extract case that names a directory has its own, since runOnce empties it before a run
    // and benchMain removes it after the case.
    const auto out = [&](const std::string& n) { return work + "/out-" + n; };

    // The limit cases name neither archive nor directory. The size of their output comes back
    // through the result file, and there is no tree for the parent to compare.
    p.push_back({"zlib-deflate", "limit: raw zlib deflate (level 6, 64 KiB chunks) + crc32", CaseKind::LimitCompress,
                 "zlib-deflate", {}, {}, {}, {}, {}, {}, {},
                 "every file read into memory first, one at a time; only deflate and crc32 are timed; the "
                 "archive column is the sum of the raw streams", false, 1, {}});
    p.push_back({"zlib-inflate", "limit: raw inflate + crc32", CaseKind::LimitExtract, "zlib-inflate", {}, {}, {}, {},
                 {}, {}, {}, {}, false, 1, {}});
    // The faster libraries on the same bytes; the ratios stay against the zlib limits above.
    const std::string level = std::to_string(benchLibdeflateLevelForZlib6());
    const std::string limit = std::to_string(benchLibdeflateWholeEntryLimit() >> 20) + " MiB";
    p.push_back({"libdeflate-deflate", "limit: libdeflate level-" + level + " whole-entry deflate + crc32",
                 CaseKind::LimitCompress, "libdeflate-deflate", {}, {}, {}, {}, {}, {}, {},
                 "libdeflate's level standing in for zlib's 6; each file whole in memory with its output", false, 1, {}});
    p.push_back({"hybrid-deflate", "limit: libdeflate level-" + level + " for entries <= " + limit +
                 ", zlib level 6 above, + crc32", CaseKind::LimitCompress, "hybrid-deflate", {}, {}, {}, {}, {}, {}, {},
                 "the library's in-memory threshold; the zlib part checksums with zlib's crc32", false, 1, {}});
    p.push_back({"libdeflate-inflate", "limit: libdeflate whole-entry inflate + crc32", CaseKind::LimitExtract,
                 "libdeflate-inflate", {}, {}, {}, {}, {}, {}, {},
                 "the zlib level-6 streams of the inflate limit; the output buffer holds the whole entry", false, 1, {}});
    p.push_back({"isal-inflate", "limit: ISA-L streaming inflate + crc32", CaseKind::LimitExtract, "isal-inflate", {},
                 {}, {}, {}, {}, {}, {}, "the zlib level-6 streams of the inflate limit; 64 KiB pieces", false, 1, {}});

    // The threads axis: the same work on 1, 2, 4 and all processors, each case pinned to as many;
    // the archive must not change with the thread count.
    for (int threads : threadCounts(cores)) {
        // One thread gets no suffix, which makes "jov-compress" and jov.zip the plain names that
        // the extract cases below refer to; two threads give "jov-compress-t2" and jov-t2.zip.
        const std::string t = threads == 1 ? "" : "-t" + std::to_string(threads);
        const std::string on = " (" + threadsText(threads) + ")";
        // Only the single-thread archive goes through unzip -t: the others belong to the same
        // family and must have the same bytes anyway.
        p.push_back({"jov-compress" + t, "JOVZip compressZipFiles" + on, CaseKind::Compress, "jov-compress", {}, {},
                     arc("jov" + t + ".zip"), {}, {}, {}, tooFew(threads), {}, threads == 1, threads, "jov"});
    }
    for (int threads : threadCounts(cores)) {
        const std::string t = threads == 1 ? "" : "-t" + std::to_string(threads);
        // Each thread count reads the same jov.zip, so the rows differ only in the reading side.
        p.push_back({"jov-extract" + t, "JOVZip extractZipFiles (" + threadsText(threads) + ")", CaseKind::Extract,
                     "jov-extract", {}, {}, arc("jov.zip"), out("jov" + t), {}, "jov-compress", tooFew(threads), {},
                     false, threads, {}});
    }
    p.push_back({"jov-memory", "JOVZip loadZipFile + extractToString of every entry", CaseKind::Extract,
                 "jov-memory", {}, {}, arc("jov.zip"), {}, {}, "jov-compress", {},
                 "each entry compared with its file inside the child, clock stopped", false, 1, {}});
    p.push_back({"jov-pw-compress", "JOVZip password: createZipFileSPtr + addFiles + saveToFile",
                 CaseKind::Compress, "jov-pw-compress", {}, {}, arc("jov-pw.zip"), {}, Password, {}, {}, {}, true, 1, {}});
    p.push_back({"jov-pw-extract", "JOVZip password: loadZipFile + extractFiles", CaseKind::Extract,
                 "jov-pw-extract", {}, {}, arc("jov-pw.zip"), out("jov-pw"), Password, "jov-pw-compress", {}, {},
                 false, 1, {}});
    // The id names the row and child names the job: the jov-memory job serves the plain, password,
    // AES and LZMA rows, and only the archive and password handed to it change.
    p.push_back({"jov-pw-memory", "JOVZip password: loadZipFile + extractToString of every entry",
                 CaseKind::Extract, "jov-memory", {}, {}, arc("jov-pw.zip"), {}, Password, "jov-pw-compress", {},
                 {}, false, 1, {}});
    // The same entries under AES-256: the cost of the cipher and the code against the rows above.
    p.push_back({"jov-aes-compress", "JOVZip AES-256: createZipFileSPtr + setEncryption + addFiles + saveToFile",
                 CaseKind::Compress, "jov-aes-compress", {}, {}, arc("jov-aes.zip"), {}, Password, {}, {},
                 "a key derivation (PBKDF2, 1,000 rounds) per entry, then AES-CTR and HMAC-SHA1 (unzip cannot "
                 "read AES: the extract rows check the archive)",
                 false, 1, {}});
    // The job of the password row is used again; nothing in the plan but the archive tells it
    // which cipher it meets.
    p.push_back({"jov-aes-extract", "JOVZip AES-256: loadZipFile + extractFiles", CaseKind::Extract,
                 "jov-pw-extract", {}, {}, arc("jov-aes.zip"), out("jov-aes"), Password, "jov-aes-compress", {}, {},
                 false, 1, {}});
    p.push_back({"jov-aes-memory", "JOVZip AES-256: loadZipFile + extractToString of every entry",
                 CaseKind::Extract, "jov-memory", {}, {}, arc("jov-aes.zip"), {}, Password, "jov-aes-compress", {},
                 "each entry waits in memory until its code checks out, then goes to the string", false, 1, {}});
    // The levels and methods a caller may choose (setCompressionLevel, setCompressionMethod).
    p.push_back({"jov-level1-compress", "JOVZip level 1 (fastest): setCompressionLevel(1) + addFiles + saveToFile",
                 CaseKind::Compress, "jov-level1-compress", {}, {}, arc("jov-level1.zip"), {}, {}, {}, {},
                 "ISA-L level 3 for entries up to 2 MiB, zlib 1 above", true, 1, {}});
    p.push_back({"jov-level9-compress", "JOVZip level 9 (maximum): setCompressionLevel(9) + addFiles + saveToFile",
                 CaseKind::Compress, "jov-level9-compress", {}, {}, arc("jov-level9.zip"), {}, {}, {}, {},
                 "libdeflate 12 for entries up to 2 MiB, zlib 9 above", true, 1, {}});
    p.push_back({"jov-lzma14-compress", "JOVZip LZMA (method 14, level 6): setCompressionMethod(14) + addFiles + saveToFile",
                 CaseKind::Compress, "jov-lzma14-compress", {}, {}, arc("jov-lzma14.zip"), {}, {}, {}, {},
                 "the zip LZMA 7-Zip, Python and bsdtar read; ratio against the deflate limit", false, 1, {}});
    p.push_back({"jov-lzma-compress", "JOVZip LZMA (method 15): setCompressionMethod(15) + addFiles + saveToFile",
                 CaseKind::Compress, "jov-lzma-compress", {}, {}, arc("jov-lzma.zip"), {}, {}, {}, {},
                 "this library's own LZMA blocks; ratio against the deflate limit", false, 1, {}});
    p.push_back({"jov-lzma-memory", "JOVZip LZMA (method 15): loadZipFile + extractToString of every entry",
                 CaseKind::Extract, "jov-memory", {}, {}, arc("jov-lzma.zip"), {}, {}, "jov-lzma-compress", {},
                 "ratio against the inflate limit", false, 1, {}});

#ifdef JOVZIP_TOOL_PATH
    // The path is fixed when this program is built, so the file is checked again here. Without the
    // macro the tool's rows are still planned and show up as skipped.
    const std::string tool = JOVZIP_TOOL_PATH;
    const std::string noTool = access(tool.c_str(), X_OK) == 0 ? "" : "the jovzip tool is not built";
#else
    const std::string tool;
    const std::string noTool = "the jovzip tool is not built";
#endif
    for (int threads : threadCounts(cores)) {
        const std::string t = threads == 1 ? "" : "-t" + std::to_string(threads);
        const std::string n = std::to_string(threads);
        // A missing tool is reported ahead of too few processors. The family is the library's own,
        // so the tool's archive must match the one of compressZipFiles at every thread count that
        // runs.
        p.push_back({"tool-create" + t, "jovzip create --threads " + n, CaseKind::Compress, {},
                     {tool, "create", arc("tool" + t + ".zip"), "-C", tree, ".", "--threads", n}, {}, arc("tool" + t + ".zip"), {},
                     {}, {}, noTool.empty() ? tooFew(threads) : noTool, {}, false, threads, "jov"});
    }
    for (int threads : threadCounts(cores)) {
        const std::string t = threads == 1 ? "" : "-t" + std::to_string(threads);
        const std::string n = std::to_string(threads);
        p.push_back({"tool-extract" + t, "jovzip extract --threads " + n, CaseKind::Extract, {},
                     {tool, "extract", arc("tool.zip"), out("tool" + t), "--threads", n}, {}, arc("tool.zip"),
                     out("tool" + t), {}, "tool-create", noTool.empty() ? tooFew(threads) : noTool,
                     threads == 1 ? "load by name (the stored bytes read in place, on one thread) + "
                                    "extractFilesContinuing, for every thread count"
                                  : "",
                     false, threads, {}});
    }

    // An empty path means the program was not found; it goes into the command line all the same,
    // because the skip text keeps that case from starting.
    const std::string zip = findProgram("zip"), unzip = findProgram("unzip");
    // Runs inside the tree with "." as its argument, so entry names are relative to the root, as
    // in the archives of the other tools.
    Plan zipC{"zip", "Info-ZIP zip -r -6 -q", CaseKind::Compress, {}, {zip, "-r", "-6", "-q", arc("infozip.zip"), "."},
              tree, arc("infozip.zip"), {}, {}, {}, zip.empty() ? "zip is not installed" : "", {}, false, 1, {}};
    Plan zipX{"unzip", "Info-ZIP unzip -q", CaseKind::Extract, {}, {unzip, "-q", arc("infozip.zip"), "-d", out("unzip")},
              {}, arc("infozip.zip"), out("unzip"), {}, "zip", unzip.empty() ? "unzip is not installed" : "", {}, false, 1, {}};
    p.push_back(zipC);
    p.push_back(zipX);
    for (const char* level : {"1", "9"})
        p.push_back({std::string("zip-") + level, std::string("Info-ZIP zip -r -") + level + " -q", CaseKind::Compress, {},
                     {zip, "-r", std::string("-") + level, "-q", arc(std::string("infozip-") + level + ".zip"), "."}, tree,
                     arc(std::string("infozip-") + level + ".zip"), {}, {}, {}, zip.empty() ? "zip is not installed" : "",
                     {}, false, 1, {}});

    const std::string py = pythonProgram();
    // With -c, Python places the arguments after the script from sys.argv[1] on, which is where
    // both scripts look for them.
    p.push_back({"python-write", "Python zipfile write (ZIP_DEFLATED, compresslevel=6)", CaseKind::Compress, {},
                 {py, "-c", PythonWrite, tree, arc("python.zip")}, {}, arc("python.zip"), {}, {}, {},
                 py.empty() ? "python3 is not installed" : "", {}, false, 1, {}});
    p.push_back({"python-extract", "Python zipfile extractall", CaseKind::Extract, {},
                 {py, "-c", PythonExtract, arc("python.zip"), out("python")}, {}, arc("python.zip"), out("python"), {},
                 "python-write", py.empty() ? "python3 is not installed" : "", {}, false, 1, {}});

    const std::string bsdtar = findProgram("bsdtar");
    p.push_back({"bsdtar-c", "bsdtar --format zip -cf", CaseKind::Compress, {},
                 {bsdtar, "--format", "zip", "-cf", arc("bsdtar.zip"), "-C", tree, "."}, {}, arc("bsdtar.zip"), {}, {},
                 {}, bsdtar.empty() ? "bsdtar is not installed" : "", "libarchive's default deflate level", false, 1, {}});
    // bsdtar changes into the directory after -C and does not create it; runOnce has made it by
    // then.
    p.push_back({"bsdtar-x", "bsdtar -xf", CaseKind::Extract, {}, {bsdtar, "-xf", arc("bsdtar.zip"), "-C", out("bsdtar")},
                 {}, arc("bsdtar.zip"), out("bsdtar"), {}, "bsdtar-c", bsdtar.empty() ? "bsdtar is not installed" : "",
                 {}, false, 1, {}});

    const std::string sz = findProgram("7zz");
    // -mmt=1 keeps 7-Zip on the one thread the plan states, and -bso0 and -bsp0 silence its
    // messages and progress.
    p.push_back({"7zz-a", "7zz a -tzip -mx=5 -mmt=1", CaseKind::Compress, {},
                 {sz, "a", "-tzip", "-mx=5", "-mmt=1", "-bso0", "-bsp0", arc("7zz.zip"), "."}, tree, arc("7zz.zip"), {},
                 {}, {}, sz.empty() ? "7zz is not installed" : "", {}, false, 1, {}});
    for (const char* level : {"1", "9"})
        p.push_back({std::string("7zz-a-mx") + level, std::string("7zz a -tzip -mx=") + level + " -mmt=1",
                     CaseKind::Compress, {},
                     {sz, "a", "-tzip", std::string("-mx=") + level, "-mmt=1", "-bso0", "-bsp0",
                      arc(std::string("7zz-mx") + level + ".zip"), "."},
                     tree, arc(std::string("7zz-mx") + level + ".zip"), {}, {}, {},
                     sz.empty() ? "7zz is not installed" : "", {}, false, 1, {}});
    // 7-Zip wants the directory attached to -o with no space, hence one joined argument.
    p.push_back({"7zz-x", "7zz x", CaseKind::Extract, {}, {sz, "x", "-y", "-bso0", "-bsp0", "-o" + out("7zz"), arc("7zz.zip")},
                 {}, arc("7zz.zip"), out("7zz"), {}, "7zz-a", sz.empty() ? "7zz is not installed" : "", {}, false, 1, {}});

    // Peers on four processors: pigz over a tar stream (one deflate stream split across threads,
    // not a zip archive), and 7-Zip's zip writer with four threads.
    const std::string pigz = findProgram("pigz"), tar = findProgram("tar"), sh = findProgram("sh");
    // The first reason that applies is reported: no pigz, then no tar, then fewer than four
    // processors.
    const std::string noPigz = pigz.empty() ? "pigz is not installed" : tar.empty() ? "tar is not installed" : tooFew(4);
    // A pipe needs a shell. The arguments after the script become $0, $1 and $2, and the quotes
    // around them keep paths with spaces whole, which pasting the paths into the script would not.
    p.push_back({"pigz-c", "tar -cf - | pigz -p4 -6", CaseKind::Compress, {},
                 {sh, "-c", "\"$0\" -cf - . | \"$1\" -p4 -6 > \"$2\"", tar, pigz, arc("pigz.tar.gz")}, tree,
                 arc("pigz.tar.gz"), {}, {}, {}, noPigz, "a tar stream, not a zip archive", false, 4, {}});
    // Here $0 is pigz and $1 is tar, the reverse of the case above, since the pipe starts with
    // pigz.
    p.push_back({"pigz-x", "pigz -dc -p4 | tar -xf -", CaseKind::Extract, {},
                 {sh, "-c", "\"$0\" -dc -p4 \"$2\" | \"$1\" -xf - -C \"$3\"", pigz, tar, arc("pigz.tar.gz"),
                  out("pigz")},
                 {}, arc("pigz.tar.gz"), out("pigz"), {}, "pigz-c", noPigz,
                 "pigz decompresses on one thread (the others read, write and check)", false, 4, {}});
    p.push_back({"7zz-a-mt4", "7zz a -tzip -mx=5 -mmt=4", CaseKind::Compress, {},
                 {sz, "a", "-tzip", "-mx=5", "-mmt=4", "-bso0", "-bsp0", arc("7zz-mt4.zip"), "."}, tree,
                 arc("7zz-mt4.zip"), {}, {}, {}, sz.empty() ? "7zz is not installed" : tooFew(4), {}, false, 4, {}});
    p.push_back({"7zz-x-mt4", "7zz x -mmt=4", CaseKind::Extract, {},
                 {sz, "x", "-y", "-mmt=4", "-bso0", "-bsp0", "-o" + out("7zz-mt4"), arc("7zz-mt4.zip")}, {},
                 arc("7zz-mt4.zip"), out("7zz-mt4"), {}, "7zz-a-mt4", sz.empty() ? "7zz is not installed" : tooFew(4),
                 {}, false, 4, {}});
    return p;
}

// ok is set only at the very end of runOnce. When it is false, wrong tells output that did not
// match from a run that did not work, and why holds the text for the row's note.
struct RunOutcome {
    bool ok = false;
    bool wrong = false;
    std::string why;
    double seconds = 0;
    double rssMiB = 0;
};

// A child that did not start or did not exit 0, in words, with the start of what it printed.
std::string whyItFailed(const ChildResult& r, const std::string& errFile)
{
    // Asked in this order because a later answer means something only if the earlier ones do not
    // apply: a process that did not start has no signal, and a killed one has no exit code of its
    // own.
    std::string why = !r.started ? "could not start"
                      : r.signal ? "killed by signal " + std::to_string(r.signal)
                                 : "exit code " + std::to_string(r.exitCode);
    const std::string err = firstLines(errFile);
    if (!err.empty())
        why += ": " + err;
    return why;
}

// Performs one run of a case: clears what an earlier run left, starts the child, takes the time
// and peak memory, and compares an extracted tree with the source. Each early return leaves ok
// false with the reason in why. Clearing, flushing and comparing lie outside the time reported.
RunOutcome runOnce(const Plan& c, const std::string& tree, const std::string& work, const std::string& self)
{
    RunOutcome o;
    const std::string errFile = work + "/" + c.id + ".stderr";
    const std::string resultFile = work + "/" + c.id + ".result";
    // zip and 7zz add to an archive that already exists, so a second run would do different work
    // from the first. Extract cases keep the file, which is their input.
    if (c.kind == CaseKind::Compress && !c.archive.empty())
        std::remove(c.archive.c_str());
    if (!c.out.empty()) {
        // Starts from an empty directory, so files left by the previous run cannot stand in for
        // ones this run failed to write.
        removeTree(c.out);
        mkdir(c.out.c_str(), 0755);
    }
    // Untimed: the previous run's written files are flushed now, not while this run is timed
    // (their writeback otherwise lands on whichever case comes next).
    ::sync();
    if (!c.child.empty()) {
        // Without this, a child that died before writing its figures would be credited with the
        // seconds of the run before.
        std::remove(resultFile.c_str());
        // main recognises a child by --case as its first argument, so it has to come first after
        // the program. Values that do not apply are passed as empty strings, not left out, because
        // childMain reads the rest strictly in pairs.
        const ChildResult r = runChild(pinned({self, "--case", c.child, "--tree", tree, "--archive", c.archive, "--out",
                                               c.out, "--password", c.password, "--result", resultFile, "--budget",
                                               g_budget, "--threads", std::to_string(c.threads)},
                                              c.threads),
                                       {}, errFile);
        // Stored before the checks, so the peak of a failing run still reaches the row.
        o.rssMiB = r.maxRssMiB;
        auto res = readResult(resultFile);
        // A wrong or failed line is looked at only after this test, so it counts only from a child
        // that exited 0 and also wrote seconds.
        if (!r.started || r.exitCode != 0 || !res.count("seconds")) {
            o.why = whyItFailed(r, errFile);
            return o;
        }
        if (res.count("wrong")) {
            o.wrong = true;
            o.why = res["wrong"];
            return o;
        }
        if (res.count("failed")) {
            o.why = res["failed"];
            return o;
        }
        o.seconds = std::strtod(res["seconds"].c_str(), nullptr);
    } else {
        // A tool cannot time its own work, so the figure is the whole process and includes its
        // start-up.
        const ChildResult r = runChild(pinned(c.tool, c.threads), c.cwd, errFile);
        o.rssMiB = r.maxRssMiB;
        if (!r.started || r.exitCode != 0) {
            o.why = whyItFailed(r, errFile);
            return o;
        }
        o.seconds = r.wallSeconds;
    }
    if (!c.out.empty()) {
        // The child may have exited 0 and still have written wrong files; an empty answer from
        // compareTree means the two trees match.
        const std::string why = compareTree(listTree(tree), c.out);
        if (!why.empty()) {
            o.wrong = true;
            o.why = why;
            return o;
        }
    }
    o.ok = true;
    return o;
}

std::string makeWorkdir(const std::string& base)
{
    std::string b = base;
    if (b.empty()) {
        const char* t = std::getenv("TMPDIR");
        // A TMPDIR that is set but empty counts as unset.
        b = t && *t ? t : "/tmp";
    }
    std::string templ = b + "/jovzip-bench-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    // mkdtemp replaces the six X in place, so it needs a writable copy that ends in a zero byte.
    // The name is new each time, which lets several runs share one base directory.
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("cannot create a directory in " + b + ": " + std::strerror(errno));
    return buf.data();
}

std::string absolute(const std::string& path)
{
    // With a null second argument realpath allocates the result, which is why it is freed below. A
    // path that cannot be resolved is returned as given. Some tools start in another directory,
    // where a relative path would point elsewhere.
    char* r = realpath(path.c_str(), nullptr);
    if (!r)
        return path;
    std::string s = r;
    std::free(r);
    return s;
}

bool writeText(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
    // The flush pushes the buffered bytes out, so a full disk shows up here and not in the
    // destructor, which reports nothing. A file that did not open also ends up false.
    return bool(f.flush());
}

int childMain(int argc, char** argv)
{
    CaseArgs a;
    // Steps through name and value pairs and ignores names it does not know. The thread count and
    // the budget go straight into the library's settings, so they are in force before the case
    // starts. A budget of "1.5" becomes 1572864 bytes, "unlimited" becomes -1, and an empty one
    // leaves the library's default alone.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--case") a.name = v;
        else if (k == "--tree") a.tree = v;
        else if (k == "--archive") a.archive = v;
        else if (k == "--out") a.out = v;
        else if (k == "--password") a.password = v;
        else if (k == "--result") a.result = v;
        else if (k == "--threads")
            setEntryThreadCount(std::atoi(v.c_str()));
        else if (k == "--budget" && !v.empty())
            setStagingMemoryBudget(v == "unlimited" ? -1 : static_cast<qint64>(std::strtod(v.c_str(), nullptr) * 1048576.0));
    }
    return runChildCase(a);
}

// The codec survey on the caller's tree or a generated one of the same size as the cases'.
int surveyMain(const Options& opt)
{
    // A tree given by the caller needs no work directory, so nothing is created or removed.
    if (!opt.tree.empty())
        return codecSurvey(absolute(opt.tree));
    const std::string work = makeWorkdir(opt.workdir);
    progress("making a tree of " + std::to_string(int(opt.sizeMB)) + " MB in " + work + "/tree");
    // Sizes are in decimal megabytes: the default of 200 asks for 200,000,000 bytes.
    makeTree(work + "/tree", uint64_t(opt.sizeMB * 1e6));
    progress("");
    const int rc = codecSurvey(work + "/tree");
    if (opt.keep)
        std::fprintf(stderr, "jovzip-bench: kept %s\n", work.c_str());
    else
        removeTree(work);
    return rc;
}

// Sets the globals, makes or lists the tree, measures an idle child, runs the plans in order, then
// writes the reports and removes the work directory unless --keep is given. Failures of single
// cases are kept in their rows and do not stop the others; exceptions pass through to main.
int benchMain(const Options& opt)
{
    const std::string self = selfPath();
    g_budget = opt.budget;
    const std::string work = makeWorkdir(opt.workdir);
    Report report;
    report.runs = opt.runs;
    // With --cpus the length of the list counts as the machine's size, so --cpus 0,2 gives two
    // cores, and the cases with four threads are skipped.
    report.cores = opt.cpus.empty() ? int(sysconf(_SC_NPROCESSORS_ONLN)) : int(opt.cpus.size());
    g_cpus = opt.cpus;
    if (g_cpus.empty())
        for (int i = 0; i < report.cores; ++i)
            g_cpus.push_back(i);
    g_taskset = findProgram("taskset");

    std::string tree;
    if (!opt.tree.empty()) {
        tree = absolute(opt.tree);
    } else {
        // A generated tree lies inside the work directory and goes away with it; one given with
        // --tree lies wherever the caller has it.
        tree = work + "/tree";
        progress("making a tree of " + std::to_string(int(opt.sizeMB)) + " MB in " + tree);
        makeTree(tree, uint64_t(opt.sizeMB * 1e6));
        report.treeGenerated = true;
    }
    const TreeListing listing = listTree(tree);
    report.treePath = tree;
    report.treeBytes = listing.totalBytes;
    report.treeFiles = listing.files;
    report.treeDirs = listing.dirs;
    report.largestFile = listing.largestFile;
    if (listing.files == 0)
        throw std::runtime_error("the tree " + tree + " holds no files");

    {
        // The peak of a child given the "noop" job is kept as the floor for the memory figures.
        // Its time is not used and it gets no row.
        Plan idle{"noop", "", CaseKind::Compress, "noop", {}, {}, {}, {}, {}, {}, {}, {}, false, 1, {}};
        report.rssFloorMiB = runOnce(idle, tree, work, self).rssMiB;
    }

    std::vector<Plan> plans = planCases(tree, work, self, report.cores);
    // Holds a status for each case reached so far, skipped ones included. An id that is absent was
    // filtered out by --only or has not come up yet.
    std::map<std::string, CaseStatus> done;
    std::map<std::string, std::pair<std::string, std::string>> familyArchive; // family -> (case, sha256)
    const std::string unzip = findProgram("unzip");
    int index = 0, total = 0;
    for (const Plan& c : plans)
        total += opt.only.empty() || opt.only.count(c.id);
    for (const Plan& c : plans) {
        // The filter does not pull in the case another one depends on: --only jov-extract by
        // itself is reported as skipped, while --only jov-compress,jov-extract runs both.
        if (!opt.only.empty() && !opt.only.count(c.id))
            continue;
        ++index;
        CaseRow row;
        row.id = c.id;
        row.title = c.title;
        row.kind = c.kind;
        row.note = c.note;
        if (!c.skip.empty()) {
            row.status = CaseStatus::Skipped;
            row.note = c.skip;
        } else if (!c.needs.empty() && (!done.count(c.needs) || done[c.needs] != CaseStatus::Ok)) {
            row.status = CaseStatus::Skipped;
            row.note = "needs the archive of case " + c.needs + ", which did not succeed" +
                       (done.count(c.needs) ? "" : " or was not run");
        } else {
            // Stops at the first run that fails; the times of the runs before it stay in the row.
            for (int run = 1; run <= opt.runs; ++run) {
                progress("[" + std::to_string(index) + "/" + std::to_string(total) + "] " + c.title + ": run " +
                         std::to_string(run) + "/" + std::to_string(opt.runs));
                const RunOutcome o = runOnce(c, tree, work, self);
                // The highest peak of all runs, not the median as with the times.
                row.peakRssMiB = std::max(row.peakRssMiB, o.rssMiB);
                if (!o.ok) {
                    row.status = o.wrong ? CaseStatus::Wrong : CaseStatus::Failed;
                    row.note = o.why;
                    break;
                }
                row.seconds.push_back(o.seconds);
                // Encryption normally mixes random bytes into each entry, so archives with a
                // password are not expected to repeat and are not hashed.
                if ((c.kind == CaseKind::Compress) && !c.archive.empty() && c.password.empty()) {
                    // JOVZip's archives are byte for byte alike from run to run, and within a
                    // family whatever the thread count; the peers' are only shown (a gzip
                    // stream of a pipe carries the moment it was made).
                    const std::string sha = sha256Of(c.archive);
                    // Run 1 sets the reference. A case without a family keeps this hash for
                    // display and is not held to it in later runs.
                    if (run == 1) {
                        row.sha256 = sha;
                    } else if (!c.family.empty() && sha != row.sha256) {
                        row.status = CaseStatus::Wrong;
                        row.note = "the archive of run " + std::to_string(run) + " differs from run 1's (sha256 " +
                                   sha.substr(0, 16) + " against " + row.sha256.substr(0, 16) + ")";
                        break;
                    }
                }
                if (run == 1 && c.testWithUnzip && !unzip.empty()) {
                    // A second opinion on the archive: reported, not a failure of the case, since
                    // the case's own extraction is what the figures stand for.
                    std::vector<std::string> t = {unzip, "-tq"};
                    // unzip would otherwise ask for the password on the terminal.
                    if (!c.password.empty()) {
                        t.push_back("-P");
                        t.push_back(c.password);
                    }
                    t.push_back(c.archive);
                    const std::string log = work + "/" + c.id + ".unzip-t";
                    // The tool's output goes to the log, so that firstLines can quote it in the
                    // note.
                    const ChildResult r = runChild(t, {}, log + ".err", log);
                    if (!r.started || r.exitCode != 0) {
                        row.note += std::string(row.note.empty() ? "" : "; ") + "unzip -t reports errors (exit " +
                                    std::to_string(r.exitCode) + "): " + firstLines(log);
                    }
                }
            }
            // The check within a case is done by now; this one compares cases. The first
            // successful case of a family becomes the reference, and a later one that differs is
            // the one marked wrong. With every case selected, the reference is jov-compress and
            // the tool is measured against it.
            if (row.status == CaseStatus::Ok && !c.family.empty() && !row.sha256.empty()) {
                const auto known = familyArchive.find(c.family);
                if (known == familyArchive.end()) {
                    familyArchive[c.family] = {c.title, row.sha256};
                } else if (known->second.second != row.sha256) {
                    row.status = CaseStatus::Wrong;
                    row.note = "the archive differs from that of " + known->second.first + " (sha256 " +
                               row.sha256.substr(0, 16) + " against " + known->second.second.substr(0, 16) + ")";
                }
            }
            if (row.status == CaseStatus::Ok && !c.archive.empty() &&
                (c.kind == CaseKind::Compress || c.kind == CaseKind::LimitCompress))
                row.archiveMB = double(sizeOf(c.archive)) / 1e6;
            // The limit cases leave no archive, so the size is taken from the result file that the
            // last run left in the work directory.
            if (row.status == CaseStatus::Ok && c.kind == CaseKind::LimitCompress) {
                const auto res = readResult(work + "/" + c.id + ".result");
                if (res.count("archive_bytes"))
                    row.archiveMB = std::strtod(res.at("archive_bytes").c_str(), nullptr) / 1e6;
            }
            // Only the extracted tree goes. The archive stays for the cases that still need it.
            if (!c.out.empty())
                removeTree(c.out);
        }
        // Stored for skipped cases as well, so a case that depends on a skipped one is skipped in
        // turn.
        done[c.id] = row.status;
        report.rows.push_back(row);
    }
    progress("");
    if (isTerminal())
        std::fprintf(stderr, "\r\033[K");

    // Runs once the last row is in and before any of the three renderings below.
    summarize(report);
    if (!opt.only.empty())
        report.notes.push_back("only some cases were run (--only)");
    report.notes.push_back("tool cases time the whole process from spawn to exit, standard output to /dev/null; "
                           "JOVZip and limit cases time the job inside their child, without process start-up");
    report.notes.push_back(g_taskset.empty()
                               ? std::string("taskset is not installed: no case is pinned to its processors")
                               : "every case runs pinned (taskset) to as many processors as it may use threads, "
                                 "taken in this order: " + cpuList(int(g_cpus.size())));
    report.notes.push_back("the archives of the JOVZip compress cases without a password (library and tool, "
                           "every thread count) must be byte for byte alike, from run to run too: a case whose "
                           "sha256 differs is marked wrong");
    report.notes.push_back("extractions to a directory are compared with the tree byte for byte by the parent after "
                           "each run (untimed); archives made by JOVZip are also tested with unzip -t where it is "
                           "installed");

    // The table is written out before the JSON and SVG files are tried, so a failure there does
    // not cost the results.
    std::fputs(markdown(report).c_str(), stdout);
    std::fflush(stdout);
    int rc = 0;
    if (!opt.jsonFile.empty() && !writeText(opt.jsonFile, json(report))) {
        std::fprintf(stderr, "jovzip-bench: cannot write %s\n", opt.jsonFile.c_str());
        rc = 2;
    }
    if (!opt.svgFile.empty() && !writeText(opt.svgFile, svg(report))) {
        std::fprintf(stderr, "jovzip-bench: cannot write %s\n", opt.svgFile.c_str());
        rc = 2;
    }
    if (opt.keep)
        std::fprintf(stderr, "jovzip-bench: kept %s\n", work.c_str());
    else
        removeTree(work);
    // A report that could not be written keeps its code 2; otherwise one wrong or failed case
    // gives 1. Skipped cases do not count, so a machine without some of the tools still ends with
    // 0.
    for (const CaseRow& r : report.rows)
        if (r.status == CaseStatus::Wrong || r.status == CaseStatus::Failed)
            rc = rc ? rc : 1;
    return rc;
}

bool parseOptions(int argc, char** argv, Options& opt, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Stores the next argument and moves i past it. At the end of the command line it sets
        // error and returns false, which the callers pass straight on to main.
        const auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--size") {
            if (!value(v)) return false;
            // strtod gives 0 for text that is not a number, so the test below catches that along
            // with zero and negative sizes; written as a negation, it rejects NaN too.
            opt.sizeMB = std::strtod(v.c_str(), nullptr);
            if (!(opt.sizeMB > 0)) { error = "--size must be a positive number of MB"; return false; }
        } else if (a == "--runs") {
            if (!value(v)) return false;
            // atoi gives 0 for text, which the lower bound rejects.
            opt.runs = std::atoi(v.c_str());
            opt.runsGiven = true;
            if (opt.runs < 1) { error = "--runs must be at least 1"; return false; }
        } else if (a == "--tree") {
            if (!value(opt.tree)) return false;
        } else if (a == "--json") {
            if (!value(opt.jsonFile)) return false;
        } else if (a == "--svg") {
            if (!value(opt.svgFile)) return false;
        } else if (a == "--workdir") {
            if (!value(opt.workdir)) return false;
        } else if (a == "--only") {
            if (!value(v)) return false;
            // Empty parts are dropped, so "zip,,unzip" selects two cases. A second --only adds to
            // the set.
            std::stringstream ss(v);
            std::string id;
            while (std::getline(ss, id, ','))
                if (!id.empty())
                    opt.only.insert(id);
        } else if (a == "--quick") {
            opt.quick = true;
        } else if (a == "--keep") {
            opt.keep = true;
        } else if (a == "--budget") {
            if (!value(opt.budget)) return false;
        } else if (a == "--cpus") {
            if (!value(v)) return false;
            // The order is kept, since processors are given out from the front: with --cpus 4,6 a
            // case of one thread runs on 4 and a case of two threads on 4 and 6.
            std::stringstream ss(v);
            std::string id;
            while (std::getline(ss, id, ','))
                if (!id.empty())
                    opt.cpus.push_back(std::atoi(id.c_str()));
            if (opt.cpus.empty()) { error = "--cpus needs a list of processors"; return false; }
        } else if (a == "--codec-survey") {
            opt.codecSurvey = true;
        } else if (a == "--list") {
            opt.list = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(Usage, stdout);
            std::exit(0);
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    // Applied after the loop, so the position of --quick does not matter: it overrides any --size,
    // while an explicit --runs stands.
    if (opt.quick) {
        opt.sizeMB = 4;
        if (!opt.runsGiven)
            opt.runs = 1;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the options are parsed, since parseOptions knows nothing of --case and
    // would refuse it.
    if (argc > 1 && std::strcmp(argv[1], "--case") == 0)
        return childMain(argc, argv);
    Options opt;
    std::string error;
    if (!parseOptions(argc, argv, opt, error)) {
        std::fprintf(stderr, "jovzip-bench: %s\n%s", error.c_str(), Usage);
        return 2;
    }
    if (opt.list) {
        // The paths are placeholders because only ids and titles are printed. Cases that would be
        // skipped here are listed as well.
        for (const Plan& p : planCases("TREE", "WORK", {}, int(sysconf(_SC_NPROCESSORS_ONLN))))
            std::printf("%-18s %s\n", p.id.c_str(), p.title.c_str());
        return 0;
    }
    try {
        return opt.codecSurvey ? surveyMain(opt) : benchMain(opt);
    } catch (const std::exception& e) {
        // The leading newline leaves the progress line, which may still be on the terminal without
        // an end of its own.
        std::fprintf(stderr, "\njovzip-bench: %s\n", e.what());
        return 2;
    }
}
