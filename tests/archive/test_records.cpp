// The entry records byte for byte: what is written, what is read back, which record wins, and
// what cannot be represented or is cut short.
#include "archive/CJOVZipFile.h"
#include "entry/CJOVZipFileEntry.h"
#include "lebytes.h"
#include "testsupport.h"
#include <jovzip/jovzip.h>
#include <jovcommon/jovcommon.h>
#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <functional>

using namespace jovzip;

using testsupport::kindOf;
using testsupport::messageOf;

namespace {

// The argument is cut to the width of the field, so a length above 65535 would wrap: 65536 becomes
// 0.
QByteArray le16(quint16 v) { return lebytes::le(v, 2); }
QByteArray le32(quint32 v) { return lebytes::le(v, 4); }

// Names in the local 8-bit encoding are tested with a known codec, whatever the test's locale.
using Latin1Locale = testsupport::Latin1LocaleCodec;

// An entry held by one reference for the test's lifetime.
struct Entry {
    CJOVZipFileEntry* e;
    explicit Entry(CJOVZipFile* owner = nullptr, const QString& name = QString())
        : e(new CJOVZipFileEntry(owner, name, 0, 0.0, QString(), 8))
    {
        // Takes the reference that the destructor gives back. An Entry must not be copied, since
        // the copy would release a reference it never took; where several are kept, they are kept
        // as pointers.
        e->AddRef();
    }
    ~Entry() { e->Release(); }
    CJOVZipFileEntry* operator->() const { return e; }
};

// The defaults differ from those of CentralValues in time, date, CRC-32 and name, so a loaded
// value shows which of the two records it came from. Here the time is 12:00 on 1 January 2020,
// there 14:00 on 2 January.
struct LocalValues {
    quint16 version = 20, flags = 0x0800, method = 0, time = 0x6000, date = 0x5021;
    // The sizes are not derived from data: a test sets them itself, and may set them wrong to
    // build a damaged record.
    quint32 crc = 0x11111111, compressed = 0, uncompressed = 0;
    QByteArray name = "local.txt", extra, data;
    qint64 nameLengthOverride = -1;
};

// With its signature the fixed part has 30 bytes, followed by name, extra field and data. The
// tests rely on 30 when they compute positions.
QByteArray localRecord(const LocalValues& s, bool withSignature = true)
{
    QByteArray r;
    if (withSignature)
        r += le32(LocalHeaderSignature);
    r += le16(s.version) + le16(s.flags) + le16(s.method) + le16(s.time) + le16(s.date) + le32(s.crc)
         + le32(s.compressed) + le32(s.uncompressed)
         + le16(quint16(s.nameLengthOverride >= 0 ? s.nameLengthOverride : s.name.size())) + le16(quint16(s.extra.size()));
    return r + s.name + s.extra + s.data;
}

// The method and sizes contradict those of LocalValues on purpose of telling the records apart:
// method 8 with 7 and 9 bytes here, method 0 with 0 bytes there.
struct CentralValues {
    quint16 madeBy = 0x031E, version = 20, flags = 0x0800, method = 8, time = 0x7000, date = 0x5022;
    quint32 crc = 0x22222222, compressed = 7, uncompressed = 9;
    quint16 disk = 0, internal = 1;
    // The upper half, 0x81A4, is the Unix mode of a regular file with permissions 0644. It fits
    // the host in madeBy, whose upper byte 3 means Unix.
    quint32 external = 0x81A40000, offset = 0;
    // The extra field is one block with a two-byte id and a length of zero. Its size of 4 is given
    // because it contains zero bytes.
    QByteArray name = "central.txt", extra = QByteArray("CX\x00\x00", 4), comment = "a comment";
};

// The fixed part has 46 bytes. With the default name of 11, extra field of 4 and comment of 9
// bytes, the whole record is 70 bytes long.
QByteArray centralRecord(const CentralValues& s)
{
    return le32(CentralHeaderSignature) + le16(s.madeBy) + le16(s.version) + le16(s.flags) + le16(s.method)
           + le16(s.time) + le16(s.date) + le32(s.crc) + le32(s.compressed) + le32(s.uncompressed)
           + le16(quint16(s.name.size())) + le16(quint16(s.extra.size())) + le16(quint16(s.comment.size()))
           + le16(s.disk) + le16(s.internal) + le32(s.external) + le32(s.offset) + s.name + s.extra + s.comment;
}

// A memory device holding bytes, positioned at pos.
struct Bytes {
    KBlockMemoryStream dev;
    explicit Bytes(const QByteArray& b, qint64 pos = 0)
    {
        // Writing leaves the position at the end, so the seek below is needed before anything can
        // be read. The usual position is 4, because the record loaders start behind the signature.
        dev.write(b);
        dev.seek(pos);
    }
};

// Takes up to budget bytes, then refuses.
class RefusingDevice : public QIODevice {
public:
    // Unbuffered, so that each write reaches writeData at once and a refusal shows up in the call
    // that caused it.
    explicit RefusingDevice(qint64 budget) : budget(budget) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    QByteArray taken;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override
    {
        // The write that crosses the budget is partly taken, and the next one fails. With a budget
        // of 10, a write of 46 bytes returns 10 and a further one returns -1, so a writer has to
        // check the count as well as the sign.
        const qint64 n = qMin(len, budget);
        if (n < len)
            setErrorString(QStringLiteral("disk full"));
        if (n <= 0)
            return -1;
        taken.append(data, int(n));
        budget -= n;
        return n;
    }
    qint64 budget;
};

// Accepts and forgets everything; its positions may lie beyond what memory could hold.
class SinkDevice : public QIODevice {
public:
    // Can be positioned at 4 GiB or 5 TiB without holding a byte, which lets a test reach offsets
    // no memory stream could.
    SinkDevice() { open(QIODevice::ReadWrite | QIODevice::Unbuffered); }
    bool isSequential() const override { return false; }
    qint64 size() const override { return qint64(1) << 40; }

protected:
    qint64 readData(char*, qint64) override { return 0; }
    // Reports each write as complete, so the position moves on as it would on a real device.
    qint64 writeData(const char*, qint64 len) override { return len; }
};

// An entry loaded from a hand-built stored local record with the given data.
void loadStored(CJOVZipFileEntry* e, const QByteArray& data, quint16 flags = 0x0800, quint16 method = 0)
{
    LocalValues s;
    s.flags = flags;
    s.method = method;
    // Both sizes are the length of the data, also when a caller passes method 8. The bytes are
    // then no real deflate stream, which does not matter as long as the entry is only loaded and
    // saved.
    s.compressed = s.uncompressed = quint32(data.size());
    s.data = data;
    Bytes b(localRecord(s), 4);
    e->loadLocalRecord(&b.dev);
}

// The order matters: saving the local record notes its position in the entry, and the central
// record then writes that position. A prefix therefore shows up as the offset, 5 for "12345".
QByteArray savedRecords(CJOVZipFileEntry* e, const QByteArray& prefix = QByteArray())
{
    KBlockMemoryStream dev;
    dev.write(prefix);
    e->saveLocalRecord(&dev);
    e->saveDataDescriptor(&dev);
    e->saveCentralRecord(&dev);
    return dev.toByteArray();
}

} // namespace

