#pragma once
// The kinds of failure. Every JOVException the library raises carries one of these in its
// kind field, with a translated message made from the kind's text (zipErrorText) and its
// details, and, where the system said why, that reason alone in its reason field. The numbers
// are stable: callers may store and compare them. Kinds 0 to 12 are the message table of
// jovzipmessages.h, with its numbers and its texts; their placeholders are printf-style (%s,
// %d). The texts of the later kinds use Qt's %1, %2, ... in the order given below.
#include "jovzip_global.h"
#include "jovzipmessages.h"

enum JOVZipErrorKind {
    JOVZIP_ERROR_UNSPECIFIED = -1, // zipFileError: a text of the caller's own; no kind of the library's

    // The message table.
    JOVZIP_ERROR_CANT_HANDLE = JOVZIP_MSG_CANT_HANDLE,          // 0: raised by no operation
    JOVZIP_ERROR_COMPRESSED_DATA = JOVZIP_MSG_COMPRESSED_DATA_ERRORS, // 1: a compressor or the encryption failed
    JOVZIP_ERROR_CRC32_CHECK = JOVZIP_MSG_CRC32_CHECK_ERROR,    // 2: %s entry; its content does not check out
    JOVZIP_ERROR_PASSWORD_INCORRECT = JOVZIP_MSG_PASSWORD_INCORRECT, // 3: raised by no operation
    JOVZIP_ERROR_DIRECTORY_MISSING = JOVZIP_MSG_DIRECTORY_MISSING, // 4: %s directory; addFiles of a missing one
    JOVZIP_ERROR_INDEX_OUT_OF_BOUNDS = JOVZIP_MSG_INDEX_OUT_OF_BOUNDS, // 5: items(); more central records than entries
    JOVZIP_ERROR_UNKNOWN_METHOD = JOVZIP_MSG_UNKNOWN_METHOD,    // 6: %d method; one the pipelines do not handle
    // 7: compressFromFile of an entry that is not deflate or would be encrypted
    JOVZIP_ERROR_COMPRESS_FROM_FILE_ONLY_ZLIB = JOVZIP_MSG_COMPRESS_FROM_FILE_ONLY_ZLIB,
    // 8: decompressToFile of an entry that is not deflate or is encrypted
    JOVZIP_ERROR_DECOMPRESS_TO_FILE_ONLY_ZLIB = JOVZIP_MSG_DECOMPRESS_TO_FILE_ONLY_ZLIB,
    JOVZIP_ERROR_EXTRACT_TO_FILE = JOVZIP_MSG_EXTRACT_TO_FILE_ERROR, // 9: decompressToFile of undecodable data
    JOVZIP_ERROR_ILLEGAL_FORMAT = JOVZIP_MSG_ILLEGAL_FORMAT,    // 10: no custom header block, no local header
    // 11: extraction of a protected entry with an empty or wrong password
    JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD = JOVZIP_MSG_INCORRECT_EXTRACTION_PASSWORD,
    JOVZIP_ERROR_PASSWORD_TOO_LONG = JOVZIP_MSG_PASSWORD_TOO_LONG, // 12: more than 80 characters

    // Opening files and directories.
    JOVZIP_ERROR_OPEN_FAILED = 13,          // %1 reason, %2 file; code is the file's QFileDevice::error()
    JOVZIP_ERROR_DIRECTORY_UNREADABLE = 14, // %1 directory; addFiles of one that cannot be listed

    // Reading.
    JOVZIP_ERROR_ARCHIVE_READ_FAILED = 15,     // %1 reason; the archive device or file failed
    JOVZIP_ERROR_CONTENT_READ_FAILED = 16,     // %1 entry, %2 and %3 bytes read and expected, %4 reason
    JOVZIP_ERROR_STORED_DATA_READ_FAILED = 17, // %1 entry, %2 reason; its stored bytes cannot be read back

    // Writing.
    JOVZIP_ERROR_ARCHIVE_WRITE_FAILED = 18, // %1 reason; the device the archive is saved to failed
    JOVZIP_ERROR_FILE_WRITE_FAILED = 19,    // %1 file, %2 reason; a file written by name failed
    JOVZIP_ERROR_CONTENT_WRITE_FAILED = 20, // %1 entry, %2 reason; the extraction target failed

    // Temporary and staging space.
    JOVZIP_ERROR_TEMP_FILE_FAILED = 21, // %1 label; no temporary file could be made (reason attached)
    JOVZIP_ERROR_STAGING_FAILED = 22,   // %1 entry, %2 reason; staging its bytes in memory or on disk failed

    // A truncated archive.
    JOVZIP_ERROR_TRUNCATED_HEADER = 23, // %1 position; a local header, its name or extra field ends early
    JOVZIP_ERROR_TRUNCATED_DATA = 24,   // %1 entry, %2 bytes present, %3 recorded; its stored bytes end early

    // A damaged entry record.
    JOVZIP_ERROR_STORED_SIZE_MISMATCH = 25, // %1 entry, %2 stored bytes, %3 recorded; refused before writing
    JOVZIP_ERROR_SIZES_NOT_FOUND = 26,      // %1 entry; sizes after its data, no central record gives them

