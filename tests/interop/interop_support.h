#pragma once
// What the interoperability programs share: the partner tools' checks and extractions, python
// helper scripts, and trees of files on disk.
#include "testsupport.h"
#include <jovzip/jovzip.h>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QSet>
#include <clocale>
#include <cstdlib>

namespace interop {

// The tools and Qt's local 8-bit codec must agree on UTF-8 for names outside ASCII, whatever
// locale the test runner was started in. Runs before main and before Qt picks its codec.
inline const bool utf8Locale = [] {
    setenv("LC_ALL", "C.UTF-8", 1);
    setlocale(LC_ALL, "");
    return true;
}();

using testsupport::ToolResult;
using testsupport::describe;
using testsupport::runTool;

// Runs a shell command line; for the cases that need a pipe.
inline ToolResult shell(const QString& commandLine, const QString& cwd = QString())
{
    return runTool(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), commandLine}, cwd);
}

// Removes a directory whatever its names: a tool that converts names may leave bytes that are
// not UTF-8, which QDir cannot name.
inline void removeAll(const QString& path)
{
    if (!path.isEmpty())
        runTool(QStringLiteral("rm"), {QStringLiteral("-rf"), path});
}

inline QString quoted(const QString& path)
{
    QString s = path;
    s.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

// Python with zipfile, looked up once: starting an interpreter is the slow part of these tests.
inline QString pythonPath()
{
    static const QString path = testsupport::python();
    return path;
}

inline ToolResult python(const char* script, const QStringList& args)
{
    return runTool(pythonPath(), QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + args);
}

// testzip() with the password set: exit 0 when every entry reads back with a good CRC.
constexpr const char* PyTestZip = R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
if sys.argv[2]:
    z.setpassword(sys.argv[2].encode())
bad = z.testzip()
if bad is not None:
    print("bad entry:", bad)
    sys.exit(1)
print("ok", len(z.infolist()))
)PY";

constexpr const char* PyExtractAll = R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
z.extractall(sys.argv[3], pwd=sys.argv[2].encode() if sys.argv[2] else None)
)PY";

// One line per entry, in central directory order: name, method, encrypted bit, CRC-32, sizes and
// a digest of the stored (still compressed, still encrypted) bytes found through the local header.
constexpr const char* PyRawEntries = R"PY(
import sys, zipfile, struct, hashlib
p = sys.argv[1]
z = zipfile.ZipFile(p)
f = open(p, "rb")
for i in z.infolist():
    f.seek(i.header_offset)
    h = f.read(30)
    if h[:4] != b"PK\x03\x04":
        print(i.filename, "no local header at", i.header_offset)
        continue
    n, e = struct.unpack("<HH", h[26:30])
    f.seek(i.header_offset + 30 + n + e)
    raw = f.read(i.compress_size)
    print(i.filename, i.compress_type, i.flag_bits & 1, "%08x" % i.CRC, i.compress_size, i.file_size,
          hashlib.sha256(raw).hexdigest())
)PY";

// Writes the tree with python's zipfile: argv = out ("-" for standard output), compression,
// target ("file", "unseekable": an object with write() only, "stdout"), and optionally "zip64":
// every file written with force_zip64 (ZIP64 records over small data).
constexpr const char* PyWriteTree = R"PY(
import sys, os, zipfile
out, comp, target = sys.argv[1], sys.argv[2], sys.argv[3]
zip64 = len(sys.argv) > 4 and sys.argv[4] == "zip64"
class WriteOnly:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
if target == "stdout":
    fp = sys.stdout.buffer
elif target == "unseekable":
    fp = WriteOnly(open(out, "wb"))
else:
    fp = open(out, "wb")
method = zipfile.ZIP_DEFLATED if comp == "deflated" else zipfile.ZIP_STORED
with zipfile.ZipFile(fp, "w", compression=method) as z:
    for root, dirs, files in os.walk("t"):
        dirs.sort()
        z.write(root)
        for name in sorted(files):
            path = os.path.join(root, name)
            if not zip64:
                z.write(path)
                continue
            info = zipfile.ZipInfo.from_file(path)
            info.compress_type = method
            with open(path, "rb") as src, z.open(info, "w", force_zip64=True) as dst:
                dst.write(src.read())
fp.flush()
)PY";

// Every partner's own check of an archive, and its extraction into a directory.
enum class Tool { Unzip, Python, SevenZip };

inline const char* toolName(Tool t)
{
    switch (t) {
    case Tool::Unzip: return "unzip";
    case Tool::Python: return "python3";
    case Tool::SevenZip: return "7zz";
    }
    return "?";
}

inline void PrintTo(Tool t, std::ostream* os) { *os << toolName(t); }

inline QString toolPath(Tool t)
{
    return t == Tool::Python ? pythonPath() : testsupport::findTool(QString::fromLatin1(toolName(t)));
}

