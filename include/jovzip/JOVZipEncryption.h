#pragma once
#include <cstdint>

// The cipher an archive encrypts new content with while it has a password (IJOVZipFile2::
// setEncryption). Reading needs no setting: every entry says how it was encrypted.
enum JOVZipEncryption : int32_t {
    // The traditional zip cipher (APPNOTE 6.1), the default: every zip tool reads it, the
    // Windows shell and Info-ZIP's unzip included, but a dozen known bytes of the content (any
    // file type's header) give its keys away in minutes. Obscures; does not protect.
    zeTraditional = 0,
    // WinZip's AES encryption (AE-1/AE-2, method 99): AES in counter mode with a key from
    // PBKDF2-HMAC-SHA1 and the password's UTF-8 bytes, each entry authenticated by HMAC-SHA1.
    // Read by 7-Zip, WinZip, bsdtar (libarchive), libzip and most commercial tools; not by
    // Info-ZIP's unzip, the Windows shell or Python's zipfile.
    // Each entry's keys are derived anew (its salt is its own), in time proportional to the
    // key length: about 0.15 ms for AES-128, 0.23 ms for AES-192 and 0.30 ms for AES-256 per
    // entry; the cipher itself runs at about the same speed for all three.
    zeAes128 = 1,
    zeAes192 = 2,
    zeAes256 = 3, // the usual choice, and the jovzip tool's
};

// How an entry's stored bytes are encrypted (IJOVZipFileEntry2::encryption).
enum JOVZipEntryEncryption : int32_t {
    zeeNone = 0,
    zeeTraditional = 1, // flag bit 0, the traditional zip cipher
    zeeAes128 = 2,      // method 99 with its 0x9901 field saying the key length
    zeeAes192 = 3,
    zeeAes256 = 4,
    zeeUnsupported = 5, // one JOVZip cannot read: PKWARE's strong encryption (flag bit 6), or AES
                        // without a readable 0x9901 field
};
