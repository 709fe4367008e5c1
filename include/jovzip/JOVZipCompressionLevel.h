#pragma once
#include <cstdint>

// A recorded property only: every deflate entry is compressed at zlib's default level.
enum JOVZipCompressionLevel : int32_t {
    zclFast = 1,    // deflate option bits (flags & 6) 4 or 6
    zclNormal = 2,  // flags & 6 == 0; the default of a new archive
    zclMaximum = 3, // flags & 6 == 2
    zclOther = 4    // a method other than deflate
};
