/*
 * Gives tests their files, in-memory archives, reproducible content and external tools. The file
 * helpers report a problem as a non-fatal gtest failure and carry on, while runTool puts its
 * problems into the ToolResult. python builds on findTool and runTool to accept only an
 * interpreter that passes a trial import. The functions share no changing state, so no order of
 * calls is needed.
 */
#include "testsupport.h"
#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

namespace testsupport {

QString dataPath(const QString& name) { return QStringLiteral(JOVZIP_TEST_DATA_DIR) + QLatin1Char('/') + name; }

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // The failure does not end the test: readAll on the unopened file then gives empty bytes.
    if (!f.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "cannot read " << path.toStdString();
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
}

QByteArray savedBytes(IJOVZipFile* archive)
{
    QByteArray bytes;
    QBuffer device(&bytes);
    device.open(QIODevice::WriteOnly);
    archive->saveToStream(&device);
    return bytes;
}

JOVZipFile loadedFromBytes(const QByteArray& bytes, const QString& password)
{
    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    return loadZipFileSPtr(&device, password);
}

QByteArray makeBytes(qint64 size, const char* kind, quint32 seed)
{
    QByteArray out;
    out.resize(static_cast<int>(size));
    // Xorshift never leaves zero; adding 1 starts seed 0 from 1. The arithmetic wraps at 32 bits,
    // so a seed repeats its bytes exactly.
    quint32 x = seed * 2654435761u + 1;
    auto next = [&x]() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    const QByteArray k(kind);
    static const char* words[] = {"zip ", "archive ", "entry ", "deflate ", "the ", "of ", "data\n", "stored ",
                                  "header ", "central "};
    char* p = out.data();
    if (k == "zeros") {
        memset(p, 0, static_cast<size_t>(size));
    } else if (k == "random") {
        for (qint64 i = 0; i < size; ++i)
            p[i] = static_cast<char>(next() >> 24);
    } else if (k == "text") {
        qint64 i = 0;
        while (i < size) {
            const char* w = words[next() % 10];
            while (*w && i < size)
                p[i++] = *w++;
        }
    } else { // mixed: runs of text, random and structured bytes
        qint64 i = 0;
        while (i < size) {
            const quint32 r = next();
            // Runs are 256 to 4351 bytes, cut at the end. Length and mode use different bits: r =
            // 5000 gives 256 + 904 = 1160 bytes, and 5000 >> 12 = 1 makes them random.
            const qint64 run = qMin<qint64>(size - i, 256 + (r % 4096));
            const int mode = (r >> 12) % 3;
            for (qint64 j = 0; j < run; ++j, ++i) {
                // Index 3 of the shortest word, "of ", is its terminating zero, so the read stays
                // inside the literal.
                if (mode == 0)
                    p[i] = words[(i / 7) % 10][i % 4];
                else if (mode == 1)
                    p[i] = static_cast<char>(next() >> 24);
                else
                    p[i] = static_cast<char>((i * 31) & 0x3F);
            }
        }
    }
    return out;
}

QString findTool(const QString& name) { return QStandardPaths::findExecutable(name); }

ToolResult runTool(const QString& program, const QStringList& arguments, const QString& workingDirectory,
                   const QByteArray& input, int timeoutMs)
{
    ToolResult result;
    QProcess p;
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    p.start(program, arguments);
    if (!p.waitForStarted(10000)) {
        result.err = "failed to start " + program.toUtf8();
        return result;
    }
    if (!input.isEmpty())
        p.write(input);
    // A tool that reads its input to the end would otherwise wait until the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        // The second wait lets the killed process end before p is destroyed; exitCode stays -1 and
        // out empty.
        p.kill();
        p.waitForFinished();
        result.err = "timed out";
        return result;
    }
    result.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    result.out = p.readAllStandardOutput();
    result.err = p.readAllStandardError();
    return result;
}

QString python()
{
    const QString py = findTool(QStringLiteral("python3"));
    if (py.isEmpty())
        return py;
    const ToolResult r = runTool(py, {QStringLiteral("-c"), QStringLiteral("import zipfile, zlib")});
    return r.exitCode == 0 ? py : QString();
}

} // namespace testsupport
