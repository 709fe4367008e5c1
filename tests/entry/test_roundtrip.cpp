// Content in, stored bytes, content out: every method, with and without a password, at the
// sizes where chunking and block boundaries matter, through every extraction form.
#include "testsupport.h"
#include "archive/CJOVZipFile.h"
#include "format/ZipRecordLayout.h"
#include "entry/CJOVZipFileEntry.h"
#include <jovcommon/KBlockMemoryStream.h>
#include <jovzip/jovzip.h>
#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <functional>
#include <memory>
#include <zlib.h>

using namespace jovzip;

namespace {

// The order of the values matters: caseName uses each one as an index into its array of names, so
// the two lists change together.
enum class Target { Data, Stream, File, DecompressToFile };

struct RoundTripCase {
    int method;
    bool password;
    qint64 size;
    Target target;
};

// Builds the name gtest shows for a case and needs to be unique. {8, true, 65537, Target::File}
// becomes m8_pw_65537_file. Letters, digits and underscores keep the name valid as a test name.
std::string caseName(const testing::TestParamInfo<RoundTripCase>& info)
{
    const RoundTripCase& c = info.param;
    static const char* targets[] = {"data", "stream", "file", "decompressToFile"};
    return "m" + std::to_string(c.method) + (c.password ? "_pw_" : "_plain_") + std::to_string(c.size) + "_" +
           targets[static_cast<int>(c.target)];
}

// Crosses 3 methods, 2 password settings and 6 sizes, which makes 36 combinations. The three
// general targets give 108 cases, and DecompressToFile adds 6 more for plain deflate, so 114 in
// total.
std::vector<RoundTripCase> allCases()
{
    std::vector<RoundTripCase> cases;
    for (int method : {0, 8, 15})
        for (bool password : {false, true})
            for (qint64 size : {0, 1, 3, 65536, 65537, 3 * 1024 * 1024 + 17})
                for (Target t : {Target::Data, Target::Stream, Target::File, Target::DecompressToFile}) {
                    // decompressToFile refuses protected entries (see
                    // DecompressToFileRefusesProtectedEntriesAndCreatesNoFile), so it is tried
                    // with plain deflate only.
                    if (t == Target::DecompressToFile && (method != 8 || password))
                        continue;
                    cases.push_back({method, password, size, t});
                }
    return cases;
}

// An archive holding one entry of the given method that received content. These are about each
// method's own data: content too small to shrink keeps the method (test_levels.cpp has storing).
struct OneEntry {
    // Keeps the archive alive for as long as entry, a raw pointer that is not freed here, is in
    // use.
    KComPtr<IJOVZipFile> archive;
    CJOVZipFileEntry* entry = nullptr;

