// Writes the library-made seeds of the fuzz corpora:
//   fuzz_make_seeds <fuzz/corpus>
// fuzz_load/lib_*.zip: small archives of every method, with and without password, custom
// header and comments; fuzz_codecs/lib_*: one input per codec selector (see fuzz_codecs.cpp).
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
