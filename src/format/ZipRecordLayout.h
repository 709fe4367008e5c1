#pragma once
// Byte layout of the zip records (PKWARE APPNOTE 4.3.7, 4.3.9, 4.3.12, 4.3.14 to 4.3.16):
// signatures, sizes and field offsets. ZipRecords.h reads and writes whole records by these
// offsets.
#include "ZipEndian.h"

namespace jovzip {

constexpr quint32 LocalHeaderSignature = 0x04034b50;
constexpr quint32 CentralHeaderSignature = 0x02014b50;
constexpr quint32 EndRecordSignature = 0x06054b50;
constexpr quint32 DataDescriptorSignature = 0x08074b50;
constexpr quint32 Zip64EndRecordSignature = 0x06064b50;
constexpr quint32 Zip64LocatorSignature = 0x07064b50;
constexpr quint32 CustomHeaderMagic = 0x20564F4A; // "JOV " read little-endian

constexpr int LocalHeaderSize = 30;    // with the signature
constexpr int LocalImageSize = 26;     // without it
constexpr int CentralImageSize = 46;   // with the signature
constexpr int EndRecordSize = 22;
constexpr int DataDescriptorSize = 16; // with the signature
constexpr int Zip64DataDescriptorSize = 24; // with the signature: 8-byte sizes (APPNOTE 4.3.9.2)
constexpr int Zip64EndRecordSize = 56; // without its extensible data
constexpr int Zip64LocatorSize = 20;

// Offsets in the 26-byte local image (record offset minus 4).
namespace Local {
constexpr int VersionNeeded = 0;
constexpr int Flags = 2;
constexpr int Method = 4;
constexpr int Time = 6; // with Date: one 32-bit MS-DOS value, time in the low half
constexpr int Date = 8;
constexpr int Crc = 10;
constexpr int CompressedSize = 14;
constexpr int UncompressedSize = 18;
constexpr int NameLength = 22;
constexpr int ExtraLength = 24;
} // namespace Local

// Offsets in the 46-byte central image (signature included).
namespace Central {
constexpr int Signature = 0;
constexpr int VersionMadeBy = 4;
constexpr int LocalCopy = 6; // the 26 bytes of the local image
constexpr int Flags = 8;
constexpr int Method = 10;
constexpr int Crc = 16;
constexpr int CompressedSize = 20;
constexpr int UncompressedSize = 24;
constexpr int NameLength = 28;
constexpr int ExtraLength = 30;
constexpr int CommentLength = 32;
constexpr int DiskNumberStart = 34;
constexpr int InternalAttributes = 36;
constexpr int ExternalAttributes = 38;
constexpr int LocalHeaderOffset = 42;
} // namespace Central

// Offsets in the 22-byte end record.
namespace End {
constexpr int Signature = 0;
constexpr int DiskNumber = 4;
constexpr int CentralDisk = 6;
constexpr int EntriesOnDisk = 8;
constexpr int TotalEntries = 10;
constexpr int CentralSize = 12;
constexpr int CentralOffset = 16;
constexpr int CommentLength = 20;
} // namespace End

// Offsets in the 56-byte ZIP64 end record (APPNOTE 4.3.14).
namespace Zip64End {
constexpr int Signature = 0;
constexpr int RecordSize = 4; // of what follows this field: 44 without extensible data
constexpr int VersionMadeBy = 12;
constexpr int VersionNeeded = 14;
constexpr int DiskNumber = 16;
constexpr int CentralDisk = 20;
constexpr int EntriesOnDisk = 24;
constexpr int TotalEntries = 32;
constexpr int CentralSize = 40;
constexpr int CentralOffset = 48;
} // namespace Zip64End

// Offsets in the 20-byte ZIP64 end record locator (APPNOTE 4.3.15).
namespace Zip64Locate {
constexpr int Signature = 0;
constexpr int EndRecordDisk = 4;
constexpr int EndRecordOffset = 8;
constexpr int TotalDisks = 16;
} // namespace Zip64Locate

namespace GeneralFlag {
constexpr quint16 Encrypted = 0x0001;
constexpr quint16 DeflateOptions = 0x0006;
constexpr quint16 LzmaEndMarker = 0x0002; // method 14: the data ends with the end-of-stream marker
constexpr quint16 DataDescriptor = 0x0008;
constexpr quint16 StrongEncryption = 0x0040; // PKWARE's strong encryption (APPNOTE 7)
constexpr quint16 Utf8 = 0x0800;
} // namespace GeneralFlag

namespace Method {
constexpr int Stored = 0;
constexpr int Deflate = 8;
constexpr int Deflate64 = 9; // deflate with a 64 KiB window (the Windows shell, 7-Zip)
constexpr int Bzip2 = 12;
constexpr int ZipLzma = 14; // APPNOTE 5.8.8: a 4-byte header, the properties, raw LZMA data
constexpr int Lzma = 15;    // this library's own: a sequence of 64 KiB LZMA blocks
constexpr int Zstd = 93;    // one or more Zstandard frames
constexpr int Xz = 95;      // one xz stream
constexpr int Aes = 99;     // AE-1/AE-2 encryption; the real method is in the 0x9901 field

// Methods read but never written: new content for an entry of one is deflated.
constexpr bool readOnly(int method)
{
    return method == Bzip2 || method == Deflate64 || method == Zstd || method == Xz;
}
} // namespace Method

} // namespace jovzip