    OneEntry(int method, const QString& password, const QByteArray& content)
    {
        archive.Attach(createZipFile(password));
        auto* file = CJOVZipFile::fromInterface(archive);
        // Has to come before setData: otherwise content that does not shrink, such as one byte
        // under method 8, could be stored, and the checks on the method would fail.
        file->setStoresIncompressible(false);
        entry = file->appendNewEntry(QStringLiteral("dir/content.bin"), 0, 0.0, QString());
        // The method is set before the content because setData does the compressing, with whatever
        // method the entry has at that moment.
        entry->setMethod(method);
        entry->setData(content);
    }
};

// Returns the content of entry as the chosen target delivers it. The two file targets write
// out.bin in dir and read it back, so dir must exist; a failed extraction leaves through the
// exception.
QByteArray extract(CJOVZipFileEntry* entry, Target target, const QString& dir)
{
    switch (target) {
    case Target::Data: {
        QIODevice* d = entry->data();
        const QByteArray bytes = d->readAll();
        // data() may hand out the entry's own device, as it does for a stored entry, or one the
        // caller has to free. Deleting without asking would destroy a device the entry still uses.
        if (!entry->isOwnDataDevice(d))
            delete d;
        return bytes;
    }
    case Target::Stream: {
        KBlockMemoryStream out;
        entry->saveToStream(&out);
        return out.toByteArray();
    }
    case Target::File:
        entry->saveToFile(dir + "/out.bin");
        return testsupport::readFile(dir + "/out.bin");
    case Target::DecompressToFile:
        entry->decompressToFile(dir + "/out.bin");
        return testsupport::readFile(dir + "/out.bin");
    }
    return {};
}

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, ContentComesBackExactly)
{
    const RoundTripCase& c = GetParam();
    const QByteArray content = testsupport::makeBytes(c.size, "mixed", static_cast<quint32>(c.size));
    OneEntry one(c.method, c.password ? QStringLiteral("secret") : QString(), content);
    EXPECT_EQ(one.entry->uncompressedSize(), static_cast<unsigned long>(c.size));
    // The checksum is taken over a copy, so content stays untouched for the comparisons below.
    QByteArray copy = content;
    EXPECT_EQ(one.entry->crc32(), zipCRC32(copy));
    EXPECT_EQ(one.entry->isEncrypted(), c.password);
    // An entry without stored bytes may have no device at all; a null device counts as a size of
    // 0.
    EXPECT_EQ(one.entry->compressedSize(), static_cast<unsigned long>(one.entry->storedData() ? one.entry->storedData()->size() : 0));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_EQ(extract(one.entry, c.target, dir.path()), content);

    // Through a whole archive: saved, loaded again, extracted the same way.
    KBlockMemoryStream saved;
    one.archive->saveToStream(&saved);
    // Loading has to begin at the first byte of the archive, not where saving stopped.
    saved.seek(0);
    KComPtr<IJOVZipFile> loaded;
    loaded.Attach(loadZipFile(&saved, c.password ? QStringLiteral("secret") : QString()));
    // An assertion that ends the test, because entryAt(0) below needs an entry to be there.
    ASSERT_EQ(loaded->count(), 1);
    auto* again = CJOVZipFile::fromInterface(loaded)->entryAt(0);
    EXPECT_EQ(again->method(), c.method);
    EXPECT_EQ(again->isEncrypted(), c.password);
    EXPECT_EQ(extract(again, c.target, dir.path()), content);
}

INSTANTIATE_TEST_SUITE_P(AllMethods, RoundTrip, testing::ValuesIn(allCases()), caseName);

TEST(StoredBytes, DeflateIsRawDeflateDataWithoutATrailer)
{
    // 7-Zip rejects deflate data followed by anything (such as a zlib Adler-32 trailer).
    OneEntry one(8, QString(), QByteArray("abc"));
    EXPECT_EQ(one.entry->crc32(), 0x352441C2u);
    EXPECT_EQ(one.entry->uncompressedSize(), 3u);
    QIODevice* stored = one.entry->storedData();
    stored->seek(0);
    QByteArray bytes = stored->readAll();
    // These four bytes are the Adler-32 of "abc". The low sum is 1 + 97 + 98 + 99 = 295 = 0x0127,
    // the high sum is 98 + 196 + 295 = 589 = 0x024D, and zlib writes the high half first.
    EXPECT_FALSE(bytes.endsWith(QByteArray("\x02\x4D\x01\x27", 4)));
    z_stream z{};
    // Negative window bits tell zlib to expect raw deflate data with no header or trailer; 15 is
    // the full 32 KiB window. A zlib header in front of the data would make the inflate call below
    // fail.
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    char out[16];
    z.next_in = reinterpret_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof out;
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u); // nothing after the end of the deflate data
    // Three of the 16 output bytes are used, so avail_out is 13 and the length comes to 16 - 13 =
    // 3.
    EXPECT_EQ(QByteArray(out, static_cast<int>(sizeof out - z.avail_out)), QByteArray("abc"));
    inflateEnd(&z);
}

TEST(StoredBytes, EmptyContentIsTheEmptyFinalBlock)
{
    OneEntry plain(8, QString(), QByteArray());
    EXPECT_EQ(plain.entry->compressedSize(), 2u); // 03 00
    EXPECT_EQ(plain.entry->crc32(), 0u);
    OneEntry protectedOne(8, QStringLiteral("pw"), QByteArray());
    // The same two bytes of deflate data behind the twelve-byte encryption header: 12 + 2 = 14.
    EXPECT_EQ(protectedOne.entry->compressedSize(), 14u);
}

