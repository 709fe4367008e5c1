#pragma once
#include <cstdint>

// The archive's level in three steps (IJOVZipFile::setLevel): levels 1, 6 and 9 of
// IJOVZipFile2::setCompressionLevel, which has all nine.
enum JOVZipCompressionLevel : int32_t {
    zclFast = 1,    // level 1; deflate option bits (flags & 6) 4 or 6
    zclNormal = 2,  // level 6 (and 2-8 as level() reports them); flags & 6 == 0; the default
    zclMaximum = 3, // level 9; flags & 6 == 2
    zclOther = 4    // level() while the archive's method is not deflate; setLevel leaves the level
};