inline ToolResult testArchive(Tool t, const QString& zip, const QString& password)
{
    const QString exe = toolPath(t);
    switch (t) {
    case Tool::Unzip:
        return password.isEmpty() ? runTool(exe, {QStringLiteral("-t"), zip})
                                  : runTool(exe, {QStringLiteral("-t"), QStringLiteral("-P"), password, zip});
    case Tool::Python:
        return python(PyTestZip, {zip, password});
    case Tool::SevenZip: {
        QStringList args{QStringLiteral("t"), QStringLiteral("-y")};
        if (!password.isEmpty())
            args << QStringLiteral("-p") + password;
        return runTool(exe, args << zip);
    }
    }
    return {};
}

inline ToolResult extractArchive(Tool t, const QString& zip, const QString& password, const QString& dir)
{
    QDir().mkpath(dir);
    const QString exe = toolPath(t);
    switch (t) {
    case Tool::Unzip: {
        QStringList args{QStringLiteral("-o"), QStringLiteral("-q")};
        if (!password.isEmpty())
            args << QStringLiteral("-P") << password;
        return runTool(exe, args << zip << QStringLiteral("-d") << dir);
    }
    case Tool::Python:
        return python(PyExtractAll, {zip, password, dir});
    case Tool::SevenZip: {
        QStringList args{QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + dir};
        if (!password.isEmpty())
            args << QStringLiteral("-p") + password;
        return runTool(exe, args << zip);
    }
    }
    return {};
}

// A tree on disk: files by relative path ("/"-separated) and the relative paths of directories.
struct Tree {
    QMap<QString, QByteArray> files;
    QSet<QString> dirs;
};

inline Tree readTree(const QString& root)
{
    Tree t;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = base.relativeFilePath(path);
        if (it.fileInfo().isDir())
            t.dirs.insert(rel);
        else
            t.files.insert(rel, testsupport::readFile(path));
    }
    return t;
}

inline void writeTree(const QString& root, const Tree& t)
{
    QDir().mkpath(root);
    for (const QString& d : t.dirs)
        QDir().mkpath(root + QLatin1Char('/') + d);
    for (auto it = t.files.constBegin(); it != t.files.constEnd(); ++it)
        testsupport::writeFile(root + QLatin1Char('/') + it.key(), it.value());
}

// Every directory that holds a file, and the directories themselves, as readTree reports them.
inline QSet<QString> impliedDirs(const Tree& t)
{
    QSet<QString> out = t.dirs;
    for (auto it = t.files.constBegin(); it != t.files.constEnd(); ++it) {
        QString p = it.key();
        for (int slash = p.lastIndexOf(QLatin1Char('/')); slash > 0; slash = p.lastIndexOf(QLatin1Char('/'))) {
            p.truncate(slash);
            out.insert(p);
        }
    }
    return out;
}

// Compares an extracted tree with what was expected, file by file, with a readable report.
inline ::testing::AssertionResult sameTree(const Tree& expected, const Tree& actual)
{
    QStringList problems;
    for (auto it = expected.files.constBegin(); it != expected.files.constEnd(); ++it) {
        if (!actual.files.contains(it.key())) {
            problems << QStringLiteral("missing file ") + it.key();
            continue;
        }
        const QByteArray& got = actual.files[it.key()];
        if (got != it.value())
            problems << QStringLiteral("different bytes in %1 (%2 bytes, expected %3)")
                            .arg(it.key())
                            .arg(got.size())
                            .arg(it.value().size());
    }
    for (auto it = actual.files.constBegin(); it != actual.files.constEnd(); ++it)
        if (!expected.files.contains(it.key()))
            problems << QStringLiteral("unexpected file ") + it.key();
    const QSet<QString> wantDirs = impliedDirs(expected);
    for (const QString& d : wantDirs)
        if (!actual.dirs.contains(d))
            problems << QStringLiteral("missing directory ") + d;
    for (const QString& d : actual.dirs)
        if (!wantDirs.contains(d))
            problems << QStringLiteral("unexpected directory ") + d;
    if (problems.isEmpty())
        return ::testing::AssertionSuccess();
    problems.sort();
    return ::testing::AssertionFailure() << problems.join(QLatin1Char('\n')).toStdString();
}

inline std::string exceptionText(const JOVException& e)
{
    return e.message.toStdString() + " (code " + std::to_string(e.code) + ")";
}

// Runs body; a JOVException becomes a test failure that shows its message.
#define INTEROP_NO_THROW(body)                                                                 \
    try {                                                                                      \
        body;                                                                                  \
    } catch (const JOVException& e_) {                                                         \
        FAIL() << "JOVException: " << interop::exceptionText(e_);                              \
    }

} // namespace interop
