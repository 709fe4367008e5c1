#pragma once
// The encoder stage: content in, stored data out to the stored output (which enciphers it).
#include "EncodePlan.h"
#include "EncodeScratch.h"
#include "StoredOutput.h"
#include <memory>

namespace jovzip {

class WholeContent;

class ContentEncoder {
public:
    enum class Status {
        Ok,
        CodecFailed, // the compressor failed
        OutputFailed // the stored output refused bytes (or its cipher failed)
    };
    virtual ~ContentEncoder() = default;
    // The next piece of content; last with the final one, which may be empty. A deflate stream
    // is always complete, even for empty content (its two-byte final block).
    virtual Status write(const char* data, qint64 length, bool last) = 0;
};

// The encoder for plan over out. whole: the content read whole (its one write is whole's input),
// for a plan that stores it or has compressed it already (WholeContent::compress). Uses scratch
// for as long as it lives.
std::unique_ptr<ContentEncoder> makeContentEncoder(const EncodePlan& plan, StoredOutput& out, EncodeScratch& scratch,
                                                   WholeContent* whole);

} // namespace jovzip
