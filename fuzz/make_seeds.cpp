// Writes the library-made seeds of the fuzz corpora:
//   fuzz_make_seeds <fuzz/corpus>
// fuzz_load/lib_*.zip: small archives of every method, with and without password, custom
// header and comments, and ZIP64 records over small data; fuzz_codecs/lib_*: one input per
// codec selector (see fuzz_codecs.cpp).
#include "api/JOVZipInternal.h"
#include "codec/LzmaBlockCodec.h"
#include <jovcommon/KBlockMemoryStream.h>
#include <jovzip/jovzip.h>
#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <cstdio>
#include <vector>

using namespace jovzip;

namespace {

const QByteArray Text = QByteArray("zip archive entry deflate stored lzma header central\n").repeated(6);

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        fprintf(stderr, "cannot write %s\n", qPrintable(path));
        exit(1);
    }
}

QByteArray archiveOf(const QList<int>& methods, const QString& password, const QByteArray& custom,
                     const QString& comment)
{
    JOVZipFile zip = createZipFileSPtr(password);
    zip.setCustomFileHeader(custom);
    zip.setFileComment(comment);
    int i = 0;
    for (int method : methods) {
        JOVZipFileEntry e = zip.add(QStringLiteral("dir/entry%1.txt").arg(i++));
        jovzip::setEntryMethod(e, method); // the library itself makes deflate entries only
        QByteArray content = Text.left(40 * i);
        e.setData(content);
    }
    KBlockMemoryStream out;
    zip.saveToStream(&out);
    return out.toByteArray();
}

QByteArray le(quint64 v, int width)
{
    QByteArray b(width, '\0');
    for (int i = 0; i < width; ++i)
        b[i] = static_cast<char>(v >> (8 * i));
    return b;
}

