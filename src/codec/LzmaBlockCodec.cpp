#include "LzmaBlockCodec.h"
#include <JovLzmaLib.h>

namespace jovzip {

const unsigned char LzmaFixedProps[5] = {0x5D, 0x00, 0x00, 0x00, 0x01};

namespace {
constexpr int SzErrorData = 1;       // SZ_ERROR_DATA
constexpr int SzErrorParam = 5;      // SZ_ERROR_PARAM
constexpr unsigned LzmaDictionarySize = 16777216;
} // namespace

int lzmaCompressBlock(const unsigned char* data, std::size_t length, unsigned char* out, std::size_t* outLength)
{
    *outLength = 0;
    if (length > static_cast<std::size_t>(LzmaBlockSize))
        return SzErrorParam;
    std::size_t destLen = LzmaBlockOutputCapacity;
    unsigned char props[JOVLZMA_PROPS_SIZE];
    std::size_t propsSize = sizeof props;
    // The block is known to be small, so the encoder may size its match finder for the block
    // rather than for the full dictionary; the data stays decodable with the fixed properties.
    const int result = JovLzmaCompressBlock(out, &destLen, data, length, props, &propsSize, 9, LzmaDictionarySize,
                                            3, 0, 2, 32, 2);
    if (result == 0)
        *outLength = destLen;
    return result;
}

int lzmaDecodeBlock(const unsigned char* data, std::size_t length, unsigned char* out, std::size_t expected,
                    std::size_t* produced)
{
    // Exactly the content's room: the blocks carry no end marker, so offering more would make
    // the decoder run out of input and report every valid block as truncated.
    std::size_t destLen = expected;
    std::size_t srcLen = length;
    int result = LzmaUncompress(out, &destLen, data, &srcLen, LzmaFixedProps, sizeof LzmaFixedProps);
    *produced = destLen;
    if (result == 0 && destLen < expected)
        result = SzErrorData; // an end marker inside the data: the block is shorter than recorded
    return result;
}

} // namespace jovzip
