#pragma once
/* Our own thin wrapper with the LZMA SDK's well-known LzmaLib signatures. */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define JOVLZMA_PROPS_SIZE 5

/* dest/destLen: in, the room; out, the bytes produced. outProps receives the 5 property bytes.
   level 0-9, dictSize, lc, lp, pb, fb and numThreads as in LzmaLib. Returns SZ_OK (0) or an SDK
   error (SZ_ERROR_MEM, SZ_ERROR_PARAM, SZ_ERROR_OUTPUT_EOF, ...). */
int LzmaCompress(unsigned char* dest, size_t* destLen, const unsigned char* src, size_t srcLen,
                 unsigned char* outProps, size_t* outPropsSize, int level, unsigned dictSize, int lc, int lp,
                 int pb, int fb, int numThreads);

/* As LzmaCompress, for a one-shot buffer of known size: the encoder sizes its dictionary and
   match finder for srcLen instead of dictSize (an allocation of some 160 MiB for 16 MiB, made
   and cleared on every call). The data decodes with the properties LzmaCompress would report
   for dictSize, since a decoder's dictionary only has to cover the distances used; outProps
   receives the reduced dictionary size. */
int JovLzmaCompressBlock(unsigned char* dest, size_t* destLen, const unsigned char* src, size_t srcLen,
                         unsigned char* outProps, size_t* outPropsSize, int level, unsigned dictSize, int lc,
                         int lp, int pb, int fb, int numThreads);

/* dest/destLen: in, the room; out, the bytes produced. srcLen: in, the input; out, the bytes
   used. Returns SZ_OK, SZ_ERROR_DATA, SZ_ERROR_MEM, SZ_ERROR_UNSUPPORTED or SZ_ERROR_INPUT_EOF
   (the input ended before destLen bytes were produced). */
int LzmaUncompress(unsigned char* dest, size_t* destLen, const unsigned char* src, size_t* srcLen,
                   const unsigned char* props, size_t propsSize);

#ifdef __cplusplus
}
#endif