TEST(StoredBytes, EntryWithoutContentIsSavedAsAnEmptyStoredEntry)
{
    KComPtr<IJOVZipFile> archive;
    archive.Attach(createZipFile(QString()));
    KComPtr<IJOVZipFileEntry> e;
    e.Attach(archive->add(QStringLiteral("nothing")));
    KBlockMemoryStream out;
    archive->saveToStream(&out);
    const QByteArray b = out.toByteArray();
    EXPECT_EQ(get16(reinterpret_cast<const unsigned char*>(b.constData()) + 8), 0); // local method
    // The end record is 22 bytes long when the archive has no comment, so it starts at size - 22.
    // The offset of the central directory is at byte 16 of that record.
    const int cd = static_cast<int>(get32(reinterpret_cast<const unsigned char*>(b.constData()) + b.size() - 22 + 16));
    EXPECT_EQ(get16(reinterpret_cast<const unsigned char*>(b.constData()) + cd + 10), 0); // central method
}

TEST(StoredBytes, LzmaBlocksFollowTheContentSize)
{
    // Counts the blocks in the stored data of an entry made with method 15. Each block is a
    // four-byte length followed by that many bytes, so the walk hops from length to length without
    // decoding anything.
    auto blocks = [](qint64 size) {
        OneEntry one(15, QString(), testsupport::makeBytes(size, "text"));
        QIODevice* d = one.entry->storedData();
        if (!d)
            return 0;
        d->seek(0);
        const QByteArray s = d->readAll();
        int n = 0;
        // The step of the loop counts the block while the body moves at past it. With 65537 bytes
        // of content the first block covers 65536 and the second the one left over, so n ends at
        // 2.
        for (int at = 0; at + 4 <= s.size(); ++n)
            at += 4 + static_cast<int>(get32(reinterpret_cast<const unsigned char*>(s.constData() + at)));
        return n;
    };
    EXPECT_EQ(blocks(0), 0);
    EXPECT_EQ(blocks(65536), 1);
    EXPECT_EQ(blocks(65537), 2);
}

TEST(StoredBytes, PasswordAddsTwelveBytesAndTheHeaderCarriesTheCrc)
{
    const QByteArray content = testsupport::makeBytes(5000, "text");
    for (int method : {0, 8, 15}) {
        OneEntry plain(method, QString(), content);
        OneEntry enc(method, QStringLiteral("pw"), content);
        // Encryption runs over the compressed bytes and keeps their number, so the same content
        // differs by exactly the header.
        EXPECT_EQ(enc.entry->compressedSize(), plain.entry->compressedSize() + 12) << method;
        QIODevice* d = enc.entry->storedData();
        d->seek(0);
        const QByteArray header = d->read(12);
        JOVZipDecryptEngine engine;
        // A fresh engine gets just the header, the password and the CRC-32, which shows that a
        // password can be checked before any content is decrypted.
        EXPECT_TRUE(engine.verifyHeader(reinterpret_cast<const unsigned char*>(header.constData()),
                                        QStringLiteral("pw"), static_cast<long>(enc.entry->crc32())));
    }
}

TEST(Content, ByteArrayAndDeviceGiveTheSameStoredBytes)
{
    const QByteArray content = testsupport::makeBytes(100000, "mixed");
    for (int method : {0, 8, 15}) {
        OneEntry a(method, QString(), content);
        OneEntry b(method, QString(), QByteArray());
        // QBuffer works on the array it is pointed at and does not own it. copy is declared first,
        // so it outlives the buffer.
        QByteArray copy = content;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        b.entry->setData(&buffer);
        // Both devices are rewound, since writing or an earlier read may have left them at another
        // position.
        a.entry->storedData()->seek(0);
        b.entry->storedData()->seek(0);
        EXPECT_EQ(a.entry->storedData()->readAll(), b.entry->storedData()->readAll()) << method;
        EXPECT_EQ(a.entry->crc32(), b.entry->crc32());
    }
}

TEST(Content, ResettingContentKeepsOnlyTheNewBytes)
{
    // The first content is far longer than the second, so leftover bytes would show in the
    // compressed size, the device size or the extracted content.
    OneEntry one(0, QString(), testsupport::makeBytes(200000, "random"));
    one.entry->setData(QByteArray("short"));
    EXPECT_EQ(one.entry->compressedSize(), 5u);
    EXPECT_EQ(one.entry->storedData()->size(), 5);
    KBlockMemoryStream out;
    one.entry->saveToStream(&out);
    EXPECT_EQ(out.toByteArray(), QByteArray("short"));
}

