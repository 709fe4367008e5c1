/*
 * Answers questions about a loaded central directory straight from its raw bytes, working out
 * headers, names and offsets at each call and not storing them. What loading learned at a local
 * header is packed into one word per record by setLocalFinding, which needs the block and the
 * record to be in place already. To make an entry, readLocalHeader reads the local header again
 * and compares it with that word, and fill then gives the entry either the new finding or one
 * rebuilt from what was remembered.
 */
#include "LoadedDirectory.h"
#include "NameIndex.h"
#include "CJOVZipFile.h"
#include "../entry/CJOVZipFileEntry.h"
#include "../format/ExtraField.h"
#include "../format/Zip64ExtraField.h"
#include "../format/ZipLimits.h"
#include "../format/ZipMethods.h"
#include "../staging/ArchiveSource.h"
#include <QtCore/QVarLengthArray>
#include <limits>

namespace jovzip {

namespace {

constexpr quint32 DirectoryAttribute = 0x10;
constexpr quint32 TypeMask = 0170000;
constexpr quint32 TypeDirectory = 0040000;

} // namespace

// Packs the finding into the bits that damage, disagreeing, isEncrypted, isPlain and
// localExtraLength read back. A local extra field of 28 bytes on an encrypted, plain record, with
// damage and field both 0, gives 0x60001C. Without a local header found is not read, and the
// length, field and plain bits stay 0.
void LoadedDirectory::setLocalFinding(int record, const LocalHeaderFinding& found, bool headerFound)
{
    quint32 local = 0;
    if (!headerFound) {
        // The entry shows its central record's values: those decide whether it is protected.
        const CentralHeader h = header(record);
        local = quint32(RecordDamage::LocalHeaderMissing) << 16;
        local |= quint32((h.flags & GeneralFlag::Encrypted) || h.method == Method::Aes) << 21;
    } else {
        local = found.header.extraLength | (quint32(found.damage) << 16) | (quint32(found.field) << 18);
        local |= quint32((found.header.flags & GeneralFlag::Encrypted) || found.header.method == Method::Aes) << 21;
        // What the entry would write of the central record is then the record's own bytes.
        const LocalHeader& l = found.header;
        const bool plain = (l.flags & GeneralFlag::Utf8) == (header(record).flags & GeneralFlag::Utf8) &&
                           !localNeedsZip64(l.uncompressedSize, l.compressedSize) &&
                           !hasExtraBlock(found.extra, ExtraId::Zip64) && !hasExtraBlock(extra(record), ExtraId::Zip64) &&
                           !(l.method == Method::Deflate && l.compressedSize == 0);
        local |= quint32(plain) << 22;
    }
    m_records[size_t(record)].local = local;
}

// The three lengths are 16-bit, so the sum fits an int with ease. A 9-byte name, 24 bytes of extra
// field and no comment give 46 + 9 + 24 = 79.
int LoadedDirectory::recordLength(int record) const
{
    const unsigned char* p = recordBytes(record);
    return CentralImageSize + get16(p + Central::NameLength) + get16(p + Central::ExtraLength) +
           get16(p + Central::CommentLength);
}

CentralHeader LoadedDirectory::header(int record) const
{
    // Parsed anew at each call: keep the result where several fields are needed. The extra field
    // is searched only if one of the three values holds the 32-bit marker.
    CentralHeader h = CentralHeader::parse(recordBytes(record));
    if (h.compressedSize == Zip64Marker32 || h.uncompressedSize == Zip64Marker32 || h.localHeaderOffset == Zip64Marker32)
        readCentralZip64(&h, extra(record)); // read whole at load: it cannot fail now
    return h;
}

// The view points into the block and is not NUL-terminated at its end. It must not outlive this
// object, nor a later takeBlock; the same holds for extra and comment.
QByteArray LoadedDirectory::nameBytes(int record) const
{
    const unsigned char* p = recordBytes(record);
    return QByteArray::fromRawData(reinterpret_cast<const char*>(p) + CentralImageSize, get16(p + Central::NameLength));
}

QByteArray LoadedDirectory::extra(int record) const
{
    const unsigned char* p = recordBytes(record);
    return QByteArray::fromRawData(reinterpret_cast<const char*>(p) + CentralImageSize + get16(p + Central::NameLength),
                                   get16(p + Central::ExtraLength));
}

QByteArray LoadedDirectory::comment(int record) const
{
    const unsigned char* p = recordBytes(record);
    const int at = CentralImageSize + get16(p + Central::NameLength) + get16(p + Central::ExtraLength);
    return QByteArray::fromRawData(reinterpret_cast<const char*>(p) + at, get16(p + Central::CommentLength));
}

namespace {
// Building from pointer and size makes a deep copy. Copying the QByteArray itself would only share
// the pointer into the block.
QByteArray copied(const QByteArray& view) { return view.isEmpty() ? QByteArray() : QByteArray(view.constData(), view.size()); }
} // namespace

CentralEntryRecord LoadedDirectory::entryRecord(int record) const
{
    CentralEntryRecord r;
    r.header = header(record);
    r.name = copied(nameBytes(record));
    r.extra = copied(extra(record));
    r.comment = copied(comment(record));
    r.localHeaderAt = localHeaderAt(record);
    return r;
}

qint64 LoadedDirectory::localHeaderAt(int record) const
{
    const quint64 recorded = header(record).localHeaderOffset;
    if (recorded > quint64(std::numeric_limits<qint64>::max() - m_offsetShift))
        return -1;
    const qint64 at = qint64(recorded) + m_offsetShift;
    // Capping at half the qint64 range leaves room for storedAt to add the header's lengths
    // without overflow. With a shift of 512, a recorded offset of 1000 gives 1512.
    return at < 0 || at > (std::numeric_limits<qint64>::max() >> 1) ? -1 : at;
}

// The name length comes from the central record, the extra length from the local header, since the
// two extra fields may differ in size. A header at 1000 with a 9-byte name and 28 bytes of local
// extra field gives 1000 + 30 + 9 + 28 = 1067.
qint64 LoadedDirectory::storedAt(int record) const
{
    const unsigned char* p = recordBytes(record);
    return localHeaderAt(record) + LocalHeaderSize + get16(p + Central::NameLength) + localExtraLength(record);
}

void LoadedDirectory::checkUsable(int record) const
{
    const RecordDamage d = damage(record);
    // The name is decoded only on this failing path. The offset given is the recorded one, before
    // the shift.
    if (d != RecordDamage::None)
        raiseRecordDamage(d, disagreeing(record), name(record), header(record).localHeaderOffset);
}

QString LoadedDirectory::name(int record) const
{
    const unsigned char* p = recordBytes(record);
    return loadedEntryName(nameBytes(record), get16(p + Central::LocalCopy + Local::Flags), extra(record));
}

namespace {
// Whether the name is its bytes as they are (ASCII, no NUL, no Unicode path field to stand in).
bool plainAscii(const QByteArray& name, quint16 flags, const QByteArray& extra)
{
    // With the UTF-8 flag set the extra field is not searched, and the name's bytes alone decide.
    // An empty name can pass, so callers must allow for one.
    if (!(flags & GeneralFlag::Utf8) && !extra.isEmpty() && hasExtraBlock(extra, ExtraId::UnicodePath))
        return false;
    for (const char c : name)
        if (c == 0 || static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}
} // namespace

bool LoadedDirectory::isDirectory(int record) const
{
    const unsigned char* p = recordBytes(record);
    const QByteArray bytes = nameBytes(record);
    bool endsAsFolder;
    if (plainAscii(bytes, get16(p + Central::LocalCopy + Local::Flags), extra(record))) {
        // back() may not be called on an empty array, hence the test before it.
        endsAsFolder = !bytes.isEmpty() && (bytes.back() == '/' || bytes.back() == '\\');
    } else {
        const QString n = name(record);
        endsAsFolder = n.endsWith(QLatin1Char('/')) || n.endsWith(QLatin1Char('\\'));
    }
    if (endsAsFolder)
        return true;
    // As CJOVZipFileEntry::isDirectory and unixMode.
    const quint32 attributes = get32(p + Central::ExternalAttributes);
    // The high byte names the host system and the upper 16 attribute bits hold the Unix mode.
    // Version 0x031E gives host 3, and attributes 0x41ED0000 give mode 040755, whose type bits are
    // 040000: a directory.
    const quint8 host = static_cast<quint8>(get16(p + Central::VersionMadeBy) >> 8);
    const bool unixMode = (host == 3 || host == 19) && (attributes >> 16) != 0;
    return attributes == DirectoryAttribute || (unixMode && ((attributes >> 16) & TypeMask) == TypeDirectory);
}

// Both ways must give the same hash for the same name, or a lookup by name would miss the record.
// If CJOVZipFile::nameKey changes its rule, the loop below has to change with it.
quint32 LoadedDirectory::nameKeyHash(int record) const
{
    const unsigned char* p = recordBytes(record);
    const QByteArray bytes = nameBytes(record);
    if (!plainAscii(bytes, get16(p + Central::LocalCopy + Local::Flags), extra(record)))
        return NameIndex::hashOf(CJOVZipFile::nameKey(name(record)));
    // The key lowers the extension, or the whole name where it has none: ASCII letters only.
    const int n = bytes.size();
    QVarLengthArray<char, 256> key(n);
    // Without a dot this is -1, so every position counts as after it: README becomes readme, while
    // Docs/Read.TXT becomes Docs/Read.txt.
    const int dot = bytes.lastIndexOf('.');
    for (int i = 0; i < n; ++i) {
        const char c = bytes[i];
        key[i] = i > dot && c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    return NameIndex::hashOfLatin1(key.constData(), n);
}

// Checks the length twice, first for the fixed part and then for the name and extra field it
// announces, so nothing is read past the caller's bytes. On false, found is left untouched.
bool LoadedDirectory::examineLocalHeader(int record, const unsigned char* bytes, qint64 length,
                                         LocalHeaderFinding* found) const
{
    if (length < LocalHeaderSize || get32(bytes) != LocalHeaderSignature)
        return false;
    // The Local offsets count from after the 4-byte signature, hence the added 4.
    const qint64 variable = qint64(get16(bytes + 4 + Local::NameLength)) + get16(bytes + 4 + Local::ExtraLength);
    if (length < LocalHeaderSize + variable)
        return false;
    const QByteArray central = nameBytes(record);
    *found = jovzip::examineLocalHeader(header(record), central.constData(), central.size(), localHeaderAt(record), bytes,
                                        reinterpret_cast<const char*>(bytes) + LocalHeaderSize);
    return true;
}

// Has three outcomes: true with found filled, false with changed unset where loading found no
// header, and false with changed set where the file differs. A caller has to look at both values.
bool LoadedDirectory::readLocalHeader(int record, LocalHeaderFinding* found, bool* changed)
{
    *changed = false;
    if (damage(record) == RecordDamage::LocalHeaderMissing)
        return false;
    const qint64 at = localHeaderAt(record);
    // The fixed part is read first because only it tells how long the whole header is. With a
    // wrong signature length stays 0, which examineLocalHeader refuses, so that case ends as a
    // changed file.
    const unsigned char* bytes = m_window.bytesAt(at, LocalHeaderSize);
    qint64 length = 0;
    if (bytes && get32(bytes) == LocalHeaderSignature) {
        length = LocalHeaderSize + qint64(get16(bytes + 4 + Local::NameLength)) + get16(bytes + 4 + Local::ExtraLength);
        bytes = m_window.bytesAt(at, length);
    }
    // Loading found a local header here: anything else now is a changed file.
    if (!bytes || !examineLocalHeader(record, bytes, length, found) || found->damage != damage(record) ||
        found->field != disagreeing(record) || found->header.extraLength != localExtraLength(record)) {
        *changed = true;
        return false;
    }
    return true;
}

// For a changed file found is ignored and a finding is rebuilt from the central record and the
// remembered bits. A record whose local header was missing at load takes the other branch even
// then.
void LoadedDirectory::fill(CJOVZipFileEntry* entry, int record, const LocalHeaderFinding* found, bool changed) const
{
    const CentralEntryRecord central = entryRecord(record);
    if (changed && damage(record) != RecordDamage::LocalHeaderMissing) {
        LocalHeaderFinding asLoaded;
        // The cast assigns only the HeaderFields part that both header types share, so the two
        // lengths are set separately below.
        static_cast<HeaderFields&>(asLoaded.header) = central.header;
        asLoaded.header.nameLength = central.header.nameLength;
        asLoaded.header.extraLength = quint16(localExtraLength(record));
        asLoaded.damage = damage(record);
        asLoaded.field = disagreeing(record);
        asLoaded.storedAt = storedAt(record);
        entry->takeLoadedRecord(central, &asLoaded, m_source);
    } else {
        entry->takeLoadedRecord(central, found, m_source);
    }
    const qint64 saved = savedOffset(record);
    if (saved >= 0)
        entry->setSavedOffset(quint64(saved));
}

void LoadedDirectory::setSavedOffset(int record, qint64 offset)
{
    // The table is made at the first save, one slot per record, so all records must have been
    // added by then. Until then savedOffset answers -1 without it.
    if (m_saved.empty())
        m_saved.assign(m_records.size(), -1);
    m_saved[size_t(record)] = offset;
}

} // namespace jovzip
