// jovzip-deflate64-throughput: the Deflate64 decoder against zlib's inflate on the same content.
// For each kind of content it decodes 7-Zip's Deflate64 stream (7zz a -tzip -mm=Deflate64, when
// 7zz is installed) and zlib's level-6 deflate stream, and, where zlib's stream uses none of
// Deflate64's codes, that same stream through the Deflate64 decoder: the figure to hold against
// zlib's. Medians of --runs runs, content MB per second of one core.
//   jovzip-deflate64-throughput [--mib N] [--runs N] [--file PATH]
#include "codec/Deflate64Decoder.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>
#include <zlib.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace jovzip;

namespace {

// Prepares content, compresses it with zlib and with 7zz, times the decoders over the results and
// prints a Markdown table. Both compressing functions return a bare stream without any container
// around it, the form both decoding functions take. Those return the decoded size or -1, and
// medianMBps() gives a rate only if every run returned the content's size; the bytes themselves
// are not compared. main() shares one output buffer and one Deflate64 decoder among all decodes,
// so each decode resets the decoder and overwrites the buffer.
QByteArray makeContent(const QByteArray& kind, qint64 size)
{
    QByteArray out(int(size), '\0');
    // A fixed seed makes the content the same on every run. It must not be zero, because xorshift
    // would then give nothing but zeros.
    quint32 x = 12345;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    static const char* words[] = {"zip ", "archive ", "entry ", "deflate ", "the ", "of ", "data\n", "stored ",
                                  "header ", "central ", "window ", "sixty-four "};
    qint64 i = 0;
    while (i < size) {
        // Mixed content takes a word three times in four, yet is mostly binary: three words
        // average 19.5 bytes together, one binary run about 100. Both branches stop at size, so
        // the last word or run may be cut short.
        if (kind == "text" || (next() % 4) != 0) {
            const char* w = words[next() % 12];
            while (*w && i < size)
                out[int(i++)] = *w++;
        } else { // mixed: now and then a run of binary bytes
            const int n = int(next() % 200);
            for (int k = 0; k < n && i < size; ++k)
                out[int(i++)] = char(next() >> 24);
        }
    }
    return out;
}

QByteArray zlibDeflate(const QByteArray& content)
{
    z_stream z{};
    // Negative window bits select a raw stream with a 32 KB window and no zlib header or checksum.
    // inflateZlib() has to pass the same -15.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the settings above, so it is asked for after the initialisation. With
    // that much room a single call with Z_FINISH can take all the input.
    QByteArray out(int(deflateBound(&z, uLong(content.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
    z.avail_in = uInt(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

// 7-Zip's Deflate64 stream of content (empty without 7zz).
QByteArray sevenZipDeflate64(const QByteArray& content)
{
    const QString sevenZip = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    if (sevenZip.isEmpty())
        return QByteArray();
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("content")));
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        return QByteArray();
    // Closing writes out what the file object still buffers, so 7zz sees the whole content.
    f.close();
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(sevenZip, {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mm=Deflate64"), QStringLiteral("-mmt=1"),
                       QStringLiteral("out.zip"), QStringLiteral("content")});
    // No time limit, because compressing large content can take longer than the default 30
    // seconds.
    p.waitForFinished(-1);
    QFile zip(dir.filePath(QStringLiteral("out.zip")));
    if (!zip.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray z = zip.readAll();
    const auto u16 = [&z](int at) { return qFromLittleEndian<quint16>(z.constData() + at); };
    const auto u32 = [&z](int at) { return qFromLittleEndian<quint32>(z.constData() + at); };
    // The end record lies at the tail of the archive, hence the search from the back. Its field at
    // 16 gives the start of the central directory, whose first header is that of the single entry.
    const int end = z.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0)
        return QByteArray();
    const int central = int(u32(end + 16));
    // Method 9 is Deflate64. An entry kept in another way, for example stored, has no stream to
    // measure and counts as none.
    if (u16(central + 10) != 9)
        return QByteArray();
    const int local = int(u32(central + 42));
    // The data follows the 30 fixed bytes of the local header, the name and the extra field. With
    // the name "content" and no extra field it starts 37 bytes after the header. The lengths come
    // from the local header, as its extra field may differ from the central one.
    const int data = local + 30 + u16(local + 26) + u16(local + 28);
    return z.mid(data, int(u32(central + 20)));
}

// Decodes and returns the content size (-1 on failure).
qint64 inflateZlib(const QByteArray& stream, std::vector<char>& out)
{
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.constData()));
    z.avail_in = uInt(stream.size());
    qint64 total = 0;
    int status;
    do {
        // The same buffer is filled again in each round and only the count is kept. A stream that
        // ends too early makes inflate() report a lack of progress, which ends the loop and gives
        // -1.
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        total += qint64(out.size()) - z.avail_out;
    } while (status == Z_OK);
    inflateEnd(&z);
    return status == Z_STREAM_END ? total : -1;
}

qint64 inflateDeflate64(Deflate64Decoder& decoder, const QByteArray& stream, std::vector<char>& out)
{
    // The decoder is reused between runs, so it must forget the previous stream first. Each piece
    // has to fit into out, which main() makes 1 MiB large.
    decoder.reset();
    decoder.setInput(stream.constData(), stream.size());
    qint64 total = 0;
    int status;
    do {
        DecodedPiece piece;
        status = decoder.next(&piece);
        if (piece.length > 0) // as a consumer would: the piece leaves the decoder's window
            std::copy(piece.data, piece.data + piece.length, out.begin());
        total += piece.length;
    } while (status == Z_OK);
    return status == Z_STREAM_END ? total : -1;
}

double medianMBps(int runs, qint64 bytes, const std::function<qint64()>& decode)
{
    std::vector<double> rates;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const qint64 got = decode();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (got != bytes)
            return -1;
        rates.push_back(double(bytes) / seconds / 1e6);
    }
    std::sort(rates.begin(), rates.end());
    // The middle of the sorted rates: the third of five. For an even number of runs it is the
    // upper of the two middle ones.
    return rates[rates.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qint64 mib = 64;
    int runs = 5;
    QString file;
    const QStringList args = app.arguments();
    // Options are read in pairs. An unknown one is skipped together with its value, and a last
    // argument without a partner is ignored.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--mib"))
            mib = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--file"))
            file = args[i + 1];
    }
    std::vector<std::pair<QByteArray, QByteArray>> contents;
    if (!file.isEmpty()) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(file));
            return 2;
        }
        contents.emplace_back(QFileInfo(file).fileName().toUtf8(), f.readAll());
    } else {
        contents.emplace_back("text", makeContent("text", mib << 20));
        contents.emplace_back("mixed", makeContent("mixed", mib << 20));
    }
    std::vector<char> out(1 << 20);
    Deflate64Decoder decoder;
    std::printf("| content | MB | Deflate64 (7-Zip's stream) MB/s | Deflate64 (zlib's stream) MB/s | zlib inflate MB/s |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    for (const auto& c : contents) {
        const QByteArray zlibStream = zlibDeflate(c.second);
        const QByteArray d64Stream = sevenZipDeflate64(c.second);
        const qint64 size = c.second.size();
        const double zlibRate = medianMBps(runs, size, [&] { return inflateZlib(zlibStream, out); });
        // An untimed decode whose only purpose is to set usedDeflate64Codes() for this stream, so
        // it must come before the question below. Length code 285 means 258 bytes in Deflate but
        // carries 16 extra bits in Deflate64, so a stream using it cannot be read as both.
        inflateDeflate64(decoder, zlibStream, out);
        const double sameStream = decoder.usedDeflate64Codes()
                                      ? -1
                                      : medianMBps(runs, size, [&] { return inflateDeflate64(decoder, zlibStream, out); });
        const double d64Rate =
            d64Stream.isEmpty() ? -1 : medianMBps(runs, size, [&] { return inflateDeflate64(decoder, d64Stream, out); });
        // A negative rate in the two Deflate64 columns means not measured or failed, and becomes a
        // dash. The temporary strings live until printf() returns.
        std::printf("| %s | %.1f | %s | %s | %.0f |\n", c.first.constData(), double(size) / 1e6,
                    d64Rate < 0 ? "–" : qPrintable(QString::number(d64Rate, 'f', 0)),
                    sameStream < 0 ? "–" : qPrintable(QString::number(sameStream, 'f', 0)), zlibRate);
    }
    return 0;
}
