// The decoders on their own, over arbitrary bytes. The first byte picks the codec:
//   0-4  CJOVZlib::unCompress with no header, 78 9C, 78 DA, 78 5E, 78 01 in front
//   5    one LZMA block; the next two bytes give the size it must decode to (1..65536)
//   6    JOVZipDecryptStream; the next four bytes are the check value, one byte the password length
//   7    round trips: the rest compressed by zlib and as one LZMA block must come back unchanged
//   8    the bzip2 decoder, in pieces of a size the next byte gives
//   9    the zip-LZMA decoder; the next byte's bit 0 is flag bit 1, the two after it the size
//   10   raw inflate by zlib, ISA-L and libdeflate (the next two bytes give the size for
//        libdeflate): where two of them finish, their contents must agree
#include "fuzz_support.h"
#include "codec/Bzip2Decoder.h"
#include "codec/IsalInflater.h"
#include "codec/LibdeflateCodec.h"
#include "codec/LzmaBlockCodec.h"
#include "codec/ZipLzmaDecoder.h"
#include "codec/ZlibStream.h"
#include <QtCore/QBuffer>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using namespace fuzzsupport;

namespace {

// The decoders and the buffers their content goes to live from one input to the next, reset
// between them as the library's extraction keeps its decoders from one entry to the next: made
// anew for every input, their state and windows (megabytes for bzip2) were most of the time.
// The buffers handed to a decoder as room of a given size are still made to that size for each
// input, so that AddressSanitizer sees a write past it.
template <typename Decoder>
Decoder& reused(std::unique_ptr<Decoder>& decoder)
{
    if (!decoder || !decoder->reset())
        decoder.reset(new Decoder);
    return *decoder;
}

std::unique_ptr<jovzip::Bzip2Decoder> g_bzip2;
std::unique_ptr<jovzip::ZlibInflater> g_zlib;
std::unique_ptr<jovzip::IsalInflater> g_isal;
std::unique_ptr<jovzip::LibdeflateDecompressor> g_libdeflate;
std::unique_ptr<jovzip::ZipLzmaDecoder> g_zipLzma;
std::string g_first, g_second; // decoded content, kept with its capacity

// selector indexes the header table, so it must stay within 0 to 4; the switch below sends only
// those values here. Results are ignored, since arbitrary bytes may well fail to decode.
void inflateWithHeader(const QByteArray& input, int selector)
{
    static const char* const headers[] = {"", "\x78\x9C", "\x78\xDA", "\x78\x5E", "\x78\x01"};
    QByteArray bytes = input;
    QBuffer source(&bytes);
    source.open(QIODevice::ReadOnly);
    DiscardDevice sink;
    CJOVZlib::unCompress(&source, &sink, QByteArray(headers[selector]));
    if (selector == 0) {
        // The overload that returns a device hands it to the caller, who deletes it; deleting null
        // is harmless.
        QIODevice* staged = CJOVZlib::unCompress(&source, false);
        delete staged;
    }
}

void lzmaBlock(const unsigned char* data, size_t size)
{
    if (size < 2)
        return;
    const size_t expected = (static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8)) + 1;
    const std::unique_ptr<unsigned char[]> out(new unsigned char[expected]);
    size_t produced = 0;
    jovzip::lzmaDecodeBlock(data + 2, size - 2, out.get(), expected, &produced);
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
    // Low byte first: 01 02 03 04 becomes 0x04030201, the order in which the seed maker writes the
    // CRC.
    for (int i = 0; i < 4; ++i)
        check |= static_cast<long>(data[i]) << (8 * i);
    // At most 15, and never more than what is left, so the length of the rest cannot go negative.
    // With data[4] = 20 and size 7, the password takes 2 bytes, not 4, and the rest is empty.
    const size_t passwordLength = qMin<size_t>(data[4] % 16, size - 5);
    const QString password = QString::fromLatin1(reinterpret_cast<const char*>(data + 5), static_cast<int>(passwordLength));
    QByteArray rest(reinterpret_cast<const char*>(data + 5 + passwordLength), static_cast<int>(size - 5 - passwordLength));
    QBuffer inner(&rest);
    inner.open(QIODevice::ReadOnly);
    JOVZipDecryptStream stream(&inner, check, password);
    if (stream.isValid()) {
        (void)stream.readAll();
        // Going back to the start after a full read makes the stream decrypt the same bytes a
        // second time.
        stream.seek(0);
        char buffer[64];
        (void)stream.read(buffer, sizeof buffer);
    }
    // The seeks from the end and from the current position run even on a stream that is not valid,
    // which has to survive them too.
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
    const std::unique_ptr<unsigned char[]> block(new unsigned char[jovzip::LzmaBlockOutputCapacity]);
    size_t blockLength = 0;
    if (jovzip::lzmaCompressBlock(reinterpret_cast<const unsigned char*>(input.constData()), length, block.get(),
                                  &blockLength) != 0) {
        fprintf(stderr, "LZMA compression of %zu bytes failed\n", length);
        __builtin_trap();
    }
    const std::unique_ptr<unsigned char[]> back(new unsigned char[length]);
    size_t produced = 0;
    if (jovzip::lzmaDecodeBlock(block.get(), blockLength, back.get(), length, &produced) != 0 || produced != length ||
        memcmp(back.get(), input.constData(), length) != 0) {
        fprintf(stderr, "LZMA round trip of %zu bytes failed\n", length);
        __builtin_trap();
    }
}

