#pragma once
// The extra field of a header is a sequence of blocks: a 16-bit id, a 16-bit size and that many
// bytes of data (APPNOTE 4.5.1). Parsers of particular blocks (ZIP64 0x0001, Unicode path
// 0x7075, extended timestamp 0x5455, AES 0x9901 in AesExtraField.h) go beside this walker.
#include <QtCore/QByteArray>

namespace jovzip {

namespace ExtraId {
constexpr quint16 Zip64 = 0x0001;
constexpr quint16 UnicodeComment = 0x6375; // Info-ZIP, APPNOTE 4.6.8
constexpr quint16 UnicodePath = 0x7075;    // Info-ZIP, APPNOTE 4.6.9
constexpr quint16 ExtendedTimestamp = 0x5455; // Info-ZIP "UT": Unix times in seconds, UTC
} // namespace ExtraId

struct ExtraBlock {
    quint16 id = 0;
    quint16 size = 0;            // as recorded
    const unsigned char* data = nullptr;
    int available = 0;           // bytes of data present: less than size when the field ends first
    bool complete() const { return available == size; }
};

// Walks the blocks of an extra field in order. A block whose 4-byte head is present is
// delivered even when its data runs past the end of the field (available tells); the walk
// ends after it.
class ExtraFieldWalker {
public:
    explicit ExtraFieldWalker(const QByteArray& extra) : m_extra(extra) {}
    bool next(ExtraBlock* block);

private:
    const QByteArray m_extra; // shared, not copied
    int m_at = 0;
};

// Whether the extra field has a block with this id.
bool hasExtraBlock(const QByteArray& extra, quint16 id);
// The extra field without the blocks of this id (a damaged tail is kept as it was).
QByteArray withoutExtraBlock(const QByteArray& extra, quint16 id);

// The modification time of an extended timestamp block (0x5455: a flags byte, bit 0 saying the
// 32-bit modification time follows), in seconds since 1970 UTC. Read unsigned, as libarchive
// and 7-Zip read it, so it spans 1970 to 2106. false when the field has no such time.
bool extendedTimestampModified(const QByteArray& extra, qint64* secondsUtc);
// The whole block (id, size, flags 1, the time) as both headers carry it: the modification
// time alone, so an archive of the same files comes out the same run after run (an access
// time would change with every read). Empty for a time outside the field's span.
QByteArray extendedTimestampBlock(qint64 secondsUtc);

} // namespace jovzip