TEST(Content, AStoredEntryCanTakeItsOwnDataAsNewContent)
{
    const QByteArray content = testsupport::makeBytes(70000, "text");
    OneEntry one(0, QString(), content);
    QIODevice* own = one.entry->data(); // the entry's own device for a stored entry
    ASSERT_TRUE(one.entry->isOwnDataDevice(own));
    one.entry->setMethod(8);
    // The entry reads from the very device that holds its present bytes, so setData may not drop
    // or overwrite them before they are read. The device stays the entry's property and is not
    // deleted here.
    one.entry->setData(own);
    KBlockMemoryStream out;
    one.entry->saveToStream(&out);
    EXPECT_EQ(out.toByteArray(), content);
}

TEST(Content, UnknownMethodRaisesWithItsNumber)
{
    // Starts with a method that works, because the constructor already calls setData and would
    // raise outside the try block. Changing the method alone raises nothing; the number is looked
    // at when content arrives.
    OneEntry one(8, QString(), QByteArray());
    one.entry->setMethod(3);
    try {
        one.entry->setData(QByteArray("x"));
        FAIL() << "no exception";
    } catch (const JOVException& e) {
        EXPECT_EQ(e.message, QStringLiteral("Unknown compression method 3"));
    }
}

TEST(Extraction, DamagedDataFailsItsCrcCheckProtectedOrNot)
{
    for (const char* password : {"", "pw"}) {
        OneEntry one(8, QString::fromLatin1(password), testsupport::makeBytes(50000, "text"));
        QIODevice* d = one.entry->storedData();
        d->seek(d->size() / 2);
        char c;
        // peek leaves the position where it is, so the write below replaces the same byte. XOR
        // with 0x55 flips four bits, which guarantees a different value.
        d->peek(&c, 1);
        c ^= 0x55;
        d->write(&c, 1);
        KBlockMemoryStream out;
        EXPECT_THROW(one.entry->saveToStream(&out), JOVException) << password;
    }
}

TEST(Extraction, WrongPasswordsNeverYieldContent)
{
    // About one wrong password in 256 passes the header check; the CRC-32 catches the rest.
    const QByteArray content = testsupport::makeBytes(3000, "text");
    OneEntry one(8, QStringLiteral("right"), content);
    int headerPassed = 0;
    for (int i = 0; i < 2000; ++i) {
        auto* file = CJOVZipFile::fromInterface(one.archive);
        // The entry takes the password from its archive when it extracts, so changing it here
        // needs no new compression.
        file->setPassword(QStringLiteral("wrong%1").arg(i));
        KBlockMemoryStream out;
        try {
            one.entry->saveToStream(&out);
            ADD_FAILURE() << "wrong password " << i << " gave content";
        } catch (const JOVException& e) {
            // The incorrect-password kind means the header check refused. Another kind means the
            // header matched by chance and a later step failed. 2000 / 256 is about 8 such cases,
            // well inside the limits of 1 to 39 below.
            if (e.kind != JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD)
                ++headerPassed;
        }
    }
    EXPECT_GT(headerPassed, 0);
    EXPECT_LT(headerPassed, 40);
}

TEST(Extraction, TargetThatRefusesBytesIsAFailure)
{
    OneEntry one(8, QString(), testsupport::makeBytes(10000, "text"));
    QByteArray bytes;
    QBuffer readOnly(&bytes);
    // A device opened for reading answers a write with -1, which has to come out as an exception
    // and not as a silently empty result.
    readOnly.open(QIODevice::ReadOnly);
    EXPECT_THROW(one.entry->saveToStream(&readOnly), JOVException);
}

TEST(Extraction, ExtractingIntoADeviceThatHoldsOtherBytesChecksOnlyTheContent)
{
    OneEntry one(8, QString(), QByteArray("content"));
    KBlockMemoryStream out;
    // Leaves the position at 6, so extraction appends. A CRC-32 taken over the whole device would
    // include the prefix and fail.
    out.write("prefix", 6);
    one.entry->saveToStream(&out);
    EXPECT_EQ(out.toByteArray(), QByteArray("prefixcontent"));
}

