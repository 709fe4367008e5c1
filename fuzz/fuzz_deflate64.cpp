// The Deflate64 decoder over arbitrary bytes, checked against zlib where the two formats agree:
// a stream that uses none of Deflate64's codes (length code 285, distance codes 30 and 31, more
// than 30 distance codes) must decode as zlib's raw inflate decodes it. The first byte picks:
//   bit 7 clear  the rest is the stream, fed in pieces of 1 + (first byte & 0x7F) * 97 bytes:
//                both must reach the stream's end or neither, with the same content, and short of
//                the end the Deflate64 decoder hands out a prefix of zlib's content (less at most
//                the one window a failing call keeps back)
//   bit 7 set    the rest is content, deflated by zlib at the level and strategy the next byte
//                gives: it must come back whole
#include "fuzz_support.h"
#include "codec/Deflate64Decoder.h"
#include <zlib.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr size_t OutputLimit = 1 << 22; // beyond it neither decoding is compared

std::unique_ptr<jovzip::Deflate64Decoder> g_decoder;
std::string g_ours, g_zlib, g_packed;

// Made once and reset for each input, as the library keeps its decoders from one entry to the next.
jovzip::Deflate64Decoder& freshDecoder()
{
    if (!g_decoder || !g_decoder->reset())
        g_decoder.reset(new jovzip::Deflate64Decoder);
    return *g_decoder;
}

[[noreturn]] void mismatch(const char* what)
{
    std::fprintf(stderr, "fuzz_deflate64: %s (ours %zu bytes, zlib %zu)\n", what, g_ours.size(), g_zlib.size());
    std::abort();
}

// Ours: the status it ended with; *limited when the content passed OutputLimit.
int decodeOurs(const unsigned char* data, size_t size, size_t chunk, bool* limited)
{
    jovzip::Deflate64Decoder& d = freshDecoder();
    g_ours.clear();
    *limited = false;
    int status = Z_OK;
    for (size_t at = 0; status == Z_OK && at < size; at += chunk) {
        status = d.feed(reinterpret_cast<const char*>(data) + at, qint64(std::min(chunk, size - at)),
                        [&](const char* p, qint64 n) {
                            if (g_ours.size() + size_t(n) > OutputLimit) {
                                *limited = true;
                                return false;
                            }
                            g_ours.append(p, size_t(n));
                            return true;
                        });
    }
    return status;
}

int decodeZlib(const unsigned char* data, size_t size, bool* limited)
{
    z_stream z{};
    inflateInit2(&z, -15);
    g_zlib.clear();
    *limited = false;
    char out[65536];
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    int status;
    do {
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = sizeof out;
        status = inflate(&z, Z_NO_FLUSH);
        g_zlib.append(out, sizeof out - z.avail_out);
        if (g_zlib.size() > OutputLimit) {
            *limited = true;
            break;
        }
    } while (status == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    inflateEnd(&z);
    return status;
}

void compareStreams(const unsigned char* data, size_t size, size_t chunk)
{
    bool oursLimited = false, zlibLimited = false;
    const int ours = decodeOurs(data, size, chunk, &oursLimited);
    if (g_decoder->usedDeflate64Codes())
        return;
    const int theirs = decodeZlib(data, size, &zlibLimited);
    if (oursLimited || zlibLimited)
        return;
    if ((ours == Z_STREAM_END) != (theirs == Z_STREAM_END))
        mismatch(ours == Z_STREAM_END ? "only ours reached the end" : "only zlib reached the end");
    if (ours == Z_STREAM_END) {
        if (g_ours != g_zlib)
            mismatch("different content");
        return;
    }
    if (g_ours.size() > g_zlib.size() || g_zlib.compare(0, g_ours.size(), g_ours) != 0)
        mismatch("ours is no prefix of zlib's");
    if (g_zlib.size() - g_ours.size() > size_t(jovzip::Deflate64Decoder::WindowSize))
        mismatch("ours stopped more than a window short");
}

void roundTrip(const unsigned char* data, size_t size, unsigned char choice)
{
    static const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    z_stream z{};
    deflateInit2(&z, choice % 10, Z_DEFLATED, -15, 8, strategies[(choice / 10) % 5]);
    g_packed.resize(deflateBound(&z, uLong(size)));
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    z.next_out = reinterpret_cast<Bytef*>(&g_packed[0]);
    z.avail_out = uInt(g_packed.size());
    deflate(&z, Z_FINISH);
    g_packed.resize(z.total_out);
    deflateEnd(&z);
    bool limited = false;
    const int status = decodeOurs(reinterpret_cast<const unsigned char*>(g_packed.data()), g_packed.size(),
                                  1 + choice * 31u, &limited);
    if (g_decoder->usedDeflate64Codes())
        return;
    g_zlib.assign(reinterpret_cast<const char*>(data), size);
    if (status != Z_STREAM_END || g_ours != g_zlib) {
        fprintf(stderr, "level %d, strategy %d, pieces of %u, status %d\n", choice % 10, (choice / 10) % 5,
                1 + choice * 31u, status);
        mismatch("zlib's stream did not come back");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    if (data[0] & 0x80)
        roundTrip(data + 2, size - 2, data[1]);
    else
        compareStreams(data + 1, size - 1, 1 + size_t(data[0] & 0x7F) * 97);
    return 0;
}
