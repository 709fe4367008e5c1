/*
 * Turns an archive entry into a plain EntryFacts record, and that record into the words, dates and
 * mode strings a person reads. One factsOf overload asks an entry object, the other copies what
 * the archive reports for an index; the formatting functions then need only the record and never
 * go back to the archive. Comments stay out of the record: entryComment takes them from the
 * entry's central record, written to memory and parsed by offset. Nothing here keeps state between
 * calls.
 */
#include "entryfacts.h"
#include <QtCore/QBuffer>
#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QTime>
#include <cmath>

namespace {

constexpr quint32 TypeMask = 0170000;
constexpr quint32 TypeDirectory = 0040000;
constexpr quint32 TypeSymlink = 0120000;
// Length of a central directory header before its variable part: name, extra field, then comment.
constexpr int CentralFixed = 46;
constexpr int Utf8Flag = 0x0800;

// Little-endian, so bytes 34 12 give 0x1234. The casts keep bytes from 0x80 up from sign-extending
// into the result. The caller must have checked that at + 1 lies inside b.
int le16(const QByteArray& b, int at)
{
    return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

// Has the entry write its central record into a memory buffer. An empty result means that the
// entry does not offer the interface or that writing threw, so callers must check the size before
// reading any offset.
QByteArray centralRecord(JOVZipFileEntry& entry)
{
    IJOVZipPersistent* persistent = nullptr;
    if (entry->QueryInterface(IID_IJOVZipPersistent, reinterpret_cast<void**>(&persistent)) != K_S_OK || !persistent)
        return QByteArray();
    KComPtr<IJOVZipPersistent> holder(persistent, true);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    try {
        persistent->saveCentralRecord(&buffer);
    } catch (const JOVException&) {
        return QByteArray(); // a damaged entry: no comment to show
    }
    return bytes;
}

// The MS-DOS fields as a day count from 1899-12-30, the time of day as the fraction (counting
// forward from midnight before day 0 too), shown field by field: going through a local
// QDateTime would move it by the zone's offset changes since 1899 and shift the hour spring
// skips.
QString dosDateTimeText(double days)
{
    constexpr qint64 MsecsPerDay = 86400000;
    // Keeps NaN, infinities and huge values away from the integer cast and the calendar arithmetic
    // below.
    if (!std::isfinite(days) || std::fabs(days) > 1.0e7)
        return QStringLiteral("?");
    // Truncating toward zero and taking the fraction's absolute value makes negative days work:
    // -1.25 is day -1 plus 0.25, so 1899-12-29 06:00:00. Rounding to the millisecond matters as
    // well, since a product just under a whole second would otherwise show the second before.
    const double whole = std::trunc(days);
    qint64 dayCount = static_cast<qint64>(whole);
    qint64 msecs = std::llround(std::fabs(days - whole) * static_cast<double>(MsecsPerDay));
    if (msecs >= MsecsPerDay) { // rounded up to the next midnight
        // QTime accepts only values below a full day, so the excess is carried into the date.
        msecs -= MsecsPerDay;
        ++dayCount;
    }
    return QDate(1899, 12, 30).addDays(dayCount).toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ')
           + QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs)).toString(QStringLiteral("HH:mm:ss"));
}

QString fromCp437(const QByteArray& bytes);

} // namespace

EntryFacts factsOf(JOVZipFileEntry& entry)
{
    EntryFacts f;
    f.name = entry.name();
    f.isDirectory = entry.isDirectory();
    f.isSymlink = entry.isSymLink();
    f.encryption = entry.encryption();
    f.method = entry.realCompressionMethod();
    f.crc = static_cast<quint32>(entry.crc32());
    f.size = entry.uncompressedSize64();
    f.stored = entry.compressedSize64();
    f.attributes = static_cast<quint32>(entry.attriButes());
    f.unixMode = entry.unixMode();
    f.modified = entry.lastModified();
    f.dosDateTime = entry.dateTime();
    return f;
}

// commented may be null; otherwise it receives whether the entry has a comment, while the text
// itself is not kept in the record.
EntryFacts factsOf(JOVZipFile& archive, int index, bool* commented)
{
    const JOVZipEntryFacts e = archive.entryFacts(index);
    EntryFacts f;
    f.name = e.name;
    f.isDirectory = e.isDirectory;
    f.isSymlink = e.isSymLink;
    f.encryption = e.encryption;
    f.method = e.realCompressionMethod;
    f.crc = e.crc32;
    f.size = e.uncompressedSize;
    f.stored = e.compressedSize;
    f.attributes = static_cast<quint32>(e.attributes);
    f.unixMode = e.unixMode;
    // Without the extended timestamp, modified stays a null QDateTime, whose time spec is not UTC;
    // hasExactTime then answers false and the DOS fields are shown.
    if (e.hasExtendedTimestamp)
        f.modified = QDateTime::fromSecsSinceEpoch(e.modifiedUtc, Qt::UTC);
    f.dosDateTime = e.dateTime;
    if (commented)
        *commented = !e.comment.isEmpty();
    return f;
}

QString entryComment(JOVZipFileEntry& entry)
{
    const QByteArray central = centralRecord(entry);
    if (central.size() < CentralFixed)
        return QString();
    const int commentLength = le16(central, 32);
    if (commentLength == 0)
        return QString();
    // The comment comes last, so the name length (at 28) and extra length (at 30) are skipped
    // first: a name of 8 and an extra field of 24 put it at 46 + 8 + 24 = 78.
    const QByteArray comment = central.mid(CentralFixed + le16(central, 28) + le16(central, 30), commentLength);
    const QString utf8 = QString::fromUtf8(comment);
    // Invalid bytes decode to U+FFFD, which encodes as three other bytes, so the comparison fails
    // and the text is read as code page 437. With the flag set, the entry's word is taken without
    // that test.
    if ((le16(central, 8) & Utf8Flag) || utf8.toUtf8() == comment) // valid UTF-8 reads back the same
        return utf8;
    return fromCp437(comment);
}

