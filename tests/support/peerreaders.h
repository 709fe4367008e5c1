#pragma once
// Other tools reading an archive, each saying what it found as "name size crc" lines (sorted
// out of the way of their own formats): Python's zipfile, Info-ZIP's unzip (its test), 7-Zip
// (its test), bsdtar reading the archive as a stream from its standard input, and Java's
// ZipInputStream, also a forward reader. A tool that is missing gives an empty string and skip.
#include "testsupport.h"
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <zlib.h>
#include <memory>

namespace peerreaders {

struct Expected {
    QString name;
    QByteArray content;
};

inline QString line(const QString& name, qint64 size, quint32 crc)
{
    return QStringLiteral("%1 %2 %3").arg(name).arg(size).arg(crc, 8, 16, QLatin1Char('0'));
}

inline QString linesOf(const QList<Expected>& entries, bool withDirectories = true)
{
    QStringList out;
    for (const Expected& e : entries) {
        if (!withDirectories && e.name.endsWith(QLatin1Char('/')))
            continue;
        const quint32 crc = quint32(::crc32(0, reinterpret_cast<const Bytef*>(e.content.constData()), uInt(e.content.size())));
        out << line(e.name, e.content.size(), crc);
    }
    return out.join(QLatin1Char('\n'));
}

// Python: every entry, read through zipfile with the password.
inline testsupport::ToolResult python(const QString& archive, const QString& password)
{
    const QString py = testsupport::python();
    if (py.isEmpty())
        return {};
    const QString script = QStringLiteral(
        "import sys, zipfile, zlib\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "pw = sys.argv[2].encode() or None\n"
        "print('\\n'.join('%s %d %08x' % (i.filename, len(d), zlib.crc32(d)) for i in z.infolist() "
        "for d in [z.read(i, pwd=pw)]), end='')\n");
    return testsupport::runTool(py, {QStringLiteral("-c"), script, archive, password});
}

// Java's ZipInputStream over the archive on its standard input (compiled once per process).
inline QString javaClassDirectory()
{
    static std::unique_ptr<QTemporaryDir> dir;
    static QString ready;
    if (dir)
        return ready;
    dir.reset(new QTemporaryDir);
    const QString javac = testsupport::findTool(QStringLiteral("javac"));
    if (javac.isEmpty() || testsupport::findTool(QStringLiteral("java")).isEmpty())
        return ready;
    testsupport::writeFile(dir->filePath(QStringLiteral("ZipList.java")),
                           "import java.util.zip.*; import java.io.*;\n"
                           "public class ZipList { public static void main(String[] a) throws Exception {\n"
                           "  ZipInputStream z = new ZipInputStream(new BufferedInputStream(System.in));\n"
                           "  ZipEntry e; byte[] b = new byte[65536]; StringBuilder out = new StringBuilder();\n"
                           "  while ((e = z.getNextEntry()) != null) { CRC32 c = new CRC32(); long n = 0; int r;\n"
                           "    while ((r = z.read(b)) > 0) { c.update(b, 0, r); n += r; }\n"
                           "    if (out.length() > 0) out.append('\\n');\n"
                           "    out.append(e.getName() + \" \" + n + \" \" + String.format(\"%08x\", c.getValue())); }\n"
                           "  System.out.print(out); } }\n");
    const testsupport::ToolResult r =
        testsupport::runTool(javac, {QStringLiteral("ZipList.java")}, dir->path());
    if (r.exitCode == 0)
        ready = dir->path();
    return ready;
}

inline testsupport::ToolResult java(const QByteArray& archive)
{
    const QString classes = javaClassDirectory();
    if (classes.isEmpty())
        return {};
    return testsupport::runTool(testsupport::findTool(QStringLiteral("java")),
                                {QStringLiteral("-cp"), classes, QStringLiteral("ZipList")}, QString(), archive);
}

// bsdtar reading the archive from a pipe, each file's content to standard output in order.
inline testsupport::ToolResult bsdtarStream(const QByteArray& archive, const QString& password)
{
    const QString bsdtar = testsupport::findTool(QStringLiteral("bsdtar"));
    if (bsdtar.isEmpty())
        return {};
    QStringList args{QStringLiteral("-xOf"), QStringLiteral("-")};
    if (!password.isEmpty())
        args << QStringLiteral("--passphrase") << password;
    return testsupport::runTool(bsdtar, args, QString(), archive);
}

inline QByteArray concatenated(const QList<Expected>& entries)
{
    QByteArray all;
    for (const Expected& e : entries)
        all += e.content;
    return all;
}

inline testsupport::ToolResult unzipTest(const QString& archive, const QString& password)
{
    const QString unzip = testsupport::findTool(QStringLiteral("unzip"));
    if (unzip.isEmpty())
        return {};
    QStringList args{QStringLiteral("-t")};
    if (!password.isEmpty())
        args << QStringLiteral("-P") << password;
    return testsupport::runTool(unzip, args << archive);
}

inline testsupport::ToolResult sevenZipTest(const QString& archive, const QString& password)
{
    const QString seven = testsupport::findTool(QStringLiteral("7zz"));
    if (seven.isEmpty())
        return {};
    return testsupport::runTool(seven, {QStringLiteral("t"), QStringLiteral("-p") + password, archive});
}

} // namespace peerreaders
