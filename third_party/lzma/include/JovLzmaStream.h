#pragma once
/* The SDK's LZMA encoder in push form: content handed in pieces as it comes, raw LZMA data out
   through a sink as it is made, in bounded memory (the encoder's own window and match finder,
   and a queue of at most JOVLZMA_STREAM_QUEUE bytes). The SDK's LzmaEnc_Encode pulls its input
   through a callback until it ends; here it is driven one block at a time, and only while the
   content already given reaches far enough past the encoder's position that its match finder
   never asks for bytes that have not come yet. The data is the same as LzmaEnc_Encode makes
   of the same content with the same properties. Not shareable between threads. */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define JOVLZMA_STREAM_QUEUE (256 * 1024)

typedef struct JovLzmaStream JovLzmaStream;

/* Receives made data; returns nonzero when it took all of it. */
typedef int (*JovLzmaSink)(void* context, const unsigned char* data, size_t length);

/* level 0-9 as the SDK has it; dictSize 0 for the level's own; sizeHint the content's size when
   known (the dictionary is then no larger than it needs), or (unsigned long long)-1. endMark:
   the data ends with the end-of-stream marker. On failure returns NULL with *error set to an SDK
   result (SZ_ERROR_MEM, SZ_ERROR_PARAM). */
JovLzmaStream* JovLzmaStream_Create(int level, unsigned dictSize, unsigned long long sizeHint, int endMark,
                                    int* error);
/* The 5 property bytes the data decodes with (lc/lp/pb, dictionary size). */
void JovLzmaStream_Properties(const JovLzmaStream* stream, unsigned char props[5]);
/* The next piece of content; last with the final one (which may be empty). Returns SZ_OK,
   SZ_ERROR_WRITE when the sink refused data, or another SDK result; any failure is final. */
int JovLzmaStream_Write(JovLzmaStream* stream, const unsigned char* data, size_t length, int last,
                        JovLzmaSink sink, void* context);
void JovLzmaStream_Destroy(JovLzmaStream* stream);

#ifdef __cplusplus
}
#endif
