#include "LoadedRecords.h"
#include "EntryText.h"
#include "../foundation/zipraise.h"
#include "../format/ExtraField.h"
#include "../format/Zip64ExtraField.h"
#include "../format/ZipNames.h"
#include <jovcommon/jovcommon.h>
#include <QtCore/QCoreApplication>
#include <cstring>

namespace jovzip {

namespace {

// The fields a local header and its central record may disagree on, for the message.
const char* const FieldWords[] = {
    QT_TRANSLATE_NOOP("JOVZip", "the name"),
    QT_TRANSLATE_NOOP("JOVZip", "the compression method"),
    QT_TRANSLATE_NOOP("JOVZip", "the compressed size"),
    QT_TRANSLATE_NOOP("JOVZip", "the uncompressed size"),
    QT_TRANSLATE_NOOP("JOVZip", "the CRC-32"),
};

} // namespace

LocalHeaderFinding examineLocalHeader(const CentralHeader& central, const char* centralName, int centralNameLength,
                                      qint64 at, const unsigned char* image, const char* variable)
{
    LocalHeaderFinding found;
    LocalHeader& local = found.header;
    local = LocalHeader::parse(image + 4);
    found.extra = local.extraLength ? QByteArray::fromRawData(variable + local.nameLength, local.extraLength) : QByteArray();
    // Sizes in a ZIP64 field (zeros there too for a streamed entry); a damaged one leaves the
    // markers, which then disagree with the central record.
    readLocalZip64(&local, found.extra);

    // Written to a pipe, an entry's CRC-32 and sizes follow its data (flag bit 3), and the local
    // header holds zeros there; some writers leave only the CRC-32 out, and Info-ZIP puts the
    // encryption check value (from the time) where the CRC-32 would be. A size it does hold
    // must be the central record's.
    const bool streamed = (local.flags & GeneralFlag::DataDescriptor) != 0;
    const auto differs = [streamed](quint64 ours, quint64 theirs) { return ours != theirs && !(streamed && ours == 0); };
    const auto disagree = [&found](RecordField field) {
        found.damage = RecordDamage::RecordsDisagree;
        found.field = field;
    };
    if (local.nameLength != centralNameLength || std::memcmp(variable, centralName, size_t(centralNameLength)) != 0)
        disagree(RecordField::Name);
    else if (local.method != central.method)
        disagree(RecordField::Method);
    else if (differs(local.compressedSize, central.compressedSize))
        disagree(RecordField::CompressedSize);
    else if (differs(local.uncompressedSize, central.uncompressedSize))
        disagree(RecordField::UncompressedSize);
    else if (!streamed && local.crc32 != central.crc32)
        disagree(RecordField::Crc);
    if (streamed) {
        local.crc32 = central.crc32;
        local.compressedSize = central.compressedSize;
        local.uncompressedSize = central.uncompressedSize;
    }
    found.storedAt = at + LocalHeaderSize + local.nameLength + local.extraLength;
    return found;
}

void raiseRecordDamage(RecordDamage damage, RecordField field, const QString& name, quint64 recordedOffset)
{
    if (damage == RecordDamage::LocalHeaderMissing)
        raiseError(JOVZIP_ERROR_LOCAL_HEADER_MISSING, {displayName(name), QString::number(qint64(recordedOffset))});
    raiseError(JOVZIP_ERROR_RECORDS_DISAGREE, {displayName(name), getJOVi18nStr(FieldWords[static_cast<int>(field)])});
}

void raiseTruncatedStoredData(const QString& name, qint64 present, qint64 recorded)
{
    raiseError(JOVZIP_ERROR_TRUNCATED_DATA, {displayName(name), QString::number(present), QString::number(recorded)});
}

QString loadedEntryName(const QByteArray& nameBytes, quint16 flags, const QByteArray& centralExtra)
{
    return headerText(nameBytes, (flags & GeneralFlag::Utf8) != 0, centralExtra, ExtraId::UnicodePath);
}

} // namespace jovzip
