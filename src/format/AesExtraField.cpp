/*
 * Reads and writes the AES extra record, checking vendor id, version and strength before any value
 * reaches the caller. A lookup walks the extra block and hands the first matching record's data to
 * the parser, whose verdict it returns unchanged.
 */
#include "AesExtraField.h"
#include "ExtraField.h"
#include "ZipEndian.h"

namespace jovzip {

AesExtraFieldStatus parseAesExtraData(const char* data, int length, AesExtraField* field)
{
    // The null and length tests run first, so bytes 2 and 3 are read only when all seven are
    // there.
    if (!data || length != AesExtraFieldDataLength || data[2] != 'A' || data[3] != 'E')
        return AesExtraFieldStatus::Malformed;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    const quint16 version = get16(p);
    if (version != AesVendorAE1 && version != AesVendorAE2)
        return AesExtraFieldStatus::UnknownVersion;
    const quint8 strength = p[4];
    if (strength < AesStrengthMin || strength > AesStrengthMax)
        return AesExtraFieldStatus::UnknownStrength;
    // Reached only after every check has passed, so a failure leaves field untouched; a null field
    // just asks for the verdict.
    if (field) {
        field->version = version;
        field->strength = strength;
        field->method = get16(p + 5);
    }
    return AesExtraFieldStatus::Ok;
}

AesExtraFieldStatus findAesExtraField(const QByteArray& extra, AesExtraField* field)
{
    ExtraFieldWalker walker(extra);
    ExtraBlock block;
    while (walker.next(&block) && block.complete())
        if (block.id == AesExtraFieldId)
            return parseAesExtraData(reinterpret_cast<const char*>(block.data), block.size, field);
    return AesExtraFieldStatus::Missing;
}

QByteArray aesExtraFieldRecord(const AesExtraField& field)
{
    unsigned char record[AesExtraFieldRecordLength];
    put16(record, AesExtraFieldId);
    put16(record + 2, AesExtraFieldDataLength);
    put16(record + 4, field.version);
    record[6] = 'A';
    record[7] = 'E';
    record[8] = field.strength;
    put16(record + 9, field.method);
    return QByteArray(reinterpret_cast<const char*>(record), AesExtraFieldRecordLength);
}

} // namespace jovzip