TEST(Records, NewEntryLocalAndCentralBytes)
{
    CJOVZipFile* archive = new CJOVZipFile();
    archive->AddRef();
    // The name is given with a backslash; the records below must have a slash, the separator the
    // ZIP format prescribes.
    IJOVZipFileEntry* added = archive->add(QStringLiteral("dir\\Na\u00efve.txt"));
    auto* e = static_cast<CJOVZipFileEntry*>(added);
    e->setDateTime(dateTimeToDouble(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 8))));
    e->setAttriButes(0x20);

    const QByteArray name = QStringLiteral("dir/Na\u00efve.txt").toUtf8();
    ASSERT_EQ(name.size(), 14);
    // DOS time counts seconds in steps of two and years from 1980. 05:06:08 gives 10240 + 192 + 4
    // = 10436, and 4 March 2021 gives 20992 + 96 + 4 = 21092.
    const quint16 time = (5 << 11) | (6 << 5) | (8 / 2), date = ((2021 - 1980) << 9) | (3 << 5) | 4;
    // Without content the deflate entry has no data, which is written as an empty stored entry.
    const QByteArray localPart = le16(20) + le16(0x0800) + le16(0) + le16(time) + le16(date) + le32(0) + le32(0)
                                 + le32(0) + le16(quint16(name.size())) + le16(0);
    // Version made by: 2.0 on an NTFS host (MS-DOS attributes, names not converted as OEM text).
    const QByteArray expected = QByteArray("12345") + le32(0x04034b50) + localPart + name // local
                                + le32(0x02014b50) + le16(0x0B14) + localPart + le16(0) + le16(0) + le16(0) + le32(0x20)
                                + le32(5) + name; // central, offset 5
    EXPECT_EQ(savedRecords(e, "12345"), expected);

    // A password on the archive does not mark unencrypted stored data as encrypted.
    archive->setPassword(QStringLiteral("secret"));
    // There is no content that could have been encrypted, so the same bytes must come out, with
    // bit 0 of the flags still clear.
    EXPECT_EQ(savedRecords(e, "12345"), expected);
    EXPECT_FALSE(e->isEncrypted());
    // e and added are the same object, so one Release is enough for both.
    added->Release();
    archive->Release();
}

