#pragma once
// The one table of the library's failures: for every kind of jovziperrors.h its text, the
// translation source through getJOVi18nStr (context "JOVZip"), and the way its placeholders
// are filled. Beside it the library's own words for a reason where the system gave none.
#include <jovzip/jovziperrors.h>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace jovzip {

// The untranslated text; null for a number that is no kind.
const char* errorText(int kind);
// The translated text with its placeholders filled. Kinds 0 to 12 take one argument for their
// %s or %d (none for the others, whose extra arguments are ignored); the later kinds take %1,
// %2, ... in one pass, so an argument that itself holds "%2" is left as it is.
QString errorMessage(JOVZipErrorKind kind, const QStringList& arguments = QStringList());

// What the library says where a device failed and gave no reason of its own.
enum class Reason {
    ShortWrite,        // a write took fewer bytes than it was given
    NoReason,          // the device reported an error without saying why
    EndedEarly,        // the data ended before the size it announced
    NoTemporaryFolder, // the temporary folder does not exist
    ArchiveChanged,    // the archive file read in place changed after it was opened
    ReadInPlace,       // stored bytes read in place from the archive file cannot be written
    NoDevice,          // no device could be made for the data
    // What a decoder found in stored data it could not decode.
    DataEndsEarly,      // the stored data ends before its stream does
    DeflateDamaged,     // deflate data zlib gave no word on
    Bzip2Damaged,       // a bzip2 block or stream CRC does not match, or the data is invalid
    NotBzip2,           // no bzip2 stream at all
    LzmaPropertiesSize, // the zip LZMA header's properties size is not 5
    LzmaProperties,     // lc, lp or pb out of range
    LzmaDamaged,        // damaged LZMA data
    LzmaEndsEarly,      // an end marker before the recorded size
    LzmaRunsPast,       // data past the recorded size where an end marker was expected
    LzmaBlockDamaged,   // a block of this library's LZMA blocks is damaged
    AesTooShort,        // too short to hold an AES entry's salt, verifier and code
    Deflate64BlockType,      // a Deflate64 block of the reserved type 3
    Deflate64StoredLength,   // a stored block's length and its complement disagree
    Deflate64CodeLengths,    // a dynamic block's code lengths make no code
    Deflate64InvalidCode,    // a code the block does not define
    Deflate64DistanceTooFar, // a distance back before the content's first byte
    NotZstd,                 // no Zstandard frame at all
    ZstdDictionary,          // the frame needs a dictionary
    ZstdChecksum,            // the frame's content checksum does not match
    ZstdDamaged,             // damaged Zstandard data
    NotXz,                   // no xz stream at all
    XzOptions,               // filters or options liblzma cannot decode
    XzDamaged,               // damaged xz data, or a check that does not match
    DecoderFailed,      // a decoder failed in a way of its own
};
QString reasonText(Reason reason);
// "more than N": a content that runs past its recorded size, whose length is not known.
QString moreThan(qint64 bytes);
// What memory could not be had, for JOVZIP_ERROR_OUT_OF_MEMORY's %2: bytes when known (> 0).
QString memoryNotHad(qint64 bytes);

// A failure's message with the entry it happened to in front ("entry: message"), for a list of
// failures where each must name its entry; the message alone when it names the entry already.
QString messageNamingEntry(const QString& entry, const QString& message);

} // namespace jovzip
