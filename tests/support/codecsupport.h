#pragma once
// Helpers of the codec tests: a streaming decoder driven in chunks of a given size, and the
// stored bytes of an entry in a zip archive made by another tool.
#include "lebytes.h"
#include "testsupport.h"
#include <QtCore/QByteArray>
#include <zlib.h>
#include <functional>

namespace codecsupport {

struct Decoded {
    int status = Z_OK;  // the last status of feed()
    QByteArray content; // what reached the sink
    qint64 unused = 0;  // input after the end of the stream
};

// Feeds input in pieces of chunk bytes until the decoder leaves Z_OK or the input is used up.
// The sink takes at most limit bytes (-1: any number) and then refuses.
template <typename Decoder>
Decoded decodeInChunks(Decoder& decoder, const QByteArray& input, qint64 chunk, qint64 limit = -1)
{
    Decoded d;
    const jovzip::ZlibSink sink = [&d, limit](const char* data, qint64 length) {
        if (limit >= 0 && d.content.size() + length > limit)
            return false;
        d.content.append(data, static_cast<int>(length));
        return true;
    };
    qint64 at = 0;
    do {
        const qint64 n = qMin(chunk, input.size() - at);
        d.status = decoder.feed(input.constData() + at, n, sink);
        at += n;
    } while (d.status == Z_OK && at < input.size());
    if (d.status == Z_STREAM_END)
        d.unused = decoder.unusedInput() + (input.size() - at);
    return d;
}

struct StoredEntry {
    bool found = false;
    quint16 flags = 0;
    quint16 method = 0;
    quint32 crc = 0;
    quint32 uncompressedSize = 0;
    QByteArray stored; // the entry's stored bytes, as the central directory delimits them
};

// The first entry of a small archive (no ZIP64, no archive comment needed), found through the
// central directory, which holds the sizes even when a data descriptor follows the data.
inline StoredEntry firstStoredEntry(const QByteArray& zip)
{
    using lebytes::u16;
    using lebytes::u32;
    StoredEntry e;
    const int end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 22 > zip.size())
        return e;
    const quint32 central = u32(zip, end + 16);
    if (central + 46 > quint32(zip.size()) || u32(zip, central) != 0x02014b50)
        return e;
    e.flags = u16(zip, central + 8);
    e.method = u16(zip, central + 10);
    e.crc = u32(zip, central + 16);
    const quint32 compressed = u32(zip, central + 20);
    e.uncompressedSize = u32(zip, central + 24);
    const quint32 local = u32(zip, central + 42);
    if (local + 30 > quint32(zip.size()))
        return e;
    const quint32 data = local + 30 + u16(zip, local + 26) + u16(zip, local + 28);
    if (data + compressed > quint32(zip.size()))
        return e;
    e.stored = zip.mid(int(data), int(compressed));
    e.found = true;
    return e;
}

} // namespace codecsupport
