/*
 * Reads and writes the AES record of a zip entry's extra field. findAesExtraField() walks the id
 * and size headers to the record and hands its data to parseAesExtraData(), which checks it before
 * filling in the result; aesExtraFieldRecord() writes the same layout back.
 */
#include "AesExtraField.h"

namespace jovzip {

namespace {

inline quint16 le16(const char* p)
{
    // Without the unsigned casts a byte of 0x80 or more would be sign-extended: FE 80 must give
    // 0x80FE.
    return static_cast<quint16>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
}

inline void putLe16(QByteArray& out, quint16 v)
{
    out.append(static_cast<char>(v & 0xFFu));
    out.append(static_cast<char>(v >> 8));
}

} // namespace

AesExtraFieldStatus parseAesExtraData(const char* data, int length, AesExtraField* field)
{
    // The length test comes first, so short data is never indexed. The layout is version (2
    // bytes), the letters AE, strength (1), method (2).
    if (!data || length != AesExtraFieldDataLength || data[2] != 'A' || data[3] != 'E')
        return AesExtraFieldStatus::Malformed;
    const quint16 version = le16(data);
    if (version != static_cast<quint16>(AesVendorVersion::AE1) && version != static_cast<quint16>(AesVendorVersion::AE2))
        return AesExtraFieldStatus::UnknownVersion;
    const int strength = static_cast<unsigned char>(data[4]);
    if (!isValidAesStrength(strength))
        return AesExtraFieldStatus::UnknownStrength;
    // Written only after every check has passed; a null field means validation only.
    if (field) {
        field->version = static_cast<AesVendorVersion>(version);
        field->strength = static_cast<AesStrength>(strength);
        field->method = le16(data + 5);
    }
    return AesExtraFieldStatus::Ok;
}

AesExtraFieldStatus findAesExtraField(const char* extra, int length, AesExtraField* field)
{
    int at = 0;
    while (extra && length - at >= 4) {
        const quint16 id = le16(extra + at);
        const int size = le16(extra + at + 2);
        // A record claiming more bytes than remain ends the walk, and the result is Missing.
        if (size > length - at - 4)
            break;
        // The first record with this id decides, even when its data is refused.
        if (id == AesExtraFieldId)
            return parseAesExtraData(extra + at + 4, size, field);
        at += 4 + size;
    }
    return AesExtraFieldStatus::Missing;
}

QByteArray aesExtraFieldRecord(const AesExtraField& field)
{
    QByteArray out;
    out.reserve(AesExtraFieldRecordLength);
    putLe16(out, AesExtraFieldId);
    putLe16(out, AesExtraFieldDataLength);
    putLe16(out, static_cast<quint16>(field.version));
    out.append('A');
    out.append('E');
    out.append(static_cast<char>(static_cast<quint8>(field.strength)));
    putLe16(out, field.method);
    return out;
}

} // namespace jovzip
