/* The push form of the LZMA encoder (JovLzmaStream.h). The SDK's block step, LzmaEnc_CodeOneBlock,
   is private to LzmaEnc.c, so that file is compiled here, as part of this one, rather than on its
   own. */
#include "LzmaEnc.c"
#include "JovLzmaStream.h"
#include <stdlib.h>

/* One block step encodes at least 32 KiB and stops at the first point past it where the optimal
   parse (up to kNumOpts positions ahead) has been written out; the match finder then stands at
   most about 2 * (kNumOpts + LZMA_MATCH_LEN_MAX) past the step's start plus the 32 KiB, and asks
   for more input once fewer than keepSizeAfter (at most 2 * LZMA_MATCH_LEN_MAX) bytes lie
   ahead of it. A step begins only with this much content ahead of the encoder's position. */
#define JOVLZMA_STEP_AHEAD (128 * 1024)

static void* jovStreamAlloc(void* p, size_t size)
{
    (void)p;
    return size == 0 ? NULL : malloc(size);
}

static void jovStreamFree(void* p, void* address)
{
    (void)p;
    free(address);
}

static ISzAlloc jovStreamAllocator = {jovStreamAlloc, jovStreamFree};

struct JovLzmaStream {
    ISeqInStream in;
    ISeqOutStream out;
    CLzmaEncHandle encoder;
    unsigned char* queue; /* content given and not yet taken by the match finder */
    size_t queueStart;
    size_t queued;
    UInt64 fed;           /* content taken by the match finder */
    int last;             /* the last piece has come: an empty queue is the end */
    int starved;          /* the match finder asked for content before it came (a bug) */
    JovLzmaSink sink;
    void* context;
    int sinkFailed;
    int failure;
};

#define JOVLZMA_FROM_IN(p) ((JovLzmaStream*)((char*)(p) - offsetof(JovLzmaStream, in)))
#define JOVLZMA_FROM_OUT(p) ((JovLzmaStream*)((char*)(p) - offsetof(JovLzmaStream, out)))

static SRes jovStreamRead(void* p, void* buf, size_t* size)
{
    JovLzmaStream* s = JOVLZMA_FROM_IN(p);
    size_t n = *size < s->queued ? *size : s->queued;
    if (n == 0 && !s->last && *size > 0) {
        s->starved = 1;
        *size = 0;
        return SZ_ERROR_READ;
    }
    if (n > 0)
        memcpy(buf, s->queue + s->queueStart, n);
    s->queueStart += n;
    s->queued -= n;
    if (s->queued == 0)
        s->queueStart = 0;
    s->fed += n;
    *size = n;
    return SZ_OK;
}

static size_t jovStreamWrite(void* p, const void* buf, size_t size)
{
    JovLzmaStream* s = JOVLZMA_FROM_OUT(p);
    if (s->sinkFailed || !s->sink(s->context, (const unsigned char*)buf, size)) {
        s->sinkFailed = 1;
        return 0;
    }
    return size;
}

JovLzmaStream* JovLzmaStream_Create(int level, unsigned dictSize, unsigned long long sizeHint, int endMark,
                                    int* error)
{
    CLzmaEncProps props;
    JovLzmaStream* s = (JovLzmaStream*)calloc(1, sizeof(JovLzmaStream));
    SRes res;
    *error = SZ_ERROR_MEM;
    if (!s)
        return NULL;
    s->in.Read = jovStreamRead;
    s->out.Write = jovStreamWrite;
    s->queue = (unsigned char*)malloc(JOVLZMA_STREAM_QUEUE);
    s->encoder = LzmaEnc_Create(&jovStreamAllocator);
    if (!s->queue || !s->encoder) {
        JovLzmaStream_Destroy(s);
        return NULL;
    }
    LzmaEncProps_Init(&props);
    props.level = level;
    props.dictSize = dictSize;
    props.reduceSize = sizeHint > 0xFFFFFFFFull ? (UInt32)0xFFFFFFFF : (UInt32)sizeHint;
    props.writeEndMark = endMark ? 1 : 0;
    props.numThreads = 1;
    res = LzmaEnc_SetProps(s->encoder, &props);
    if (res == SZ_OK)
        res = LzmaEnc_Prepare(s->encoder, &s->out, &s->in, &jovStreamAllocator, &jovStreamAllocator);
    if (res != SZ_OK) {
        *error = res;
        JovLzmaStream_Destroy(s);
        return NULL;
    }
    *error = SZ_OK;
    return s;
}

void JovLzmaStream_Properties(const JovLzmaStream* stream, unsigned char props[5])
{
    SizeT size = LZMA_PROPS_SIZE;
    LzmaEnc_WriteProperties(stream->encoder, props, &size);
}

/* Steps while the content ahead of the encoder allows (all of it once the last piece came). */
static int jovStreamRun(JovLzmaStream* s)
{
    CLzmaEnc* p = (CLzmaEnc*)s->encoder;
    while (!p->finished) {
        SRes res;
        if (!s->last && s->fed + s->queued - p->nowPos64 < JOVLZMA_STEP_AHEAD)
            return SZ_OK;
        res = LzmaEnc_CodeOneBlock(p, False, 0, 0);
        if (res != SZ_OK)
            return s->sinkFailed ? SZ_ERROR_WRITE : res;
        if (s->starved)
            return SZ_ERROR_READ;
    }
    return SZ_OK;
}

int JovLzmaStream_Write(JovLzmaStream* s, const unsigned char* data, size_t length, int last, JovLzmaSink sink,
                        void* context)
{
    if (s->failure != SZ_OK)
        return s->failure;
    s->sink = sink;
    s->context = context;
    while (length > 0 || last) {
        size_t room, n;
        int res;
        if (s->queueStart > 0 && s->queued > 0) {
            memmove(s->queue, s->queue + s->queueStart, s->queued);
            s->queueStart = 0;
        }
        room = JOVLZMA_STREAM_QUEUE - s->queueStart - s->queued;
        n = length < room ? length : room;
        if (n > 0) { /* the last piece may be empty, its data null */
            memcpy(s->queue + s->queueStart + s->queued, data, n);
            s->queued += n;
            data += n;
        }
        length -= n;
        if (length == 0 && last)
            s->last = 1;
        res = jovStreamRun(s);
        if (res != SZ_OK) {
            s->failure = res;
            return res;
        }
        if (length == 0)
            break;
    }
    return SZ_OK;
}

void JovLzmaStream_Destroy(JovLzmaStream* s)
{
    if (!s)
        return;
    if (s->encoder)
        LzmaEnc_Destroy(s->encoder, &jovStreamAllocator, &jovStreamAllocator);
    free(s->queue);
    free(s);
}
