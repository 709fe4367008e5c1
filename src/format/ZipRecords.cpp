/*
 * Converts the fixed part of each zip record between bytes and a plain struct, one field at a time
 * at the offsets of ZipRecordLayout.h, so the struct's own memory layout never matters. Parsing
 * checks neither signature nor buffer length; the caller does both beforehand. Serialising writes
 * the signature first and leaves names, extra fields and comments to the caller. Sizes and offsets
 * widen to 64 bits on the way in and, where the field has 32 bits, pass through field32 on the way
 * out.
 */
#include "ZipRecords.h"
#include "ZipLimits.h"

namespace jovzip {

namespace {

// Expects the address of the version-needed field, not of the record: 4 bytes into a local header,
// 6 into a central one. The method is then found at 4 + 4 = 8 or at 6 + 4 = 10, the latter being
// Central::Method.
void parseHeaderFields(HeaderFields* f, const unsigned char* at)
{
    f->versionNeeded = get16(at + Local::VersionNeeded);
    f->flags = get16(at + Local::Flags);
    f->method = get16(at + Local::Method);
    // One 32-bit read takes in both the time at offset 6 and the date at offset 8.
    f->dosDateTime = get32(at + Local::Time);
    f->crc32 = get32(at + Local::Crc);
    // A ZIP64 marker is not resolved here: it arrives as the plain number 0xFFFFFFFF, and the real
    // size has to come from the ZIP64 extra field.
    f->compressedSize = get32(at + Local::CompressedSize);
    f->uncompressedSize = get32(at + Local::UncompressedSize);
}

// The shared fields are laid out alike in both headers: at the local image's offsets.
void serialiseHeaderFields(const HeaderFields& f, unsigned char* at)
{
    put16(at + Local::VersionNeeded, f.versionNeeded);
    put16(at + Local::Flags, f.flags);
    put16(at + Local::Method, f.method);
    put32(at + Local::Time, f.dosDateTime);
    put32(at + Local::Crc, f.crc32);
    // Each size is narrowed on its own, so one field can hold the marker while the other holds a
    // real size.
    put32(at + Local::CompressedSize, field32(f.compressedSize));
    put32(at + Local::UncompressedSize, field32(f.uncompressedSize));
}

} // namespace

// The image starts after the signature, unlike the buffer the other headers' parse functions take;
// passing the whole record would shift every field by 4 bytes.
LocalHeader LocalHeader::parse(const unsigned char* image)
{
    LocalHeader h;
    parseHeaderFields(&h, image);
    h.nameLength = get16(image + Local::NameLength);
    h.extraLength = get16(image + Local::ExtraLength);
    return h;
}

void LocalHeader::serialise(unsigned char* record, bool zip64Sizes) const
{
    put32(record, LocalHeaderSignature);
    // Local offsets do not count the signature: the name length at 22 lands at byte 26 of the
    // record.
    unsigned char* image = record + 4;
    serialiseHeaderFields(*this, image);
    if (zip64Sizes) {
        // Must come after the shared fields, whose sizes it overwrites even when they would fit:
        // an entry of 100 bytes gets the marker in both fields too.
        put32(image + Local::CompressedSize, Zip64Marker32);
        put32(image + Local::UncompressedSize, Zip64Marker32);
    }
    put16(image + Local::NameLength, nameLength);
    put16(image + Local::ExtraLength, extraLength);
}

CentralHeader CentralHeader::parse(const unsigned char* record)
{
    CentralHeader h;
    h.versionMadeBy = get16(record + Central::VersionMadeBy);
    // The shared fields fill bytes 6 to 27; the two lengths follow at 28 and 30, which is again
    // the order of the local image.
    parseHeaderFields(&h, record + Central::LocalCopy);
    h.nameLength = get16(record + Central::NameLength);
    h.extraLength = get16(record + Central::ExtraLength);
    h.commentLength = get16(record + Central::CommentLength);
    h.diskNumberStart = get16(record + Central::DiskNumberStart);
    h.internalAttributes = get16(record + Central::InternalAttributes);
    h.externalAttributes = get32(record + Central::ExternalAttributes);
    h.localHeaderOffset = get32(record + Central::LocalHeaderOffset);
    return h;
}

void CentralHeader::serialise(unsigned char* record) const
{
    put32(record + Central::Signature, CentralHeaderSignature);
    put16(record + Central::VersionMadeBy, versionMadeBy);
    serialiseHeaderFields(*this, record + Central::LocalCopy);
    put16(record + Central::NameLength, nameLength);
    put16(record + Central::ExtraLength, extraLength);
    put16(record + Central::CommentLength, commentLength);
    put16(record + Central::DiskNumberStart, diskNumberStart);
    put16(record + Central::InternalAttributes, internalAttributes);
    put32(record + Central::ExternalAttributes, externalAttributes);
    // The offset gets the marker independently of the two sizes, so an entry of a few bytes lying
    // far into a large archive has real sizes and a marked offset.
    put32(record + Central::LocalHeaderOffset, field32(localHeaderOffset));
}

EndRecord EndRecord::parse(const unsigned char* record)
{
    EndRecord r;
    r.diskNumber = get16(record + End::DiskNumber);
    r.centralDisk = get16(record + End::CentralDisk);
    r.entriesOnDisk = get16(record + End::EntriesOnDisk);
    r.totalEntries = get16(record + End::TotalEntries);
    r.centralSize = get32(record + End::CentralSize);
    r.centralOffset = get32(record + End::CentralOffset);
    r.commentLength = get16(record + End::CommentLength);
    return r;
}

void EndRecord::serialise(unsigned char* record) const
{
    put32(record + End::Signature, EndRecordSignature);
    put16(record + End::DiskNumber, diskNumber);
    put16(record + End::CentralDisk, centralDisk);
    // The counts are 16-bit in the struct already and are written as they stand. Unlike the size
    // and offset below, they get no marker here, so the caller has to set it for larger counts.
    put16(record + End::EntriesOnDisk, entriesOnDisk);
    put16(record + End::TotalEntries, totalEntries);
    put32(record + End::CentralSize, field32(centralSize));
    put32(record + End::CentralOffset, field32(centralOffset));
    put16(record + End::CommentLength, commentLength);
}

Zip64EndRecord Zip64EndRecord::parse(const unsigned char* record)
{
    Zip64EndRecord r;
    // The whole record is this value plus 12 bytes; more than 44 means that extensible data
    // follows, which is not parsed here.
    r.recordSize = get64(record + Zip64End::RecordSize);
    r.versionMadeBy = get16(record + Zip64End::VersionMadeBy);
    r.versionNeeded = get16(record + Zip64End::VersionNeeded);
    r.diskNumber = get32(record + Zip64End::DiskNumber);
    r.centralDisk = get32(record + Zip64End::CentralDisk);
    r.entriesOnDisk = get64(record + Zip64End::EntriesOnDisk);
    r.totalEntries = get64(record + Zip64End::TotalEntries);
    r.centralSize = get64(record + Zip64End::CentralSize);
    r.centralOffset = get64(record + Zip64End::CentralOffset);
    return r;
}

void Zip64EndRecord::serialise(unsigned char* record) const
{
    put32(record + Zip64End::Signature, Zip64EndRecordSignature);
    // Written as held. The default of 44 matches the 56 bytes produced here; a larger value taken
    // from a parsed record would announce extensible data that the caller must then supply.
    put64(record + Zip64End::RecordSize, recordSize);
    put16(record + Zip64End::VersionMadeBy, versionMadeBy);
    put16(record + Zip64End::VersionNeeded, versionNeeded);
    put32(record + Zip64End::DiskNumber, diskNumber);
    put32(record + Zip64End::CentralDisk, centralDisk);
    put64(record + Zip64End::EntriesOnDisk, entriesOnDisk);
    put64(record + Zip64End::TotalEntries, totalEntries);
    put64(record + Zip64End::CentralSize, centralSize);
    put64(record + Zip64End::CentralOffset, centralOffset);
}

Zip64Locator Zip64Locator::parse(const unsigned char* record)
{
    Zip64Locator l;
    l.endRecordDisk = get32(record + Zip64Locate::EndRecordDisk);
    // Returned as recorded; whether a ZIP64 end record really stands there is for the caller to
    // find out.
    l.endRecordOffset = get64(record + Zip64Locate::EndRecordOffset);
    l.totalDisks = get32(record + Zip64Locate::TotalDisks);
    return l;
}

void Zip64Locator::serialise(unsigned char* record) const
{
    put32(record + Zip64Locate::Signature, Zip64LocatorSignature);
    put32(record + Zip64Locate::EndRecordDisk, endRecordDisk);
    put64(record + Zip64Locate::EndRecordOffset, endRecordOffset);
    put32(record + Zip64Locate::TotalDisks, totalDisks);
}

DataDescriptor DataDescriptor::parse(const unsigned char* values)
{
    DataDescriptor d;
    d.crc32 = get32(values);
    d.compressedSize = get32(values + 4);
    d.uncompressedSize = get32(values + 8);
    return d;
}

// Nothing in the bytes tells the two forms apart, so the caller must know which applies. For sizes
// 5 and 9 in this form, parse would return 5 and 0, taking the high half of the first size for the
// second.
DataDescriptor DataDescriptor::parse64(const unsigned char* values)
{
    DataDescriptor d;
    d.crc32 = get32(values);
    d.compressedSize = get64(values + 4);
    d.uncompressedSize = get64(values + 12);
    return d;
}

// The offsets are those of parse64 moved up by 4 for the signature, giving 4 + 20 = 24 bytes.
void DataDescriptor::serialise64(unsigned char* record) const
{
    put32(record, DataDescriptorSignature);
    put32(record + 4, crc32);
    put64(record + 8, compressedSize);
    put64(record + 16, uncompressedSize);
}

void DataDescriptor::serialise(unsigned char* record) const
{
    put32(record, DataDescriptorSignature);
    put32(record + 4, crc32);
    // A size too large for 32 bits becomes the marker, and the descriptor has no other place for
    // it; such an entry needs serialise64.
    put32(record + 8, field32(compressedSize));
    put32(record + 12, field32(uncompressedSize));
}

} // namespace jovzip
