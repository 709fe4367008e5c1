#pragma once
// Encoder of zip method 14 (LZMA, APPNOTE 5.8.8), the form 7-Zip, Python and bsdtar read: the
// 4-byte header (the SDK's version, major and minor, and the 2-byte size of the properties, 5),
// the 5 properties bytes, then raw LZMA data ending with the end-of-stream marker (the entry's
// general-purpose flag bit 1 says so). Content comes in pieces as it is produced and the data
// goes out as it is made, in bounded memory (JovLzmaStream.h); ZipLzmaDecoder reads it back.
#include "ZlibStream.h"
#include <QtCore/qglobal.h>

struct JovLzmaStream;

namespace jovzip {

// Not shareable between threads; one per entry.
class ZipLzmaEncoder {
public:
    // level 1..9 (the library's; zipLzmaDictionary says what it costs); contentSize when known
    // (a smaller dictionary for small content), else -1.
    ZipLzmaEncoder(int level, qint64 contentSize);
    ~ZipLzmaEncoder();
    ZipLzmaEncoder(const ZipLzmaEncoder&) = delete;
    ZipLzmaEncoder& operator=(const ZipLzmaEncoder&) = delete;

    bool isValid() const { return m_stream != nullptr; } // false: no memory for the match finder
    // The next piece of content (finish with the last, which may be empty); made bytes go to sink,
    // the header with the first. Returns Z_OK, Z_STREAM_END once finished, Z_ERRNO when the sink
    // refused bytes, or Z_MEM_ERROR / Z_STREAM_ERROR when the encoder failed (final).
    int feed(const char* data, qint64 length, bool finish, const ZlibSink& sink);

private:
    JovLzmaStream* m_stream = nullptr;
    bool m_headerWritten = false;
    bool m_finished = false;
};

// The dictionary the encoder uses at a level (before it is reduced to the content's size): the
// SDK's own for levels 1 to 4 (64 KiB to 4 MiB), 8 MiB from 5 on, where the SDK would take
// 16 to 64 MiB. The match finder takes about 11.5 times the dictionary (under 100 MiB per
// thread at most); content larger than 8 MiB gains little from more on the measured trees.
unsigned zipLzmaDictionary(int level);

} // namespace jovzip
