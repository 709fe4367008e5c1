#pragma once
// A compressor of whole buffers to raw deflate data: the content and the output both in memory,
// in one call, so the bytes made depend on the content alone. libdeflate and ISA-L each serve
// some levels (DeflateChoice.h).
#include <QtCore/qglobal.h>
#include <memory>

namespace jovzip {

class WholeDeflater {
public:
    virtual ~WholeDeflater() = default;
    virtual bool isValid() const = 0;
    // The room compress() may need for length input bytes, whatever they are.
    virtual qint64 bound(qint64 length) const = 0;
    // Compresses all of data into out. Returns the bytes written; 0 when they did not fit in
    // capacity (give bound(length) and they always fit); -1 when the compressor is not valid.
    virtual qint64 compress(const char* data, qint64 length, char* out, qint64 capacity) = 0;
};

// The whole-entry compressor that stands in at a level (1..9, DeflateChoice.h).
std::unique_ptr<WholeDeflater> makeWholeDeflater(int level);

} // namespace jovzip