// Feeds data in pieces of chunk bytes; the content goes to out, at most limit bytes of it.
template <typename Decoder>
int feedAll(Decoder& decoder, const unsigned char* data, size_t size, size_t chunk, std::string& out, qint64 limit)
{
    out.clear();
    const jovzip::ZlibSink sink = [&out, limit](const char* bytes, qint64 length) {
        if (static_cast<qint64>(out.size()) + length > limit)
            return false;
        out.append(bytes, static_cast<size_t>(length));
        return true;
    };
    int status = Z_OK;
    for (size_t at = 0; status == Z_OK && at < size; at += chunk)
        status = decoder.feed(reinterpret_cast<const char*>(data + at), static_cast<qint64>(qMin(chunk, size - at)), sink);
    return status;
}

void bzip2(const unsigned char* data, size_t size)
{
    if (size < 1)
        return;
    feedAll(reused(g_bzip2), data + 1, size - 1, 1 + data[0] * 64u, g_first, 1 << 22);
}

void zipLzma(const unsigned char* data, size_t size)
{
    if (size < 3)
        return;
    const qint64 expected = static_cast<qint64>(data[1] | (data[2] << 8)) * 4;
    const bool endMarker = (data[0] & 1) != 0;
    if (!g_zipLzma || !g_zipLzma->reset(endMarker, expected))
        g_zipLzma.reset(new jovzip::ZipLzmaDecoder(endMarker, expected));
    std::string& out = g_first;
    const int status = feedAll(*g_zipLzma, data + 3, size - 3, 1 + (data[0] >> 1) * 97u, out, 1 << 22);
    const qint64 got = static_cast<qint64>(out.size());
    if (got > expected || (status == Z_STREAM_END && got != expected && expected >= 0)) {
        fprintf(stderr, "zip-LZMA gave %lld bytes for a size of %lld\n", static_cast<long long>(got),
                static_cast<long long>(expected));
        __builtin_trap();
    }
}

void inflaters(const unsigned char* data, size_t size)
{
    if (size < 2)
        return;
    const qint64 expected = data[0] | (data[1] << 8);
    data += 2;
    size -= 2;
    if (!g_zlib || !g_zlib->reset())
        g_zlib.reset(new jovzip::ZlibInflater(-15));
    const std::string& a = g_first;
    const std::string& b = g_second;
    const int za = feedAll(*g_zlib, data, size, 4096, g_first, 1 << 22);
    const int zb = feedAll(reused(g_isal), data, size, 4096, g_second, 1 << 22);
    if (za == Z_STREAM_END && zb == Z_STREAM_END && a != b) {
        fprintf(stderr, "zlib and ISA-L gave other contents\n");
        __builtin_trap();
    }
    const std::unique_ptr<char[]> whole(new char[static_cast<size_t>(expected)]); // the room, to the byte
    if (!g_libdeflate)
        g_libdeflate.reset(new jovzip::LibdeflateDecompressor);
    const auto r = g_libdeflate->inflate(reinterpret_cast<const char*>(data), static_cast<qint64>(size), whole.get(), expected);
    if (r.produced > expected || r.consumed > static_cast<qint64>(size)) {
        fprintf(stderr, "libdeflate went past its buffers\n");
        __builtin_trap();
    }
    if (za == Z_STREAM_END && r.status == jovzip::LibdeflateDecompressor::Status::Ok &&
        a.compare(0, std::string::npos, whole.get(), static_cast<size_t>(r.produced)) != 0) {
        fprintf(stderr, "zlib and libdeflate gave other contents\n");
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
    // Each selector is reached by many first bytes (7 and 18 both give 7), while the seeds use the
    // selector value itself.
    const int selector = data[0] % 11;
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
    case 8:
        bzip2(data + 1, size - 1);
        break;
    case 9:
        zipLzma(data + 1, size - 1);
        break;
    case 10:
        inflaters(data + 1, size - 1);
        break;
    default:
        inflateWithHeader(rest, selector);
        break;
    }
    return 0;
}