// ZIP64 over small data, built by hand (the library writes ZIP64 only where a value needs it):
// two stored entries, the first with both sizes in the ZIP64 fields of both headers and its
// offset in the central one, the second streamed (bit 3, zeros in its local ZIP64 field) with a
// 64-bit data descriptor; the ZIP64 end record and locator, and an end record of markers.
QByteArray zip64Archive()
{
    const quint64 M = 0xFFFFFFFF;
    QByteArray out;
    QByteArray central;
    for (int i = 0; i < 2; ++i) {
        const bool streamed = i == 1;
        const QByteArray name = QByteArray("zip64_") + char('a' + i) + ".txt";
        QByteArray content = Text.left(100 + 50 * i);
        const quint64 size = quint64(content.size());
        const quint32 crc = static_cast<quint32>(zipCRC32(content));
        const quint64 offset = quint64(out.size());
        const QByteArray localExtra = le(1, 2) + le(16, 2) + le(streamed ? 0 : size, 8) + le(streamed ? 0 : size, 8);
        out += le(0x04034b50, 4) + le(45, 2) + le(streamed ? 0x0808 : 0x0800, 2) + le(0, 2) + le(0x50216000, 4) +
               le(streamed ? 0 : crc, 4) + le(M, 4) + le(M, 4) + le(name.size(), 2) + le(localExtra.size(), 2) + name +
               localExtra + content;
        if (streamed)
            out += le(0x08074b50, 4) + le(crc, 4) + le(size, 8) + le(size, 8);
        const QByteArray centralExtra = le(1, 2) + le(28, 2) + le(size, 8) + le(size, 8) + le(offset, 8) + le(0, 4);
        central += le(0x02014b50, 4) + le(0x031E, 2) + le(45, 2) + le(streamed ? 0x0808 : 0x0800, 2) + le(0, 2) +
                   le(0x50216000, 4) + le(crc, 4) + le(M, 4) + le(M, 4) + le(name.size(), 2) +
                   le(centralExtra.size(), 2) + le(0, 2) + le(0xFFFF, 2) + le(0, 2) + le(0x81A40000u, 4) + le(M, 4) +
                   name + centralExtra;
    }
    const quint64 centralAt = quint64(out.size());
    out += central;
    const quint64 zip64EndAt = quint64(out.size());
    out += le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) + le(2, 8) + le(2, 8) +
           le(quint64(central.size()), 8) + le(centralAt, 8);
    out += le(0x07064b50, 4) + le(0, 4) + le(zip64EndAt, 8) + le(1, 4);
    out += le(0x06054b50, 4) + le(0, 4) + le(0xFFFF, 2) + le(0xFFFF, 2) + le(M, 4) + le(M, 4) + le(0, 2);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_make_seeds <corpus folder>\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(root + "/fuzz_load");
    QDir().mkpath(root + "/fuzz_codecs");

    writeFile(root + "/fuzz_load/lib_three_methods.zip", archiveOf({8, 0, 15}, QString(), QByteArray(), QString()));
    writeFile(root + "/fuzz_load/lib_password.zip", archiveOf({8, 0, 15}, QStringLiteral("fuzz"), QByteArray(), QString()));
    writeFile(root + "/fuzz_load/lib_custom_header_comment.zip",
              archiveOf({8}, QString(), QByteArray("custom header bytes"), QStringLiteral("archive comment")));
    writeFile(root + "/fuzz_load/lib_custom_header_only.zip", archiveOf({}, QString(), QByteArray("JOV only"), QString()));
    {
        // Checked before it becomes a seed: the library reads it whole.
        QByteArray zip64 = zip64Archive();
        QBuffer in(&zip64);
        in.open(QIODevice::ReadOnly);
        JOVZipFile check = loadZipFileSPtr(&in, QString());
        QByteArray content;
        check.extractToString(QStringLiteral("zip64_b.txt"), &content);
        if (check.count() != 2 || content != Text.left(150)) {
            fprintf(stderr, "the ZIP64 seed does not read back\n");
            return 1;
        }
        writeFile(root + "/fuzz_load/lib_zip64_small_data.zip", zip64);
    }

    // Codec seeds: the selector byte, then what that codec reads.
    QByteArray zlibStream;
    {
        QByteArray text = Text;
        QBuffer source(&text);
        source.open(QIODevice::ReadOnly);
        QBuffer target(&zlibStream);
        target.open(QIODevice::WriteOnly);
        CJOVZlib::newCompress(&source, &target, true);
    }
    writeFile(root + "/fuzz_codecs/lib_zlib_full", QByteArray(1, '\0') + zlibStream);
    writeFile(root + "/fuzz_codecs/lib_zlib_headerless", QByteArray(1, '\1') + zlibStream.mid(2));

    std::vector<unsigned char> block(LzmaBlockOutputCapacity);
    size_t blockLength = 0;
    lzmaCompressBlock(reinterpret_cast<const unsigned char*>(Text.constData()), Text.size(), block.data(), &blockLength);
    QByteArray lzma(1, '\5');
    lzma.append(static_cast<char>((Text.size() - 1) & 0xFF)).append(static_cast<char>((Text.size() - 1) >> 8));
    lzma.append(reinterpret_cast<const char*>(block.data()), static_cast<int>(blockLength));
    writeFile(root + "/fuzz_codecs/lib_lzma_block", lzma);

    // An encrypted stored entry's bytes: header and ciphertext, checked against the CRC-32.
    QByteArray plain = Text;
    const quint32 crc = static_cast<quint32>(zipCRC32(plain));
    JOVZipEncryptEngine engine;
    unsigned char header[12];
    engine.createheader(header, QStringLiteral("fuzz"), static_cast<long>(crc));
    QByteArray cipher = Text;
    engine.encodeBuffer(cipher.data(), cipher.size());
    QByteArray decrypt(1, '\6');
    for (int i = 0; i < 4; ++i)
        decrypt.append(static_cast<char>(crc >> (8 * i)));
    decrypt.append('\4').append("fuzz");
    decrypt.append(reinterpret_cast<const char*>(header), 12).append(cipher);
    writeFile(root + "/fuzz_codecs/lib_decrypt", decrypt);
    writeFile(root + "/fuzz_codecs/lib_round_trip", QByteArray(1, '\7') + Text);
    return 0;
}