TEST(Records, NameEncodingFollowsBit11)
{
    Latin1Locale latin1;
    Entry e(nullptr, QStringLiteral("\u00e9t\u00e9.txt"));
    const QByteArray utf8 = savedRecords(e.e);
    // Seven characters, two of which take two bytes each, make 9.
    EXPECT_EQ(utf8.mid(26, 2), le16(9));
    EXPECT_EQ(utf8.mid(30, 9), QStringLiteral("\u00e9t\u00e9.txt").toUtf8());

    // Without bit 11: the format's code page, CP437, whatever the locale.
    e->setEncodeFlag(false);
    const QByteArray local = savedRecords(e.e);
    EXPECT_EQ(local.mid(6, 2), le16(0)) << "flags";
    EXPECT_EQ(local.mid(26, 2), le16(7)) << "the name length follows the bytes written";
    EXPECT_EQ(local.mid(30, 7), QByteArray("\x82t\x82.txt"));
    // The central record starts at 30 + 7 = 37, because nothing lies between it and the name of an
    // entry without data, and its own name follows 46 bytes later.
    EXPECT_EQ(local.mid(37 + 46, 7), QByteArray("\x82t\x82.txt")) << "the central name likewise";
    EXPECT_EQ(local.size(), 30 + 7 + 46 + 7);

    // A name CP437 cannot hold goes as UTF-8, which reads back the same without the flag.
    Entry greek(nullptr, QStringLiteral("\u03bb.txt"));
    greek->setEncodeFlag(false);
    // Six bytes: two for the Greek letter and four for ".txt".
    EXPECT_EQ(savedRecords(greek.e).mid(30, 6), QStringLiteral("\u03bb.txt").toUtf8());
}

// The limit applies to the encoded bytes, not the characters: 32768 characters of two bytes each
// make 65536, one more than the field can hold, while CP437 needs one byte for each.
TEST(Records, LimitsOfTheSixteenBitNameField)
{
    Latin1Locale latin1;
    struct Row {
        const char* name;
        QString entryName;
        bool utf8;
        int encodedBytes; // -1: refused
    } rows[] = {
        {"65535 ASCII bytes", QString(65535, QLatin1Char('a')), true, 65535},
        {"65536 ASCII bytes", QString(65536, QLatin1Char('a')), true, -1},
        {"32768 two-byte characters", QString(32768, QChar(0xe9)), true, -1},
        {"the same in CP437 fits", QString(32768, QChar(0xe9)), false, 32768},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Entry e(nullptr, row.entryName);
        e->setEncodeFlag(row.utf8);
        KBlockMemoryStream dev;
        if (row.encodedBytes < 0) {
            EXPECT_EQ(kindOf([&] { e->saveLocalRecord(&dev); }), JOVZIP_ERROR_FIELD_TOO_LONG);
            // The length has to be checked before the header goes out, otherwise a refused entry
            // would leave half a record in the archive.
            EXPECT_EQ(dev.size(), 0) << "nothing is written";
            EXPECT_EQ(kindOf([&] { e->saveCentralRecord(&dev); }), JOVZIP_ERROR_FIELD_TOO_LONG);
        } else {
            e->saveLocalRecord(&dev);
            e->saveCentralRecord(&dev);
            const QByteArray b = dev.toByteArray();
            EXPECT_EQ(get16(reinterpret_cast<const unsigned char*>(b.constData()) + 26), row.encodedBytes);
            // The name stands in both records, hence twice; the entry has no data, extra field or
            // comment.
            EXPECT_EQ(b.size(), 30 + 46 + 2 * row.encodedBytes);
        }
    }
}