TEST(Extraction, DecompressToFileRefusesProtectedEntriesAndCreatesNoFile)
{
    OneEntry one(8, QStringLiteral("pw"), QByteArray("abc"));
    QTemporaryDir dir;
    const QString path = dir.path() + "/never";
    EXPECT_THROW(one.entry->decompressToFile(path), JOVException);
    // The refusal has to come before the target is opened, or an empty file would be left behind.
    EXPECT_FALSE(QFile::exists(path));
}

TEST(Extraction, SaveToFileOverALongerFileLeavesOnlyTheContent)
{
    OneEntry one(8, QString(), QByteArray("abc"));
    QTemporaryDir dir;
    const QString path = dir.path() + "/f";
    testsupport::writeFile(path, QByteArray(10000, 'x'));
    one.entry->saveToFile(path);
    EXPECT_EQ(testsupport::readFile(path), QByteArray("abc"));
    // The long file is put back so that decompressToFile has to cut it down too, not just
    // saveToFile.
    testsupport::writeFile(path, QByteArray(10000, 'x'));
    one.entry->decompressToFile(path);
    EXPECT_EQ(testsupport::readFile(path), QByteArray("abc"));
}

// Codec state is kept per thread between entries; a device that runs another pipeline inside
// its own reads or writes must not disturb the one that called it.
class NestingDevice : public QIODevice {
public:
    NestingDevice(QByteArray content, std::function<void()> nested) : m_content(std::move(content)), m_nested(std::move(nested))
    {
        // Unbuffered keeps QIODevice from reading ahead into a buffer of its own, so the nested
        // action runs inside a read the pipeline asked for.
        open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_content.size(); }
    QByteArray written;

protected:
    qint64 readData(char* data, qint64 max) override
    {
        runNestedOnce();
        // QIODevice moves pos() itself because the device is not sequential. At the end of the
        // content n is 0, which ends the reading.
        const qint64 n = qMin<qint64>(max, m_content.size() - pos());
        memcpy(data, m_content.constData() + pos(), static_cast<size_t>(n));
        return n;
    }
    // Collects the bytes in written and leaves m_content alone, so what is read and what is
    // written never mix.
    qint64 writeData(const char* data, qint64 length) override
    {
        runNestedOnce();
        written.append(data, static_cast<int>(length));
        return length;
    }

private:
    void runNestedOnce()
    {
        if (m_nested) {
            // The action is taken out of the member before it runs, so a call that comes back to
            // this device finds nothing to run and cannot recurse. A moved-from std::function has
            // no defined value, hence the explicit reset.
            auto nested = std::move(m_nested);
            m_nested = nullptr;
            nested();
        }
    }
    QByteArray m_content;
    std::function<void()> m_nested;
};

TEST(Pipelines, APipelineNestedInAnotherLeavesBothIntact)
{
    const QByteArray outer = testsupport::makeBytes(300000, "mixed", 11);
    const QByteArray inner = testsupport::makeBytes(200000, "text", 12);

    // Extraction inside an extraction's writes.
    OneEntry a(8, QString(), outer);
    OneEntry b(8, QString(), inner);
    KBlockMemoryStream innerOut;
    // The lambda runs at the first write of the outer extraction, when that extraction has begun
    // and still has to finish after the inner one is done.
    NestingDevice target(QByteArray(), [&] { b.entry->saveToStream(&innerOut); });
    a.entry->saveToStream(&target);
    EXPECT_EQ(target.written, outer);
    EXPECT_EQ(innerOut.toByteArray(), inner);

    // Compression inside a compression's reads.
    OneEntry c(8, QString(), QByteArray("old"));
    OneEntry d(8, QString(), QByteArray("old"));
    // The first read of c's new content starts and completes the compression for d, while c is in
    // the middle of its own.
    NestingDevice source(outer, [&] { d.entry->setData(inner); });
    c.entry->setData(&source);
    KBlockMemoryStream cOut, dOut;
    c.entry->saveToStream(&cOut);
    d.entry->saveToStream(&dOut);
    EXPECT_EQ(cOut.toByteArray(), outer);
    EXPECT_EQ(dOut.toByteArray(), inner);
}

} // namespace