QString methodName(int method)
{
    switch (method) {
    case 0:
        return QStringLiteral("stored");
    case 8:
        return QStringLiteral("deflate");
    case 9:
        return QStringLiteral("deflate64");
    case 12:
        return QStringLiteral("bzip2");
    case 14:
    case 15:
        return QStringLiteral("lzma");
    case 93:
        return QStringLiteral("zstd");
    case 95:
        return QStringLiteral("xz");
    case 98:
        return QStringLiteral("ppmd");
    case 99:
        return QStringLiteral("aes");
    default:
        // Unlisted numbers stay visible: 97 gives "m97".
        return QStringLiteral("m%1").arg(method);
    }
}

QString encryptionName(const EntryFacts& f)
{
    switch (f.encryption) {
    case zeeNone:
        return QStringLiteral("no");
    case zeeTraditional:
        return QStringLiteral("zipcrypto");
    case zeeAes128:
        return QStringLiteral("aes128");
    case zeeAes192:
        return QStringLiteral("aes192");
    case zeeAes256:
        return QStringLiteral("aes256");
    case zeeUnsupported:
        break;
    }
    // Reached for zeeUnsupported and for a value outside the enumeration.
    return QStringLiteral("other");
}

bool hasExactTime(const EntryFacts& f) { return f.modified.timeSpec() == Qt::UTC; }

QString shownDateTime(const EntryFacts& f)
{
    // An exact time is an instant in UTC and is converted to the local zone; the DOS fields carry
    // no zone and are shown as they stand.
    if (hasExactTime(f))
        return f.modified.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return dosDateTimeText(f.dosDateTime);
}

// Unlike shownDateTime, this takes modified whenever it is valid, whatever its time spec. The DOS
// text is parsed only as the fallback, and its "?" does not parse, which gives 0.
qint64 modifiedSeconds(const EntryFacts& f)
{
    if (f.modified.isValid())
        return f.modified.toSecsSinceEpoch();
    // An hour the clock skipped (invalid as local time): read as mktime reads it.
    const QDateTime local = QDateTime::fromString(dosDateTimeText(f.dosDateTime), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return local.isValid() ? local.toSecsSinceEpoch() : 0;
}

QString modeString(const EntryFacts& f)
{
    // A mode of 0 is taken as no Unix mode, and the DOS attribute bits are shown instead: 0x21
    // gives "dos -r--a".
    if (f.unixMode == 0) {
        QString dos = QStringLiteral("dos ");
        dos += (f.attributes & 0x10) ? QLatin1Char('d') : QLatin1Char('-');
        dos += (f.attributes & 0x01) ? QLatin1Char('r') : QLatin1Char('-');
        dos += (f.attributes & 0x02) ? QLatin1Char('h') : QLatin1Char('-');
        dos += (f.attributes & 0x04) ? QLatin1Char('s') : QLatin1Char('-');
        dos += (f.attributes & 0x20) ? QLatin1Char('a') : QLatin1Char('-');
        return dos;
    }
    const quint32 m = f.unixMode;
    QString s;
    switch (m & TypeMask) {
    case TypeDirectory:
        s += QLatin1Char('d');
        break;
    case TypeSymlink:
        s += QLatin1Char('l');
        break;
    case 0100000:
    // No type bits at all counts as a regular file, so a bare 0644 shows as "-rw-r--r--".
    case 0:
        s += QLatin1Char('-');
        break;
    case 0010000:
        s += QLatin1Char('p');
        break;
    case 0020000:
        s += QLatin1Char('c');
        break;
    case 0060000:
        s += QLatin1Char('b');
        break;
    case 0140000:
        s += QLatin1Char('s');
        break;
    default:
        s += QLatin1Char('?');
        break;
    }
    const char* const rwx = "rwxrwxrwx";
    // The mask moves from the owner's read bit down to the others' execute bit: 0754 gives
    // "rwxr-xr--".
    for (int bit = 0; bit < 9; ++bit)
        s += (m & (0400u >> bit)) ? QLatin1Char(rwx[bit]) : QLatin1Char('-');
    // Position 0 holds the type, so the execute letters sit at 3, 6 and 9. The special bits
    // overwrite them and must follow the loop; a capital means that execute is off: 04755 gives
    // "-rwsr-xr-x", 04644 "-rwSr--r--".
    if (m & 04000)
        s[3] = (m & 0100) ? QLatin1Char('s') : QLatin1Char('S');
    if (m & 02000)
        s[6] = (m & 0010) ? QLatin1Char('s') : QLatin1Char('S');
    if (m & 01000)
        s[9] = (m & 0001) ? QLatin1Char('t') : QLatin1Char('T');
    return s;
}

namespace {
// The upper half of code page 437, the zip format's own (APPNOTE appendix D), for comments that
// are not UTF-8; no QTextCodec, which Qt 6 keeps outside Qt Core.
const char16_t Cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310,
    0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0};

QString fromCp437(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        // Where plain char is signed, a byte from 0x80 up would be negative and pass the test for
        // ASCII. As unsigned, u - 0x80 stays within the table's 0 to 127.
        const unsigned char u = static_cast<unsigned char>(c);
        out += u < 0x80 ? QChar(u) : QChar(Cp437High[u - 0x80]);
    }
    return out;
}
} // namespace
