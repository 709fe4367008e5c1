/*
 * Wraps the LZMA SDK's one-call encoder and decoder behind plain C functions that return its
 * result codes unchanged. Both compressors go through one helper and differ only in the
 * source-size hint they pass it. The caller must keep the property bytes and the uncompressed
 * length, since decoding needs both.
 */
#include "JovLzmaLib.h"
#include "LzmaDec.h"
#include "LzmaEnc.h"
#include <stdlib.h>

static void* jovLzmaAlloc(void* p, size_t size)
{
    (void)p;
    return size == 0 ? NULL : malloc(size);
}

static void jovLzmaFree(void* p, void* address)
{
    (void)p;
    free(address);
}

/* Holds no state, so all calls can share it. */
static ISzAlloc jovLzmaAllocator = {jovLzmaAlloc, jovLzmaFree};

static int jovLzmaEncode(unsigned char* dest, size_t* destLen, const unsigned char* src, size_t srcLen,
                         unsigned char* outProps, size_t* outPropsSize, int level, unsigned dictSize, int lc,
                         int lp, int pb, int fb, int numThreads, UInt32 reduceSize)
{
    CLzmaEncProps props;
    /* Must come first, as it fills every field with defaults and would overwrite the caller's
       settings. */
    LzmaEncProps_Init(&props);
    props.level = level;
    props.dictSize = dictSize;
    props.reduceSize = reduceSize;
    props.lc = lc;
    props.lp = lp;
    props.pb = pb;
    props.fb = fb;
    props.numThreads = numThreads;
    /* The 0 leaves out the end marker, so the stream doesn't record where it stops. */
    return LzmaEncode(dest, destLen, src, srcLen, &props, outProps, outPropsSize, 0, NULL, &jovLzmaAllocator,
                      &jovLzmaAllocator);
}

int LzmaCompress(unsigned char* dest, size_t* destLen, const unsigned char* src, size_t srcLen,
                 unsigned char* outProps, size_t* outPropsSize, int level, unsigned dictSize, int lc, int lp,
                 int pb, int fb, int numThreads)
{
    /* The cast gives 0xFFFFFFFF, which no dictSize exceeds, so the dictionary is never reduced. */
    return jovLzmaEncode(dest, destLen, src, srcLen, outProps, outPropsSize, level, dictSize, lc, lp, pb, fb,
                         numThreads, (UInt32)(Int32)-1);
}

int JovLzmaCompressBlock(unsigned char* dest, size_t* destLen, const unsigned char* src, size_t srcLen,
                         unsigned char* outProps, size_t* outPropsSize, int level, unsigned dictSize, int lc,
                         int lp, int pb, int fb, int numThreads)
{
    /* The encoder shrinks its dictionary, and with it the match finder, to fit srcLen. */
    const UInt32 reduceSize = srcLen > (size_t)0xFFFFFFFFu ? (UInt32)0xFFFFFFFFu : (UInt32)srcLen;
    /* The clamp matters above 4 GiB: a plain cast would turn 5 GiB into 1 GiB and shrink the
       dictionary too far. */
    return jovLzmaEncode(dest, destLen, src, srcLen, outProps, outPropsSize, level, dictSize, lc, lp, pb, fb,
                         numThreads, reduceSize);
}

int LzmaUncompress(unsigned char* dest, size_t* destLen, const unsigned char* src, size_t* srcLen,
                   const unsigned char* props, size_t propsSize)
{
    ELzmaStatus status;
    /* LZMA_FINISH_ANY lets decoding stop once dest is full, even if the stream holds more. */
    return LzmaDecode(dest, destLen, src, srcLen, props, (unsigned)propsSize, LZMA_FINISH_ANY, &status,
                      &jovLzmaAllocator);
}
