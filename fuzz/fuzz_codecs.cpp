// The decoders on their own, over arbitrary bytes. The first byte picks the codec:
//   0-4  CJOVZlib::unCompress with no header, 78 9C, 78 DA, 78 5E, 78 01 in front
//   5    one LZMA block; the next two bytes give the size it must decode to (1..65536)
//   6    JOVZipDecryptStream; the next four bytes are the check value, one byte the password length
//   7    round trips: the rest compressed by zlib and as one LZMA block must come back unchanged
#include "fuzz_support.h"
#include "codec/LzmaBlockCodec.h"
#include <QtCore/QBuffer>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace fuzzsupport;

namespace {

void inflateWithHeader(const QByteArray& input, int selector)
{
    static const char* const headers[] = {"", "\x78\x9C", "\x78\xDA", "\x78\x5E", "\x78\x01"};
    QByteArray bytes = input;
    QBuffer source(&bytes);
    source.open(QIODevice::ReadOnly);
    DiscardDevice sink;
    CJOVZlib::unCompress(&source, &sink, QByteArray(headers[selector]));
    if (selector == 0) {
        QIODevice* staged = CJOVZlib::unCompress(&source, false);
        delete staged;
    }
}

void lzmaBlock(const unsigned char* data, size_t size)
{
    if (size < 2)
        return;
    const size_t expected = (static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8)) + 1;
    std::vector<unsigned char> out(expected);
    size_t produced = 0;
    jovzip::lzmaDecodeBlock(data + 2, size - 2, out.data(), expected, &produced);
    if (produced > expected) {
        fprintf(stderr, "LZMA block produced %zu bytes into %zu\n", produced, expected);
        __builtin_trap();
    }
}

void decryptStream(const unsigned char* data, size_t size)
{
    if (size < 5)
        return;
    long check = 0;
    for (int i = 0; i < 4; ++i)
        check |= static_cast<long>(data[i]) << (8 * i);
    const size_t passwordLength = qMin<size_t>(data[4] % 16, size - 5);
    const QString password = QString::fromLatin1(reinterpret_cast<const char*>(data + 5), static_cast<int>(passwordLength));
    QByteArray rest(reinterpret_cast<const char*>(data + 5 + passwordLength), static_cast<int>(size - 5 - passwordLength));
    QBuffer inner(&rest);
    inner.open(QIODevice::ReadOnly);
    JOVZipDecryptStream stream(&inner, check, password);
    if (stream.isValid()) {
        (void)stream.readAll();
        stream.seek(0);
        char buffer[64];
        (void)stream.read(buffer, sizeof buffer);
    }
    stream.seek(-3L, soEnd);
    stream.seek(7L, soCurrent);
    (void)stream.readAll();
}

void roundTrips(const QByteArray& input)
{
    QByteArray bytes = input;
    QBuffer source(&bytes);
    source.open(QIODevice::ReadOnly);
    QByteArray packed;
    QBuffer packedDevice(&packed);
    packedDevice.open(QIODevice::ReadWrite);
    if (!CJOVZlib::compress(&source, &packedDevice)) {
        fprintf(stderr, "zlib compression failed\n");
        __builtin_trap();
    }
    QByteArray unpacked;
    QBuffer unpackedDevice(&unpacked);
    unpackedDevice.open(QIODevice::ReadWrite);
    if (!CJOVZlib::unCompress(&packedDevice, &unpackedDevice, QByteArray("\x78\x9C", 2)) || unpacked != input) {
        fprintf(stderr, "zlib round trip changed %d bytes\n", input.size());
        __builtin_trap();
    }

    const size_t length = qMin<size_t>(static_cast<size_t>(input.size()), jovzip::LzmaBlockSize);
    if (length == 0)
        return;
    std::vector<unsigned char> block(jovzip::LzmaBlockOutputCapacity);
    size_t blockLength = 0;
    if (jovzip::lzmaCompressBlock(reinterpret_cast<const unsigned char*>(input.constData()), length, block.data(),
                                  &blockLength) != 0) {
        fprintf(stderr, "LZMA compression of %zu bytes failed\n", length);
        __builtin_trap();
    }
    std::vector<unsigned char> back(length);
    size_t produced = 0;
    if (jovzip::lzmaDecodeBlock(block.data(), blockLength, back.data(), length, &produced) != 0 || produced != length ||
        memcmp(back.data(), input.constData(), length) != 0) {
        fprintf(stderr, "LZMA round trip of %zu bytes failed\n", length);
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int selector = data[0] % 8;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    switch (selector) {
    case 5:
        lzmaBlock(data + 1, size - 1);
        break;
    case 6:
        decryptStream(data + 1, size - 1);
        break;
    case 7:
        roundTrips(rest);
        break;
    default:
        inflateWithHeader(rest, selector);
        break;
    }
    return 0;
}
