#pragma once
#include "jovzip_global.h"

// Indices of the library's message table: the kinds 0 to 12 of jovziperrors.h.
enum JOVZipMessageIndex {
    JOVZIP_MSG_CANT_HANDLE = 0,
    JOVZIP_MSG_COMPRESSED_DATA_ERRORS = 1,
    JOVZIP_MSG_CRC32_CHECK_ERROR = 2,     // %s: the entry name
    JOVZIP_MSG_PASSWORD_INCORRECT = 3,
    JOVZIP_MSG_DIRECTORY_MISSING = 4,     // %s: the directory
    JOVZIP_MSG_INDEX_OUT_OF_BOUNDS = 5,
    JOVZIP_MSG_UNKNOWN_METHOD = 6,        // %d: the method number
    JOVZIP_MSG_COMPRESS_FROM_FILE_ONLY_ZLIB = 7,
    JOVZIP_MSG_DECOMPRESS_TO_FILE_ONLY_ZLIB = 8,
    JOVZIP_MSG_EXTRACT_TO_FILE_ERROR = 9,
    JOVZIP_MSG_ILLEGAL_FORMAT = 10,
    JOVZIP_MSG_INCORRECT_EXTRACTION_PASSWORD = 11,
    JOVZIP_MSG_PASSWORD_TOO_LONG = 12,
    JOVZIP_MSG_COUNT = 13
};

// The untranslated text of a table entry; null for an index outside the table. Thread-safe.
JOVZIP_EXPORT const char* zipMessageText(int index);