    // The limits of the format.
    JOVZIP_ERROR_FIELD_TOO_LONG = 27, // %1 field, %2 bytes, %3 at most; a name, extra field, comment, custom header
    // 28 and 29 are no longer raised: values past the 32-bit fields are written and read with
    // ZIP64. The numbers stay taken.
    JOVZIP_ERROR_NEEDS_ZIP64 = 28,         // %1 field, %2 value
    JOVZIP_ERROR_ZIP64_NOT_SUPPORTED = 29, // %1 entry

    // Invalid arguments and device states.
    JOVZIP_ERROR_INVALID_ARGUMENT = 30,       // %1 operation; given a null device, buffer or output, or a negative size
    JOVZIP_ERROR_DEVICE_NOT_READABLE = 31,    // loading from a device not open for reading
    JOVZIP_ERROR_DEVICE_NOT_WRITABLE = 32,    // saving to a device not open for writing
    JOVZIP_ERROR_DEVICE_NOT_SEEKABLE = 33,    // loading from a sequential device
    JOVZIP_ERROR_DEVICE_NOT_REWINDABLE = 34,  // %1 reason; a device to be overwritten cannot be rewound
    JOVZIP_ERROR_CONTENT_NOT_REWINDABLE = 35, // %1 entry; its content device is closed or cannot be rewound

    // Paths.
    JOVZIP_ERROR_PATH_OUTSIDE_TARGET = 36, // %1 entry, %2 directory; extraction would leave the target

    // Handles.
    JOVZIP_ERROR_EMPTY_HANDLE = 37, // %1 handle class; a call on a handle that holds no object

    // The archive's structure.
    JOVZIP_ERROR_ARCHIVE_TRUNCATED = 38,      // no end of central directory record: cut short, or no zip archive
    JOVZIP_ERROR_CENTRAL_DIRECTORY_DAMAGED = 39, // %1 what is wrong; the end record or central directory
    JOVZIP_ERROR_LOCAL_HEADER_MISSING = 40,   // %1 entry, %2 offset; no local header where its central record points
    JOVZIP_ERROR_RECORDS_DISAGREE = 41,       // %1 entry, %2 field; its local header and central record differ
    JOVZIP_ERROR_OVERLAPPING_ENTRIES = 42,    // %1 entry, %2 entry; their stored bytes overlap

    // Methods and encryption.
    JOVZIP_ERROR_UNSUPPORTED_METHOD = 43,     // %1 entry, %2 method number, %3 method name; one JOVZip cannot read
    JOVZIP_ERROR_UNSUPPORTED_ENCRYPTION = 44, // %1 entry, %2 what; an encryption JOVZip cannot read
    JOVZIP_ERROR_AUTHENTICATION_FAILED = 45,  // %1 entry; its authentication code does not match

    // The file system.
    JOVZIP_ERROR_SYMLINK_IN_PATH = 46,        // %1 entry, %2 path; extraction would pass a symbolic link
    JOVZIP_ERROR_NOT_A_REGULAR_FILE = 47,     // %1 file; a pipe, device or directory where a file was wanted
    JOVZIP_ERROR_TARGET_READ_ONLY = 48,       // %1 file; an archive to be replaced is read-only
    JOVZIP_ERROR_CONTENT_CHANGED = 49,        // %1 entry; its source changed between the two passes over it
    JOVZIP_ERROR_ARCHIVE_FILE_CHANGED = 50,   // %1 file; the archive file changed after it was loaded

    // Values that do not fit the interface.
    JOVZIP_ERROR_VALUE_TOO_LARGE = 51,        // %1 entry, %2 what, %3 value, %4 what to use instead (the
                                              // 64-bit accessor; openReadStream for extractToString)
    JOVZIP_ERROR_INTERFACE_MISSING = 52,      // %1 operation; the object behind a handle does not offer it

    // The archive's structure, again.
    JOVZIP_ERROR_TOO_MANY_ENTRIES = 53,       // %1 most entries; an archive lists more than count() can hold

    // Failures named by their cause.
    JOVZIP_ERROR_OUT_OF_MEMORY = 54,          // %1 entry or operation, %2 what (the bytes, where known); memory
                                              // that could not be had, or std::bad_alloc from below
    JOVZIP_ERROR_CONTENT_SIZE_MISMATCH = 55,  // %1 entry, %2 bytes decoded ("more than N" when it runs past),
                                              // %3 recorded; the content is shorter or longer than recorded
    JOVZIP_ERROR_DATA_DAMAGED = 56,           // %1 entry, %2 what the decoder found; its stored data cannot be
                                              // decoded (cut short, damaged, too short for its encryption)
    JOVZIP_ERROR_INTERNAL = 57,               // %1 operation, %2 what; a failure from below the library that is
                                              // none of the above (an exception of Qt's or a library's)

    // Progress.
    JOVZIP_ERROR_CANCELLED = 58,              // the caller stopped the operation (its progress callback
                                              // answered false, or cancel() was called)

    // Extraction.
    JOVZIP_ERROR_DUPLICATE_TARGET = 59,       // %1 entry, %2 earlier entry, %3 file; both would be written to one file

    JOVZIP_ERROR_KIND_COUNT = 60
};

// The untranslated text of a kind; null for a number that is no kind (and for UNSPECIFIED).
JOVZIP_EXPORT const char* zipErrorText(int kind);
