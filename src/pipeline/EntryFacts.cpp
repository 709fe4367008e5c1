/*
 * Turns an entry's flags, method and AES field status into something the decode stages can act on,
 * or raises an error naming the entry. decodingFor() tests the encryption flags before the method,
 * so an entry failing on both counts is reported for its encryption. readableAesField() parses
 * nothing: it judges a status already found and passes the field through when that is Ok.
 */
#include "EntryFacts.h"
#include "../foundation/zipraise.h"
#include "../format/ZipMethods.h"
#include "../format/ZipNames.h"
#include "../format/ZipRecordLayout.h"

namespace jovzip {

// Flags 0x41 (bits 0 and 6) raise; 0x40 alone passes.
void refuseUnreadableEncryption(quint16 flags, const QString& name)
{
    // Bit 6 means something only beside bit 0 (APPNOTE 4.4.4).
    if ((flags & GeneralFlag::StrongEncryption) && (flags & GeneralFlag::Encrypted))
        raiseError(JOVZIP_ERROR_UNSUPPORTED_ENCRYPTION,
                   {displayName(name), describeEncryption(UnreadableEncryption::Strong)});
}

AesExtraField readableAesField(AesExtraFieldStatus status, const AesExtraField& field, const QString& name)
{
    // Stands for the Missing case, which just breaks; the other failures overwrite it before the
    // raise below.
    UnreadableEncryption what = UnreadableEncryption::AesWithoutField;
    switch (status) {
    case AesExtraFieldStatus::Ok:
        return field;
    case AesExtraFieldStatus::Missing:
        break;
    case AesExtraFieldStatus::Malformed:
        what = UnreadableEncryption::AesDamagedField;
        break;
    case AesExtraFieldStatus::UnknownVersion:
        what = UnreadableEncryption::AesUnknownVersion;
        break;
    case AesExtraFieldStatus::UnknownStrength:
        what = UnreadableEncryption::AesUnknownStrength;
        break;
    }
    raiseError(JOVZIP_ERROR_UNSUPPORTED_ENCRYPTION, {displayName(name), describeEncryption(what)});
}

Decoding decodingFor(int method, quint16 flags, const QString& name)
{
    refuseUnreadableEncryption(flags, name);
    switch (method) {
    case Method::Stored:
        return Decoding::Stored;
    case Method::Deflate:
        return Decoding::Deflate;
    case Method::Bzip2:
        return Decoding::Bzip2;
    case Method::ZipLzma:
        return Decoding::ZipLzma;
    case Method::Lzma:
        return Decoding::LzmaBlocks;
    case Method::Deflate64:
        return Decoding::Deflate64;
    case Method::Zstd:
        return Decoding::Zstd;
    case Method::Xz:
        return Decoding::Xz;
    default:
        // The AES marker method has no case above, so passing it instead of the method named by
        // the AES field ends here.
        raiseError(JOVZIP_ERROR_UNSUPPORTED_METHOD,
                   {displayName(name), QString::number(method), compressionMethodName(method)});
    }
}

} // namespace jovzip
