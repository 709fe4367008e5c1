// Archives made by strangers: one table of broken and hostile fixtures (tests/data/hostile, made
// by make_hostile.py beside them), each with the one outcome it must have, and an archive cut at
// every byte. Whatever the input, loading and extraction end with the right content or a
// JOVException, never spend memory out of proportion to the archive, and never write more
// content than the archive records.
#include "testsupport.h"
#include "api/JOVZipInternal.h"
#include "archive/CJOVZipFile.h"
#include "format/ZipRecordLayout.h"
#include "entry/CJOVZipFileEntry.h"
#include <jovcommon/KBlockMemoryStream.h>
#include <jovzip/jovzip.h>
#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <functional>
#include <vector>
#if defined(__GLIBC__)
#  include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#  define HOSTILE_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define HOSTILE_ASAN 1
#  endif
#endif
#if defined(HOSTILE_ASAN)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace jovzip;

namespace {

const QByteArray Text = QByteArray("The quick brown fox jumps over the lazy dog.\n").repeated(8);

// Bytes the process holds on its heap right now.
qint64 heapInUse()
{
#if defined(HOSTILE_ASAN)
    return static_cast<qint64>(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__)
    const struct mallinfo2 m = mallinfo2();
    return static_cast<qint64>(m.uordblks + m.hblkhd);
#else
    return 0;
#endif
}

// Bytes in the files of a folder (the staging temporary files, when it is the temporary folder).
qint64 bytesInFolder(const QString& path)
{
    qint64 total = 0;
    for (const QFileInfo& info : QDir(path).entryInfoList(QDir::Files | QDir::Hidden))
        total += info.size();
    return total;
}

// The archive as a read-only device that samples the heap and the temporary folder at every
// read, so memory or disk taken ahead of the bytes that justify it shows as a peak.
class MeteredSource : public QIODevice {
public:
    MeteredSource(const QByteArray& bytes, const QString& tempFolder) : m_bytes(bytes), m_tempFolder(tempFolder)
    {
        open(QIODevice::ReadOnly);
        m_base = heapInUse();
    }
    qint64 size() const override { return m_bytes.size(); }
    qint64 peakGrowth() const { return m_peak - m_base; }
    qint64 growthNow() const { return heapInUse() - m_base; }
    qint64 peakDisk() const { return m_peakDisk; }

protected:
    qint64 readData(char* data, qint64 maxlen) override
    {
        m_peak = qMax(m_peak, heapInUse());
        m_peakDisk = qMax(m_peakDisk, bytesInFolder(m_tempFolder));
        const qint64 n = qBound<qint64>(0, m_bytes.size() - pos(), maxlen);
        memcpy(data, m_bytes.constData() + pos(), static_cast<size_t>(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    QString m_tempFolder;
    qint64 m_base = 0;
    qint64 m_peak = 0;
    qint64 m_peakDisk = 0;
};

struct CallbackFailure {}; // not a JOVException: it must pass through unchanged

class PasswordCallback : public IJOVZipGetPassWordEvent {
public:
    QString answer;
    bool throws = false;
    KResult QueryInterface(const GUID&, void**) override { return K_E_NOINTERFACE; }
    unsigned long AddRef() override { return 1; }
    unsigned long Release() override { return 1; }
    void getPasswordEvent(IJOVZipFileEntry*, QString* password) override
    {
        if (throws)
            throw CallbackFailure();
        *password = answer;
    }
};

enum class Callback { None, Password, Throws };

constexpr int Succeeds = testsupport::NothingRaised;
constexpr int OtherException = -200; // the callback's own exception, no JOVException

struct Row {
    const char* name;
    const char* fixture;
    int loadError = Succeeds;        // the kind the load raises; Succeeds: it loads
    QStringList entries;             // names after loading
    int count = -1;                  // entry count, when the names are too many to list
    QString extract;                 // the entry extracted by name; empty: none
    int extractError = Succeeds;     // the kind the extraction raises; Succeeds: it gives the content
    QByteArray content = Text;
    qint64 targetLimit = -1;         // the extraction target holds at most this many bytes after
    Callback callback = Callback::None;

    Row(const char* n, const char* f) : name(n), fixture(f) {}
    Row& failsToLoad(int kind) { loadError = kind; return *this; }
    Row& loads(const QStringList& names) { entries = names; return *this; }
    Row& loadsCount(int n) { count = n; return *this; }
    Row& extractFails(const QString& entry, int kind) { extract = entry; extractError = kind; return *this; }
    Row& extracts(const QString& entry, const QByteArray& bytes = Text) { extract = entry; content = bytes; return *this; }
    Row& targetAtMost(qint64 n) { targetLimit = n; return *this; }
    Row& with(Callback c) { callback = c; return *this; }
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

constexpr int Damaged = JOVZIP_ERROR_DATA_DAMAGED;
constexpr int SizeMismatch = JOVZIP_ERROR_CONTENT_SIZE_MISMATCH;
constexpr int Truncated = JOVZIP_ERROR_TRUNCATED_DATA;
constexpr int ArchiveTruncated = JOVZIP_ERROR_ARCHIVE_TRUNCATED;

std::vector<Row> rows()
{
    const QString longName = QString(65531, QLatin1Char('n')) + QStringLiteral(".txt");
    return {
        // What the archive records bounds what it may cost.
        Row("DeflateBomb", "deflate_bomb.zip").loads({"bomb.bin"}).extractFails("bomb.bin", SizeMismatch)
            .targetAtMost(1000 + 65536),
        Row("CompressedSizeBeyondFile", "compressed_size_beyond_file.zip").failsToLoad(Truncated),
        Row("CompressedSize16MBeyondFile", "compressed_size_16m_beyond_file.zip").failsToLoad(Truncated),
        Row("StreamedCompressedSizeBeyondFile", "streamed_compressed_size_beyond_file.zip")
            .failsToLoad(Truncated),
        Row("UncompressedSizeBeyondContent", "uncompressed_size_beyond_content.zip").loads({"a.txt"})
            .extractFails("a.txt", SizeMismatch),
        Row("TwoHundredTinyEntries", "two_hundred_tiny_entries.zip").loadsCount(200).extracts("199", "z"),

        // Lengths that run past the end of the file.
        // Cut before their end record: truncated, whatever the lengths claim.
        Row("NameLengthPastEnd", "name_length_past_end.zip").failsToLoad(ArchiveTruncated),
        Row("ExtraLengthPastEnd", "extra_length_past_end.zip").failsToLoad(ArchiveTruncated),
        Row("LocalHeaderCutShort", "local_header_cut_short.zip").failsToLoad(ArchiveTruncated),
        Row("CentralCommentLengthPastEnd", "central_comment_length_past_end.zip").failsToLoad(ArchiveTruncated),
        Row("EndCommentLengthPastEnd", "end_comment_length_past_end.zip").loads({"a.txt"}).extracts("a.txt"),
        Row("JovBlockNegativeLength", "jov_block_negative_length.zip").loads({"a.txt"}).extracts("a.txt"),
        Row("JovBlockLengthPastEnd", "jov_block_length_past_end.zip").loads({"a.txt"}).extracts("a.txt"),
        Row("JovBlockNegativeLengthNoArchive", "jov_block_negative_length_no_archive.bin")
            .failsToLoad(JOVZIP_ERROR_ILLEGAL_FORMAT),

        // LZMA blocks.
        Row("LzmaValid", "lzma_valid.zip").loads({"l.bin"}).extracts("l.bin"),
        Row("LzmaBlockLengthNegative", "lzma_block_length_negative.zip").loads({"l.bin"}).extractFails("l.bin", Damaged),
        Row("LzmaBlockLengthZero", "lzma_block_length_zero.zip").loads({"l.bin"}).extractFails("l.bin", Damaged),
        Row("LzmaBlockLengthPastData", "lzma_block_length_past_data.zip").loads({"l.bin"})
            .extractFails("l.bin", Damaged),
        Row("LzmaBlockGarbage", "lzma_block_garbage.zip").loads({"l.bin"}).extractFails("l.bin", Damaged),

        // Deflate streams.
        Row("DeflateRawWithoutAdler", "deflate_valid_raw_without_adler.zip").loads({"d.bin"}).extracts("d.bin"),
        Row("DeflateNeverEnds", "deflate_never_ends.zip").loads({"d.bin"}).extractFails("d.bin", Damaged),
        Row("DeflateWithoutFinalBlock", "deflate_without_final_block.zip").loads({"d.bin"})
            .extractFails("d.bin", Damaged),
        Row("DeflateEndsEarly", "deflate_ends_early.zip").loads({"d.bin"}).extractFails("d.bin", Damaged),
        // Bytes after the end of the deflate data are no content: the CRC-32 vouches for what the
        // complete deflate data produced, so a damaged zlib trailer after it changes nothing.
        Row("DeflateBadAdler", "deflate_bad_adler.zip").loads({"d.bin"}).extracts("d.bin"),
        // Nothing stored, nothing recorded: an empty content, which nothing can have damaged.
        Row("DeflateEmptyNoStoredBytes", "deflate_empty_no_stored_bytes.zip").loads({"d.bin"})
            .extracts("d.bin", QByteArray()),
        Row("DeflateGarbage", "deflate_garbage.zip").loads({"d.bin"}).extractFails("d.bin", Damaged),
        // 99 is the AES marker (APPNOTE 4.4.5): refused as the encryption it names.
        Row("Method99", "method_99.zip").loads({"u.bin"}).extractFails("u.bin", JOVZIP_ERROR_UNSUPPORTED_ENCRYPTION),

        // Central records against local headers: the directory lists the entries, each found by
        // its offset; one without a local header there, or whose local header says otherwise, is
        // damaged and raises when used, and the others still extract.
        Row("MoreCentralThanLocal", "more_central_than_local.zip").loads({"a.txt", "b.txt"})
            .extractFails("b.txt", JOVZIP_ERROR_LOCAL_HEADER_MISSING),
        Row("FewerCentralThanLocal", "fewer_central_than_local.zip").loads({"a.txt"}).extracts("a.txt"),
        Row("CentralNameDiffers", "central_name_differs.zip").loads({"central.txt"})
            .extractFails("central.txt", JOVZIP_ERROR_RECORDS_DISAGREE),

        // Encryption and the password callback.
        Row("EncryptedWithPassword", "encrypted_valid.zip").loads({"e.txt"}).extracts("e.txt").with(Callback::Password),
        Row("EncryptedWithoutPassword", "encrypted_valid.zip").loads({"e.txt"})
            .extractFails("e.txt", JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD),
        Row("PasswordCallbackThrows", "encrypted_valid.zip").loads({"e.txt"}).extractFails("e.txt", OtherException)
            .with(Callback::Throws),
        Row("EncryptedFiveStoredBytes", "encrypted_five_stored_bytes.zip").loads({"e.txt"})
            .extractFails("e.txt", JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD).with(Callback::Password),

        // Names: cut at the first NUL, as other readers do; the longest name the field holds.
        Row("NameWithNul", "name_with_nul.zip").loads({"safe.txt"}).extracts("safe.txt"),
        Row("Name65535Bytes", "name_65535_bytes.zip").loads({longName}).extracts(longName),
    };
}

// What a caller may spend on an archive: its own size many times over, never what it claims.
qint64 heapAllowance(qint64 archiveSize) { return 1024 * 1024 + 32 * archiveSize; }

class HostileArchive : public ::testing::TestWithParam<Row> {
protected:
    // Staging temporary files go to a folder of this suite's own, so they can be counted.
    static QTemporaryDir* tempFolder;

    static void SetUpTestSuite()
    {
        tempFolder = new QTemporaryDir();
        qputenv("TMPDIR", tempFolder->path().toLocal8Bit());
        // The first load pays for Qt's lazily made tables; keep that out of every row's figures.
        QByteArray warm = testsupport::readFile(testsupport::dataPath("hostile/fewer_central_than_local.zip"));
        QBuffer b(&warm);
        b.open(QIODevice::ReadOnly);
        loadZipFileSPtr(&b, QString());
    }
    static void TearDownTestSuite()
    {
        delete tempFolder;
        tempFolder = nullptr;
        qunsetenv("TMPDIR");
    }
    void TearDown() override
    {
        // Whatever happened, no staging file outlives the archive and its entries.
        EXPECT_EQ(QDir(tempFolder->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
};
QTemporaryDir* HostileArchive::tempFolder = nullptr;

using testsupport::describe;
using testsupport::Outcome;
using testsupport::outcomeOf;

// An extraction by name ended as the row says: with its error, or with its content.
void expectExtraction(const Row& row, const Outcome& outcome, const QByteArray& got)
{
    EXPECT_EQ(outcome.kind, row.extractError) << describe(outcome);
    if (row.extractError == Succeeds)
        EXPECT_EQ(got, row.content);
}

TEST_P(HostileArchive, EndsAsRecorded)
{
    const Row& row = GetParam();
    const QByteArray bytes = testsupport::readFile(testsupport::dataPath(QStringLiteral("hostile/") + row.fixture));
    ASSERT_FALSE(bytes.isEmpty());

    JOVZipFile archive = createZipFileSPtr(QString());
    PasswordCallback callback;
    callback.answer = QStringLiteral("secret");
    callback.throws = row.callback == Callback::Throws;
    JOVZipGetPassWordEvent callbackHandle(&callback);
    if (row.callback != Callback::None)
        archive.setOnGetPassword(callbackHandle);

    MeteredSource source(bytes, tempFolder->path());
    const Outcome load = outcomeOf([&] { archive.loadFromStream(&source); });
    EXPECT_LE(source.peakGrowth(), heapAllowance(bytes.size())) << "heap while loading";
    EXPECT_LE(source.peakDisk(), bytes.size()) << "temporary files while loading";
    ASSERT_EQ(load.kind, row.loadError) << describe(load);
    if (load.raised())
        return;
    EXPECT_LE(source.growthNow(), heapAllowance(bytes.size())) << "heap held by the loaded archive";

    QStringList names;
    for (int i = 0; i < archive.count(); ++i)
        names << archive.items(i).name();
    if (row.count >= 0)
        EXPECT_EQ(names.size(), row.count);
    else
        EXPECT_EQ(names, row.entries);
    if (row.extract.isEmpty())
        return;

    const QString& name = row.extract;
    const int index = archive.indexOf(name);
    ASSERT_GE(index, 0) << "no entry " << name.left(64).toStdString();

    // Into a caller's device, by name.
    KBlockMemoryStream target;
    if (row.callback == Callback::Throws) {
        EXPECT_THROW(archive.extractToStream(name, &target), CallbackFailure);
        JOVZipFileEntry entry = archive.items(index);
        EXPECT_THROW(entry.data(), CallbackFailure);
        return;
    }
    const Outcome extraction = outcomeOf([&] { archive.extractToStream(name, &target); });
    if (row.targetLimit >= 0) {
        EXPECT_LE(target.size(), row.targetLimit);
        // The large-file form writes straight into a file: bounded the same way.
        const QString file = tempFolder->filePath(QStringLiteral("decompressed"));
        JOVZipFileEntry e = archive.items(index);
        const Outcome toFile = outcomeOf([&] { e.decompressToFile(file); });
        EXPECT_LE(QFileInfo(file).size(), row.targetLimit);
        EXPECT_EQ(toFile.raised(), row.extractError != Succeeds) << describe(toFile);
        QFile::remove(file);
    }
    expectExtraction(row, extraction, target.toByteArray());

    // And as a device of its own: the same outcome.
    JOVZipFileEntry entry = archive.items(index);
    QIODevice* device = nullptr;
    const Outcome data = outcomeOf([&] { device = entry.data(); });
    QByteArray got;
    if (device) {
        got = device->readAll();
        if (!jovzip::isEntryDataDevice(entry, device))
            delete device;
    }
    EXPECT_EQ(data.kind, row.extractError) << "data(): " << describe(data);
    if (row.extractError == Succeeds)
        EXPECT_EQ(got, row.content);
}

// The one-call extraction's load, which leaves the stored bytes in the file: the same outcome.
TEST_P(HostileArchive, EndsAsRecordedReadInPlace)
{
    const Row& row = GetParam();
    if (row.callback == Callback::Throws)
        return; // the callback's exception is the same whichever way the bytes are read
    JOVZipFile archive = createZipFileSPtr(QString());
    PasswordCallback callback;
    callback.answer = QStringLiteral("secret");
    JOVZipGetPassWordEvent callbackHandle(&callback);
    if (row.callback != Callback::None)
        archive.setOnGetPassword(callbackHandle);

    const Outcome load = outcomeOf([&] {
        jovzip::loadInPlace(archive, testsupport::dataPath(QStringLiteral("hostile/") + row.fixture));
    });
    ASSERT_EQ(load.kind, row.loadError) << describe(load);
    if (load.raised())
        return;
    if (row.count >= 0)
        EXPECT_EQ(archive.count(), row.count);
    else
        ASSERT_EQ(archive.count(), row.entries.size());
    if (row.extract.isEmpty())
        return;
    KBlockMemoryStream target;
    const Outcome extraction = outcomeOf([&] { archive.extractToStream(row.extract, &target); });
    if (row.targetLimit >= 0)
        EXPECT_LE(target.size(), row.targetLimit);
    expectExtraction(row, extraction, target.toByteArray());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostileArchive, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// --- an archive cut at every byte -------------------------------------------------------------

struct Built {
    QByteArray bytes;
    QStringList names;
    QList<QByteArray> contents;
    QList<qint64> headerAt; // where each local header starts
    QList<qint64> dataEnd;  // where each entry's stored bytes end
    qint64 centralAt = 0;
};

// A deflate, a stored and an LZMA entry, made through the internal API (the library itself
// writes only deflate entries).
Built threeMethodArchive()
{
    Built b;
    b.names = QStringList{"deflate.txt", "stored.bin", "lzma.txt"};
    b.contents = {Text, testsupport::makeBytes(300, "random", 7), Text.repeated(3)};
    const int methods[] = {Method::Deflate, Method::Stored, Method::Lzma};

    KComPtr<IJOVZipFile> holder(new CJOVZipFile);
    CJOVZipFile* zip = static_cast<CJOVZipFile*>(static_cast<IJOVZipFile*>(holder));
    QList<CJOVZipFileEntry*> entries;
    for (int i = 0; i < 3; ++i) {
        CJOVZipFileEntry* e = zip->appendNewEntry(b.names[i], 0, 0.0, QString());
        e->setMethod(methods[i]);
        e->setData(b.contents[i]);
        entries << e;
    }
    KBlockMemoryStream out;
    zip->saveToStream(&out);
    b.bytes = out.toByteArray();
    for (CJOVZipFileEntry* e : entries) {
        const qint64 at = static_cast<qint64>(e->centralHeader().localHeaderOffset);
        b.headerAt << at;
        b.dataEnd << at + LocalHeaderSize + e->localHeader().nameLength + e->localHeader().extraLength +
                         e->compressedSize();
    }
    b.centralAt = b.dataEnd.last();
    return b;
}

// Loaded from a device (stored bytes copied out), or from a file whose stored bytes the entries
// read in place (the one-call extraction): the same archive either way.
enum class LoadKind { Stream, InPlace };

class HostileCut : public ::testing::TestWithParam<LoadKind> {};

TEST_P(HostileCut, EveryPrefixIsTruncatedAndSalvageRecoversItsWholeEntries)
{
    const Built full = threeMethodArchive();
    ASSERT_EQ(get32(reinterpret_cast<const unsigned char*>(full.bytes.constData()) + full.centralAt),
              CentralHeaderSignature);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("cut.zip"));

    for (qint64 cut = 0; cut <= full.bytes.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << full.bytes.size());
        QByteArray prefix = full.bytes.left(static_cast<int>(cut));
        JOVZipFile archive = createZipFileSPtr(QString());
        Outcome load;
        if (GetParam() == LoadKind::Stream) {
            QBuffer buffer(&prefix);
            buffer.open(QIODevice::ReadOnly);
            load = outcomeOf([&] { archive.loadFromStream(&buffer); });
        } else {
            testsupport::writeFile(path, prefix);
            load = outcomeOf([&] { jovzip::loadInPlace(archive, path); });
        }

        // Without its end record the archive is truncated wherever it was cut (no zip at all
        // before its first signature), and a failed load leaves no entries behind.
        if (cut < full.bytes.size()) {
            EXPECT_EQ(load.kind, cut < 4 ? JOVZIP_ERROR_ILLEGAL_FORMAT : ArchiveTruncated) << describe(load);
            EXPECT_EQ(archive.count(), 0);
        } else {
            ASSERT_FALSE(load.raised()) << describe(load);
        }

        // Recovery walks forward: every entry whose stored bytes are whole, and nothing else.
        int whole = 0;
        for (int k = 0; k < 3; ++k)
            whole += cut >= full.dataEnd[k] ? 1 : 0;
        JOVZipFile salvaged = createZipFileSPtr(QString());
        QBuffer buffer(&prefix);
        buffer.open(QIODevice::ReadOnly);
        int recovered = -1;
        const Outcome salvage = outcomeOf([&] { recovered = salvaged.salvageFromStream(&buffer); });
        if (cut < 4) {
            EXPECT_EQ(salvage.kind, JOVZIP_ERROR_ILLEGAL_FORMAT) << describe(salvage);
            continue;
        }
        ASSERT_FALSE(salvage.raised()) << describe(salvage);
        ASSERT_EQ(recovered, whole);
        ASSERT_EQ(salvaged.count(), whole);
        JOVZipFile& source = cut == full.bytes.size() ? archive : salvaged;
        for (int k = 0; k < whole; ++k) {
            EXPECT_EQ(source.items(k).name(), full.names[k]);
            QByteArray out;
            const Outcome extraction = outcomeOf([&] { source.extractToString(full.names[k], &out); });
            EXPECT_FALSE(extraction.raised()) << full.names[k].toStdString() << ": " << describe(extraction);
            EXPECT_EQ(out, full.contents[k]) << full.names[k].toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Loads, HostileCut, ::testing::Values(LoadKind::Stream, LoadKind::InPlace),
                         [](const ::testing::TestParamInfo<LoadKind>& info) {
                             return std::string(info.param == LoadKind::Stream ? "Stream" : "InPlace");
                         });

} // namespace