TEST(Records, DeviceRefusingWritesRaises)
{
    Entry e(nullptr, QStringLiteral("data.bin"));
    // The 100000 stored bytes are far more than the second budget below, which covers the header
    // and the name and ends within the data.
    loadStored(e.e, testsupport::makeBytes(100000, "random"));
    struct Row {
        const char* name;
        qint64 budget;
        std::function<void(QIODevice*)> op;
    } rows[] = {
        {"header refused", 0, [&](QIODevice* d) { e->saveLocalRecord(d); }},
        {"stored data refused midway", 30 + 8 + 40000, [&](QIODevice* d) { e->saveLocalRecord(d); }},
        {"central record refused", 10, [&](QIODevice* d) { e->saveCentralRecord(d); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RefusingDevice dev(row.budget);
        try {
            // The device may fail on its first write or take part of the bytes and then fail. Both
            // ways have to end in the same kind of error.
            row.op(&dev);
            ADD_FAILURE() << "nothing raised";
        } catch (const JOVException& e) {
            EXPECT_EQ(e.kind, JOVZIP_ERROR_ARCHIVE_WRITE_FAILED);
            // The text comes from the device's errorString, so it has to be passed on unchanged
            // and not replaced by a general one.
            EXPECT_EQ(e.reason, QStringLiteral("disk full")) << "the device's own reason";
            EXPECT_EQ(e.message, QStringLiteral("Writing the archive failed: disk full"));
        }
    }
}

// Around the last offset a 32-bit field holds: past it, the central record carries the offset
// in a ZIP64 field (and says version 45); the local header, whose sizes fit, needs none.
TEST(Records, OffsetsPastTheFieldsGoIntoTheZip64Field)
{
    // 0xFFFFFFFF is itself the mark for "see the ZIP64 field", so an entry at exactly that offset
    // already needs the field; 0xFFFFFFFE is the last offset written directly. The extra bytes are
    // the id 1, the length 8 and the offset as eight little-endian bytes.
    struct Row {
        qint64 at;
        quint32 field;
        QByteArray extra;
    } rows[] = {
        {0xFFFFFFFEll, 0xFFFFFFFEu, QByteArray()},
        {0xFFFFFFFFll, 0xFFFFFFFFu, QByteArray::fromHex("01000800ffffffff00000000")},
        {0x100000000ll, 0xFFFFFFFFu, QByteArray::fromHex("010008000000000001000000")},
        {qint64(5) << 40, 0xFFFFFFFFu, QByteArray::fromHex("010008000000000000050000")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.at);
        Entry e(nullptr, QStringLiteral("far.txt"));
        SinkDevice sink;
        ASSERT_TRUE(sink.seek(row.at));
        e->saveLocalRecord(&sink);
        EXPECT_EQ(e->centralHeader().localHeaderOffset, quint64(row.at));
        // The central record goes to another device, at position 0, so the offset in it can only
        // be the one the entry noted when its local record was saved.
        KBlockMemoryStream central;
        e->saveCentralRecord(&central);
        const QByteArray c = central.toByteArray();
        const unsigned char* p = reinterpret_cast<const unsigned char*>(c.constData());
        EXPECT_EQ(get32(p + 42), row.field);
        EXPECT_EQ(get16(p + 6), row.extra.isEmpty() ? 20 : 45) << "version needed";
        // The extra field follows the 46 fixed bytes and the seven of "far.txt"; its length stands
        // at offset 30.
        EXPECT_EQ(c.mid(46 + 7, get16(p + 30)), row.extra);
    }
}

TEST(Records, StoredBytesDisagreeingWithRecordedSizeAreRefused)
{
    Entry e(nullptr, QStringLiteral("x"));
    loadStored(e.e, "hello");
    // The stored bytes change behind the recorded size.
    e->storedData()->seek(5);
    // Written at position 5, the byte makes the stored data six long while the header still says
    // five.
    e->storedData()->write("!");
    KBlockMemoryStream dev;
    EXPECT_EQ(kindOf([&] { e->saveLocalRecord(&dev); }), JOVZIP_ERROR_STORED_SIZE_MISMATCH);
    // The sizes are compared before the header is written, so the refusal leaves the device
    // untouched.
    EXPECT_EQ(dev.size(), 0);
}

TEST(Records, WhichRecordWinsAfterLoading)
{
    LocalValues l;
    l.extra = QByteArray("LX\x02\x00zz", 6);
    l.data = "hello";
    l.compressed = l.uncompressed = 5;
    CentralValues c;
    // Three bytes stand before the record, and loading starts behind its signature, at 3 + 4.
    Bytes b(QByteArray(3, 'j') + localRecord(l) + centralRecord(c), 3 + 4);
    Entry e;
    e->loadLocalRecord(&b.dev);
    EXPECT_EQ(e->name(), QStringLiteral("local.txt"));
    e->loadDataDescriptor(&b.dev); // no bit 3: reads nothing
    ASSERT_EQ(b.dev.pos(), 3 + 30 + 9 + 6 + 5);
    // Steps over the central record's signature, which the loader expects to be read already.
    b.dev.seek(b.dev.pos() + 4);
    e->loadCentralRecord(&b.dev);
    EXPECT_TRUE(b.dev.atEnd());

    // From the central record: name, extra field, comment, attributes, version made by, disk.
    EXPECT_EQ(e->name(), QStringLiteral("central.txt"));
    // The cast is needed because the top bit is set: as an int the attributes are negative, with
    // the same 32 bits.
    EXPECT_EQ(e->attriButes(), int(0x81A40000));
    EXPECT_EQ(e->centralHeader().versionMadeBy, 0x031E);
    EXPECT_EQ(e->centralHeader().internalAttributes, 1);
    // From the local header: method, flags, time and date, CRC-32, sizes.
    EXPECT_EQ(e->method(), 0);
    EXPECT_EQ(e->crc32(), 0x11111111u);
    EXPECT_EQ(e->compressedSize(), 5u);
    // The two fields are joined with the date in the upper half, 0x5021, and the time in the
    // lower, 0x6000.
    EXPECT_EQ(e->localHeader().dosDateTime, 0x50216000u);
    ASSERT_NE(e->storedData(), nullptr);
    // The position of the stored data is shared by its users, so it is set before reading.
    e->storedData()->seek(0);
    EXPECT_EQ(e->storedData()->readAll(), QByteArray("hello"));

    // Written back: each header as it was loaded, with its own extra field; the name is the
    // central one in both, and the offset where the local header now stands.
    const QByteArray out = savedRecords(e.e);
    const QByteArray name = "central.txt";
    // The expected local record is the loaded one with only the name changed; the length field
    // follows from the name.
    const QByteArray expectedLocal = localRecord([&] {
        LocalValues w = l;
        w.name = name;
        return w;
    }());
    EXPECT_EQ(out.left(expectedLocal.size()), expectedLocal);
    const QByteArray central = out.mid(expectedLocal.size());
    // The central record keeps method 8 and the sizes 7 and 9 although the local header says 0 and
    // 5. Its offset is 0 because the entry is now saved at the start of a device, not behind three
    // bytes.
    EXPECT_EQ(central, centralRecord(c)) << "the central record's own version, flags, method, time, CRC-32, sizes";
}

TEST(Records, NamesAreUtf8WhenValidAndCp437Otherwise)
{
    // Under this codec 0x82 would be a control character and the two UTF-8 bytes two letters, so a
    // reader that used the locale would fail in every row.
    Latin1Locale latin1;
    // A lone 0x82 is a continuation byte and thus no valid UTF-8, which is what makes the reader
    // turn to CP437. The bytes decide, so the flags differ from them in some rows.
    struct Row {
        const char* name;
        quint16 localFlags, centralFlags;
        QByteArray bytes;
        QString expected;
    } rows[] = {
        {"both UTF-8", 0x0800, 0x0800, QByteArray("\xc3\xa9.txt"), QStringLiteral("\u00e9.txt")},
        {"both CP437", 0, 0, QByteArray("\x82.txt"), QStringLiteral("\u00e9.txt")},
        {"UTF-8 without the flag", 0, 0, QByteArray("\xc3\xa9.txt"), QStringLiteral("\u00e9.txt")},
        {"CP437 where the bytes are no UTF-8, flag or not", 0, 0x0800, QByteArray("\x82.txt"), QStringLiteral("\u00e9.txt")},
        {"valid UTF-8 whichever header has the flag", 0x0800, 0, QByteArray("\xc3\xa9.txt"), QStringLiteral("\u00e9.txt")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LocalValues l;
        l.flags = row.localFlags;
        l.name = row.bytes;
        CentralValues c;
        c.flags = row.centralFlags;
        c.name = row.bytes;
        c.comment = row.bytes;
        Bytes b(localRecord(l) + centralRecord(c), 4);
        Entry e;
        e->loadLocalRecord(&b.dev);
        EXPECT_EQ(e->name(), row.expected);
        b.dev.seek(b.dev.pos() + 4);
        e->loadCentralRecord(&b.dev);
        EXPECT_EQ(e->name(), row.expected);
        // The flag kept is the local header's, also in the last two rows, where the central header
        // says the opposite.
        EXPECT_EQ(e->encodeFlag(), row.localFlags != 0);
    }
}

TEST(Records, TruncatedOrUnsupportedLocalRecordsRaise)
{
    LocalValues full;
    full.name = "x.bin";
    full.data = QByteArray(100, 'd');
    full.compressed = full.uncompressed = 100;
    const QByteArray whole = localRecord(full);
    LocalValues huge = full;
    huge.compressed = 0xFFFFFFF0u; // a lying size: only 100 bytes follow
    LocalValues zip64 = full;
    zip64.compressed = zip64.uncompressed = 0xFFFFFFFFu;
    // Two marked sizes need 16 bytes in the ZIP64 field, eight each, and only eight are there.
    zip64.extra = le16(0x0001) + le16(8) + QByteArray(8, '\0'); // both sizes marked, one present
    // The cuts fall into the fixed part, into the name (two of five bytes) and into the data (40
    // of 100). "at 0" is the start of the record, although loading begins at 4, behind the
    // signature.
    struct Row {
        const char* name;
        QByteArray bytes;
        JOVZipErrorKind kind;
        const char* expected; // in the message
    } rows[] = {
        {"header cut short", whole.left(4 + 10), JOVZIP_ERROR_TRUNCATED_HEADER, "at 0"},
        {"name cut short", whole.left(30 + 2), JOVZIP_ERROR_TRUNCATED_HEADER, "at 0"},
        {"stored data cut short", whole.left(30 + 5 + 40), JOVZIP_ERROR_TRUNCATED_DATA, "x.bin has 40 of its 100 stored bytes"},
        {"recorded size beyond the device", localRecord(huge), JOVZIP_ERROR_TRUNCATED_DATA, "x.bin has 100 of its"},
        {"ZIP64 field too short for its marked sizes", localRecord(zip64), JOVZIP_ERROR_TRUNCATED_HEADER, "at 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes b(row.bytes, 4);
        Entry e;
        EXPECT_EQ(kindOf([&] { e->loadLocalRecord(&b.dev); }), row.kind);
        // The failed load has moved the position, so it is set back before the same load is tried
        // again for its message.
        b.dev.seek(4);
        const QString m = messageOf([&] { e->loadLocalRecord(&b.dev); });
        EXPECT_TRUE(m.contains(QLatin1String(row.expected))) << m.toStdString();
    }
}

// Unlike a local record, a central record that ends early raises nothing: the entry keeps all it
// had from its local header, and no part of the central values may reach it.
TEST(Records, CentralRecordCutShortIsNotApplied)
{
    LocalValues l;
    CentralValues c;
    const QByteArray whole = localRecord(l) + centralRecord(c);
    const int centralAt = localRecord(l).size();
    // The cuts lie in the fixed part, in the name after three of its 11 bytes, and one byte before
    // the end of the comment. The last shows that even a nearly complete record is not applied.
    for (int cut : {centralAt + 20, centralAt + 46 + 3, int(whole.size()) - 1}) {
        SCOPED_TRACE(cut);
        Bytes b(whole.left(cut), 4);
        Entry e;
        e->loadLocalRecord(&b.dev);
        b.dev.seek(centralAt + 4);
        e->loadCentralRecord(&b.dev);
        EXPECT_EQ(e->name(), QStringLiteral("local.txt"));
        // Still the value of a new entry; 0x81A40000 would mean that the fixed part was applied
        // before the rest had been read.
        EXPECT_EQ(e->attriButes(), 0);
        EXPECT_TRUE(b.dev.atEnd());
    }
}

TEST(Records, DataDescriptors)
{
    const QByteArray signedDescriptor = le32(DataDescriptorSignature) + le32(1) + le32(2) + le32(3);
    // A descriptor without a signature cannot be told from other data by its first four bytes, so
    // it is left unread. The signature at the end stands for the next record.
    const QByteArray unsignedDescriptor = le32(1) + le32(2) + le32(3) + le32(LocalHeaderSignature);
    // The signed descriptor holds 1, 2 and 3, which agree with nothing in the header, and is still
    // consumed: the signature and the full 16 bytes decide. If the device ends sooner, the
    // position goes back to where it was.
    struct Row {
        const char* name;
        quint16 flags;
        QByteArray after;
        qint64 consumed;
    } rows[] = {
        {"bit 3, signed descriptor", 0x0808, signedDescriptor, 16},
        {"bit 3, unsigned descriptor", 0x0808, unsignedDescriptor, 0},
        {"bit 3, device ends", 0x0808, le32(DataDescriptorSignature) + le32(1), 0},
        {"no bit 3", 0x0800, signedDescriptor, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LocalValues l;
        l.flags = row.flags;
        l.data = "abc";
        l.compressed = l.uncompressed = 3;
        const QByteArray bytes = localRecord(l);
        Bytes b(bytes + row.after, 4);
        Entry e;
        e->loadLocalRecord(&b.dev);
        e->loadDataDescriptor(&b.dev);
        EXPECT_EQ(b.dev.pos(), bytes.size() + row.consumed);
    }

    // Written back for every entry with bit 3, whatever its method: the flag promises it.
    for (quint16 method : {quint16(8), quint16(0)}) {
        SCOPED_TRACE(method);
        Entry e;
        loadStored(e.e, "abc", 0x0808, method);
        KBlockMemoryStream dev;
        e->saveDataDescriptor(&dev);
        // The values are those of the local header. 0x11111111 is not the CRC-32 of "abc", so it
        // shows that nothing is computed anew.
        EXPECT_EQ(dev.toByteArray(), le32(DataDescriptorSignature) + le32(0x11111111) + le32(3) + le32(3));
        Entry plain;
        loadStored(plain.e, "abc", 0x0800, method);
        KBlockMemoryStream none;
        plain->saveDataDescriptor(&none);
        EXPECT_EQ(none.size(), 0);
    }
}

TEST(Records, CommentsGoBackAsLoadedOrWithHonestLengths)
{
    struct Row {
        const char* name;
        int loadedBytes;    // each 0xFF: no UTF-8, so CP437 U+00A0, two bytes in UTF-8
        bool flagToUtf8;    // bit 11 set after loading: the comment is encoded anew
        int written;        // -1: refused
    } rows[] = {
        {"as loaded, byte for byte", 100, false, 100},
        {"encoded anew, grows but fits", 100, true, 200},
        {"encoded anew, grows past 65535", 40000, true, -1},
    };
    for (const Row& row : rows) {
        // Without the flag the loaded bytes are written unchanged. With it each 0xFF becomes two
        // bytes: 100 grow to 200, and 40000 to 80000, which the 16-bit length cannot hold.
        SCOPED_TRACE(row.name);
        LocalValues l;
        l.flags = 0;
        CentralValues c;
        c.flags = 0;
        c.comment = QByteArray(row.loadedBytes, '\xff');
        Bytes b(localRecord(l) + centralRecord(c), 4);
        Entry e;
        e->loadLocalRecord(&b.dev);
        b.dev.seek(b.dev.pos() + 4);
        e->loadCentralRecord(&b.dev);
        if (row.flagToUtf8)
            e->setEncodeFlag(true);
        KBlockMemoryStream dev;
        if (row.written < 0) {
            // The comment belongs to the central record, yet saving the local record already
            // refuses it. Otherwise the entry's data would be in the archive before the failure
            // showed.
            EXPECT_EQ(kindOf([&] { e->saveLocalRecord(&dev); }), JOVZIP_ERROR_FIELD_TOO_LONG);
            EXPECT_EQ(dev.size(), 0);
            continue;
        }
        e->saveLocalRecord(&dev);
        const qint64 centralAt = dev.pos();
        e->saveCentralRecord(&dev);
        const QByteArray central = dev.toByteArray().mid(int(centralAt));
        EXPECT_EQ(get16(reinterpret_cast<const unsigned char*>(central.constData()) + Central::CommentLength),
                  row.written);
        // 46 fixed bytes, 11 of "central.txt", 4 of extra field and the comment.
        EXPECT_EQ(central.size(), 46 + 11 + 4 + row.written);
        if (!row.flagToUtf8)
            EXPECT_EQ(central.right(row.written), c.comment);
    }
}

// Records that Python's zipfile wrote are read field by field, and records written back from
// them (with a hand-made end record) are accepted by zipfile again.
TEST(Records, InteropWithPythonZipfile)
{
    const QString py = testsupport::python();
    if (py.isEmpty())
        GTEST_SKIP() << "python3 with zipfile not installed";
    QTemporaryDir dir;
    const QString zipPath = dir.filePath(QStringLiteral("py.zip"));
    // Writes one deflated entry with a comment and one stored entry with a non-ASCII name, then
    // prints what zipfile itself reads from them. The checks compare against that output, not
    // against constants repeated here.
    const char* script = R"PY(
import json, sys, zipfile
path = sys.argv[1]
with zipfile.ZipFile(path, 'w') as z:
    a = zipfile.ZipInfo('hello.txt', (2020, 1, 2, 3, 4, 6))
    a.compress_type = zipfile.ZIP_DEFLATED
    a.comment = b'first comment'
    a.external_attr = 0o644 << 16
    z.writestr(a, b'hello hello hello hello\n' * 20)
    b = zipfile.ZipInfo('dir/\u00fcn\u00ef.txt', (2021, 5, 6, 7, 8, 10))
    b.compress_type = zipfile.ZIP_STORED
    z.writestr(b, b'stored bytes')
out = []
with zipfile.ZipFile(path) as z:
    for i in z.infolist():
        out.append(dict(name=i.filename, flags=i.flag_bits, method=i.compress_type, crc=i.CRC,
                        csize=i.compress_size, usize=i.file_size, ext=i.external_attr,
                        comment=i.comment.decode(), offset=i.header_offset))
print(json.dumps(out))
)PY";
    const testsupport::ToolResult made = testsupport::runTool(py, {QStringLiteral("-c"), QString::fromUtf8(script), zipPath});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QJsonArray infos = QJsonDocument::fromJson(made.out).array();
    ASSERT_EQ(infos.size(), 2);
    const QByteArray zip = testsupport::readFile(zipPath);

    Bytes b(zip, 0);
    // Pointers, because an Entry cannot be copied into a vector without upsetting its reference
    // count.
    std::vector<Entry*> entries;
    for (const QJsonValue& v : infos) {
        const QJsonObject info = v.toObject();
        SCOPED_TRACE(info.value("name").toString().toStdString());
        // The signatures are read here, since the loaders start behind them. A match also shows
        // that the entry before was consumed to its last byte.
        ASSERT_EQ(b.dev.read(4), le32(LocalHeaderSignature));
        auto* e = new Entry;
        entries.push_back(e);
        (*e)->loadLocalRecord(&b.dev);
        (*e)->loadDataDescriptor(&b.dev);
        EXPECT_EQ((*e)->name(), info.value("name").toString());
        EXPECT_EQ((*e)->flags(), info.value("flags").toInt());
        EXPECT_EQ((*e)->method(), info.value("method").toInt());
        // A CRC-32 may exceed what toInt can return, so it is taken as a double, which holds any
        // 32-bit value exactly.
        EXPECT_EQ(qint64((*e)->crc32()), qint64(info.value("crc").toDouble()));
        EXPECT_EQ(qint64((*e)->compressedSize()), info.value("csize").toInt());
        EXPECT_EQ(qint64((*e)->uncompressedSize()), info.value("usize").toInt());
        ASSERT_NE((*e)->storedData(), nullptr);
        EXPECT_EQ((*e)->storedData()->size(), info.value("csize").toInt());
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const QJsonObject info = infos[int(i)].toObject();
        // The central records follow in the order of the local ones, so the same index gives the
        // entry each belongs to.
        ASSERT_EQ(b.dev.read(4), le32(CentralHeaderSignature));
        Entry& e = *entries[i];
        e->loadCentralRecord(&b.dev);
        EXPECT_EQ(e->name(), info.value("name").toString());
        EXPECT_EQ(qint64(quint32(e->attriButes())), qint64(info.value("ext").toDouble()));
        EXPECT_EQ(e->centralHeader().localHeaderOffset, quint64(info.value("offset").toInt()));
    }
    EXPECT_EQ(entries[1]->e->encodeFlag(), true) << "zipfile marks non-ASCII names UTF-8";

    // Written back after a 7-byte stub, with an end record made here.
    KBlockMemoryStream out;
    // The stub makes the offsets differ from those zipfile wrote, so they have to be new and not
    // the loaded ones.
    out.write("stub!!!");
    for (Entry* e : entries) {
        (*e)->saveLocalRecord(&out);
        (*e)->saveDataDescriptor(&out);
    }
    // All local records come first. Their end is the start of the directory, which the end record
    // needs together with its size.
    const qint64 centralStart = out.pos();
    for (Entry* e : entries)
        (*e)->saveCentralRecord(&out);
    const qint64 centralSize = out.pos() - centralStart;
    // After the signature: two disk numbers, the entry count twice, the directory's size and
    // offset, and an empty comment.
    out.write(le32(EndRecordSignature) + le16(0) + le16(0) + le16(2) + le16(2) + le32(quint32(centralSize))
              + le32(quint32(centralStart)) + le16(0));
    for (Entry* e : entries)
        delete e;
    const QString backPath = dir.filePath(QStringLiteral("back.zip"));
    testsupport::writeFile(backPath, out.toByteArray());
    // testzip reads every entry and compares its CRC-32, returning None if all agree. The assert
    // makes the script exit with an error otherwise.
    const char* check = R"PY(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    print(json.dumps([[i.filename, i.comment.decode(), i.header_offset, z.read(i).decode()] for i in z.infolist()]))
)PY";
    const testsupport::ToolResult read = testsupport::runTool(py, {QStringLiteral("-c"), QString::fromUtf8(check), backPath});
    ASSERT_EQ(read.exitCode, 0) << read.err.toStdString();
    const QJsonArray back = QJsonDocument::fromJson(read.out).array();
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0].toArray()[0].toString(), QStringLiteral("hello.txt"));
    EXPECT_EQ(back[0].toArray()[1].toString(), QStringLiteral("first comment"));
    // The first entry lies directly behind the seven bytes of the stub.
    EXPECT_EQ(back[0].toArray()[2].toInt(), 7);
    EXPECT_EQ(back[0].toArray()[3].toString(), QString::fromLatin1(QByteArray("hello hello hello hello\n").repeated(20)));
    EXPECT_EQ(back[1].toArray()[0].toString(), QStringLiteral("dir/\u00fcn\u00ef.txt"));
    EXPECT_EQ(back[1].toArray()[3].toString(), QStringLiteral("stored bytes"));
}
