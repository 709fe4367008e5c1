// The container's structure as every other reader has it: one table over the hand-made archives
// of tests/data/structure (make_structure.py, MANIFEST.json). Each loads to exactly the entries
// its central directory lists, in its order, with the right bytes per entry, or raises the named
// error; saved again, each keeps what tools check.
#include "lebytes.h"
#include "testsupport.h"
#include "api/JOVZipInternal.h"
#include <jovzip/jovzip.h>
#include <QtCore/QBuffer>
#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <vector>

namespace {

// Doubles as an ordinary outcome kind, so a row's expectation can be compared directly with
// Outcome::kind whether or not an error is due.
constexpr int Loads = testsupport::NothingRaised;

// One fixture with what is expected of it. By default the load succeeds and all entries are
// readable. The setters return the row itself, so an exception can be chained onto the constructor
// inside the table.
struct Row {
    const char* fixture;
    int loadError = Loads;
    // Positions count from 0 in the order of the manifest's entries. An entry not named here must
    // read without error.
    std::vector<std::pair<int, int>> entryErrors; // (position, kind) of entries that raise when used
    Row(const char* f) : fixture(f) {}
    Row& failsToLoad(int kind) { loadError = kind; return *this; }
    Row& entryFails(int position, int kind) { entryErrors.push_back({position, kind}); return *this; }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Row. A failing test then shows the fixture's name instead of the raw bytes of the struct.
void PrintTo(const Row& row, std::ostream* os) { *os << row.fixture; }

// To add a fixture, put its row here and its entry in the manifest; the test fails when the
// manifest has none. List each fixture once, since rowName builds the test name from it and
// GoogleTest rejects duplicates.
std::vector<Row> rows()
{
    return {
        Row("appended_update_stale_central_directory.zip"),
        // bsdtar alone reads it; unzip and Python refuse, as a reader must.
        Row("central_offset_outside_file.zip").failsToLoad(JOVZIP_ERROR_CENTRAL_DIRECTORY_DAMAGED),
        Row("central_order_differs.zip"),
        Row("empty_behind_jov_block.zip"),
        Row("empty_behind_stub.zip"),
        Row("empty_behind_stub_not_counted.zip"),
        Row("empty_end_record_only.zip"),
        Row("empty_with_comment.zip"),
        Row("end_comment_length_past_file_end.zip"),
        Row("end_record_signature_in_comment.zip"),
        Row("jov_block_with_entries.zip"),
        Row("mismatch_compressed_size.zip").entryFails(0, JOVZIP_ERROR_RECORDS_DISAGREE),
        Row("mismatch_crc.zip").entryFails(0, JOVZIP_ERROR_RECORDS_DISAGREE),
        Row("mismatch_method.zip").entryFails(0, JOVZIP_ERROR_RECORDS_DISAGREE),
        Row("mismatch_name.zip").entryFails(0, JOVZIP_ERROR_RECORDS_DISAGREE),
        Row("name_invalid_utf8_no_flag.zip"),
        Row("name_unicode_path_field.zip"),
        Row("name_unicode_path_field_stale.zip"),
        Row("name_utf8_no_flag.zip"),
        Row("names_cp437_no_flag.zip"),
        // Refused whole, as unzip and Python do.
        Row("overlap_data_runs_into_next.zip").failsToLoad(JOVZIP_ERROR_OVERLAPPING_ENTRIES),
        Row("overlap_two_central_same_local.zip").failsToLoad(JOVZIP_ERROR_OVERLAPPING_ENTRIES),
        Row("streamed_signed_descriptor.zip"),
        Row("streamed_unsigned_descriptor.zip"),
        Row("stub_offsets_counted.zip"),
        Row("stub_offsets_not_counted.zip"),
        Row("truncated_at_entry_boundary.zip").failsToLoad(JOVZIP_ERROR_ARCHIVE_TRUNCATED),
        Row("truncated_inside_central_directory.zip").failsToLoad(JOVZIP_ERROR_ARCHIVE_TRUNCATED),
        Row("unlisted_local_header_between.zip"),
        Row("version_needed_63_local_20_central.zip"),
        // ZIP64 over small data: the counts from the ZIP64 end record, each value from the ZIP64
        // field where its 32-bit field holds the marker, 8-byte sizes in streamed descriptors.
        Row("zip64_end_record_counts_ffff.zip"),
        Row("zip64_extra_field_combinations.zip"),
        Row("zip64_streamed_descriptors.zip"),
    };
}

QJsonObject manifestEntry(const char* fixture)
{
    // Parsed on the first call and shared by all later ones. An unknown fixture yields an empty
    // object rather than an error, which is why the caller checks for that.
    static const QJsonObject archives =
        QJsonDocument::fromJson(testsupport::readFile(testsupport::dataPath(QStringLiteral("structure/MANIFEST.json"))))
            .object()
            .value(QStringLiteral("archives"))
            .toObject();
    return archives.value(QString::fromUtf8(fixture)).toObject();
}

using testsupport::Outcome;
using testsupport::outcomeOf;

// toHex writes lower-case digits and the comparison is by exact string, so hashes in the manifest
// must be lower case too.
QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// rowName uses these values as array indexes, so a change of order or a new value has to be made
// there as well.
enum class Load { File, InPlace, Stream, Pipe };

// A sequential device: the same archive arriving as a stream, in small pieces.
class SequentialBytes : public QIODevice {
public:
    explicit SequentialBytes(const QByteArray& bytes) : m_bytes(bytes) { open(QIODevice::ReadOnly); }
    // Makes QIODevice treat the data as unseekable, so a loader cannot jump to the end record and
    // has to take the bytes in order.
    bool isSequential() const override { return true; }
    // The base class may have read ahead into its own buffer. Those bytes are already past m_at,
    // so they must be added or the device would look drained too early.
    qint64 bytesAvailable() const override { return m_bytes.size() - m_at + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // At most 1000 bytes per call, whatever was asked for: 2500 bytes arrive as 1000, 1000 and
        // 500, then 0. A loader that takes one short read for the end of the data fails here.
        const qint64 n = qMin<qint64>(qMin<qint64>(maxSize, 1000), m_bytes.size() - m_at);
        memcpy(data, m_bytes.constData() + m_at, static_cast<size_t>(n));
        m_at += n;
        return n;
    }
    // Pure virtual in QIODevice, so it needs a body, though the device is only ever opened for
    // reading.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_at = 0;
};

class Structure : public ::testing::TestWithParam<std::tuple<Row, Load>> {};

// Raised errors go into outcome instead of leaving the function, and the archive is returned even
// after a failed load so that the test can inspect what is left in it.
JOVZipFile loadAs(Load how, const QString& path, Outcome* outcome)
{
    JOVZipFile archive = createZipFileSPtr(QString());
    switch (how) {
    case Load::File:
        *outcome = outcomeOf([&] { archive.loadFromFile(path); });
        break;
    case Load::InPlace:
        *outcome = outcomeOf([&] { jovzip::loadInPlace(archive, path); });
        break;
    // The file is closed and destroyed at the end of this block, before the test reads any entry.
    // The archive must therefore hold all it needs once loadFromStream returns. The same goes for
    // the pipe below.
    case Load::Stream: {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        *outcome = outcomeOf([&] { archive.loadFromStream(&file); });
        break;
    }
    case Load::Pipe: {
        SequentialBytes pipe(testsupport::readFile(path));
        *outcome = outcomeOf([&] { archive.loadFromStream(&pipe); });
        break;
    }
    }
    return archive;
}

TEST_P(Structure, LoadsTheListedEntriesWithTheirBytesOrRaises)
{
    const Row& row = std::get<0>(GetParam());
    const QJsonObject expected = manifestEntry(row.fixture);
    // Without this check an empty archive missing from the manifest would pass, as zero entries
    // would match zero entries.
    ASSERT_FALSE(expected.isEmpty()) << "no manifest entry for " << row.fixture;
    const QString path = testsupport::dataPath(QStringLiteral("structure/") + QString::fromUtf8(row.fixture));

    Outcome load;
    JOVZipFile archive = loadAs(std::get<1>(GetParam()), path, &load);
    ASSERT_EQ(load.kind, row.loadError) << load.message.toStdString();
    if (row.loadError != Loads) {
        EXPECT_EQ(archive.count(), 0) << "a failed load leaves nothing of the archive";
        return;
    }

    const QJsonArray entries = expected.value(QStringLiteral("entries")).toArray();
    // Fatal on a mismatch, because the loop below indexes the archive by the manifest's positions.
    ASSERT_EQ(archive.count(), entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        const QJsonObject want = entries.at(i).toObject();
        JOVZipFileEntry entry = archive.items(i);
        EXPECT_EQ(entry.name(), want.value(QStringLiteral("name")).toString()) << "entry " << i;
        // In mismatch_crc.zip, for example, position 0 expects JOVZIP_ERROR_RECORDS_DISAGREE while
        // the other positions keep Loads and must still give their right bytes.
        int expectedKind = Loads;
        for (const auto& e : row.entryErrors)
            if (e.first == i)
                expectedKind = e.second;
        QIODevice* device = nullptr;
        // Records that disagree do not stop the load, which was already asserted to succeed; the
        // error is due only here, when the entry's data is asked for.
        const Outcome use = outcomeOf([&] { device = entry.data(); });
        EXPECT_EQ(use.kind, expectedKind) << "entry " << i << ": " << use.message.toStdString();
        if (expectedKind != Loads) {
            // The message must name the entry, so that a user with many entries can tell which one
            // is damaged.
            EXPECT_TRUE(use.message.contains(entry.name())) << use.message.toStdString();
            continue;
        }
        ASSERT_NE(device, nullptr);
        const QByteArray content = device->readAll();
        // A device that belongs to the entry must not be deleted here; any other is the caller's
        // to free. The content is read first, since the device may be gone afterwards.
        if (!jovzip::isEntryDataDevice(entry, device))
            delete device;
        EXPECT_EQ(sha256(content), want.value(QStringLiteral("sha256")).toString()) << "entry " << i;
    }
    // Checked only for fixtures whose manifest entry has the key; the others make no claim about
    // the comment.
    if (expected.contains(QStringLiteral("comment")))
        EXPECT_EQ(archive.fileComment(), expected.value(QStringLiteral("comment")).toString());
    if (expected.contains(QStringLiteral("custom_header"))) {
        EXPECT_EQ(archive.customFileHeader(), expected.value(QStringLiteral("custom_header")).toString().toUtf8());
        // A JOV block and a plain stub both come back through customFileHeader, and this flag
        // tells them apart. The stub fixtures expect true in the test for leading bytes below.
        EXPECT_FALSE(archive.customHeaderIsLeadingBytes());
    }
}

// Cuts the four characters of ".zip" and adds the way of loading: stub_offsets_counted.zip through
// Pipe becomes stub_offsets_counted_Pipe. GoogleTest allows only letters, digits and underscores
// here, so fixture names must keep to those.
std::string rowName(const ::testing::TestParamInfo<std::tuple<Row, Load>>& info)
{
    static const char* const how[] = {"File", "InPlace", "Stream", "Pipe"};
    std::string name = std::get<0>(info.param).fixture;
    name = name.substr(0, name.size() - 4);
    return name + "_" + how[static_cast<int>(std::get<1>(info.param))];
}

// Runs each row in all four ways of loading, so the outcome may not depend on how the bytes
// arrive.
INSTANTIATE_TEST_SUITE_P(Fixtures, Structure,
                         ::testing::Combine(::testing::ValuesIn(rows()),
                                            ::testing::Values(Load::File, Load::InPlace, Load::Stream, Load::Pipe)),
                         rowName);

using testsupport::loadedFromBytes;
using testsupport::savedBytes;

using lebytes::u16;
using lebytes::u32;

// The central records of bytes, by the end record at the end (no comment).
std::vector<int> centralRecordsAt(const QByteArray& b)
{
    // Returns the position of each central record, in directory order. It trusts the offset as
    // counted from the first byte and reads the 16-bit count, so it suits neither ZIP64 archives
    // nor ones whose offsets leave out a stub.
    std::vector<int> at;
    // An end record without a comment is exactly 22 bytes, so it starts that far from the end.
    const int end = b.size() - 22;
    int p = static_cast<int>(u32(b, end + 16));
    for (int n = u16(b, end + 10); n > 0; --n) {
        at.push_back(p);
        // A record is 46 fixed bytes plus name, extra field and comment, whose lengths stand at
        // 28, 30 and 32. With a 5-byte name and nothing else the next record starts 51 bytes on.
        p += 46 + u16(b, p + 28) + u16(b, p + 30) + u16(b, p + 32);
    }
    return at;
}

TEST(StructureSavedAgain, CentralRecordsKeepTheirOwnVersionNeeded)
{
    JOVZipFile archive =
        loadZipFileSPtr(testsupport::dataPath(QStringLiteral("structure/version_needed_63_local_20_central.zip")), QString());
    const QByteArray saved = savedBytes(archive);
    const std::vector<int> records = centralRecordsAt(saved);
    ASSERT_EQ(records.size(), 2u);
    for (int at : records) {
        EXPECT_EQ(u16(saved, at + 6), 20) << "version needed in the central record";
        // The field at 42 of the central record holds the local header's offset, and the version
        // needed stands 4 bytes into that header. Saving must carry both values separately;
        // copying either over the other fails one of the two checks.
        EXPECT_EQ(u16(saved, static_cast<int>(u32(saved, at + 42)) + 4), 63) << "and in the local header, as loaded";
    }
}

TEST(StructureSavedAgain, LeadingBytesGoBackInFrontAndOffsetsCountFromTheStart)
{
    // Offsets that count the stub, offsets that do not, and no entries at all. For the last, the
    // loop over central records has nothing to visit and the end record check alone covers the
    // offsets.
    for (const char* fixture : {"stub_offsets_counted.zip", "stub_offsets_not_counted.zip", "empty_behind_stub.zip"}) {
        SCOPED_TRACE(fixture);
        const QString path = testsupport::dataPath(QStringLiteral("structure/") + QString::fromUtf8(fixture));
        JOVZipFile archive = loadZipFileSPtr(path, QString());
        ASSERT_TRUE(archive.customHeaderIsLeadingBytes());
        const QByteArray stub = archive.customFileHeader();
        ASSERT_TRUE(stub.startsWith("#!"));
        const QByteArray saved = savedBytes(archive);
        EXPECT_TRUE(saved.startsWith(stub)) << "no custom header block around them";
        const int end = saved.size() - 22;
        // Directory offset plus directory size must land on the end record. If the saved offsets
        // left out the stub, the sum would fall short by the stub's length.
        EXPECT_EQ(u32(saved, end + 16) + u32(saved, end + 12), quint32(end)) << "offsets count the stub";
        for (int at : centralRecordsAt(saved))
            EXPECT_EQ(u32(saved, static_cast<int>(u32(saved, at + 42))), 0x04034b50u);
        JOVZipFile again = loadedFromBytes(saved);
        EXPECT_EQ(again.count(), archive.count());
        EXPECT_EQ(again.customFileHeader(), stub);

        // The caller's own header makes it a custom header block again.
        archive.setCustomFileHeader(QByteArray("mine"));
        EXPECT_FALSE(archive.customHeaderIsLeadingBytes());
        // The block is "JOV ", a four-byte little-endian length of 4, then the text: 4 + 4 + 4 =
        // 12 bytes. The size is passed explicitly because the zero bytes would otherwise end the
        // string early.
        EXPECT_TRUE(savedBytes(archive).startsWith(QByteArray("JOV \x04\x00\x00\x00mine", 12)));
    }
}

// Names loaded and saved again keep their bytes, so none becomes another by a round trip, and
// names one accent apart stay apart.
TEST(StructureSavedAgain, NamesKeepTheirBytes)
{
    for (const char* fixture : {"names_cp437_no_flag.zip", "name_unicode_path_field.zip", "name_invalid_utf8_no_flag.zip",
                                "name_utf8_no_flag.zip"}) {
        SCOPED_TRACE(fixture);
        const QString path = testsupport::dataPath(QStringLiteral("structure/") + QString::fromUtf8(fixture));
        const QByteArray original = testsupport::readFile(path);
        JOVZipFile archive = loadZipFileSPtr(path, QString());
        const QByteArray saved = savedBytes(archive);
        const std::vector<int> before = centralRecordsAt(original);
        const std::vector<int> after = centralRecordsAt(saved);
        // Fatal on a mismatch, since the loop uses one index for both lists.
        ASSERT_EQ(before.size(), after.size());
        for (size_t i = 0; i < before.size(); ++i) {
            const int b = before[i];
            const int a = after[i];
            // The flags include the bit that declares a name UTF-8. Setting or clearing it would
            // make other readers decode the same name bytes differently.
            EXPECT_EQ(saved.mid(a + 8, 2), original.mid(b + 8, 2)) << "flags";
            // The extra field follows the name directly, so one slice from 46 covers both,
            // including a Unicode path field. Each side uses its own lengths, so a field that grew
            // or shrank shows up as well.
            EXPECT_EQ(saved.mid(a + 46, u16(saved, a + 28) + u16(saved, a + 30)),
                      original.mid(b + 46, u16(original, b + 28) + u16(original, b + 30)))
                << "name and extra field bytes";
        }
        JOVZipFile again = loadedFromBytes(saved);
        ASSERT_EQ(again.count(), archive.count());
        for (int i = 0; i < archive.count(); ++i)
            EXPECT_EQ(again.items(i).name(), archive.items(i).name());
    }
    JOVZipFile accents =
        loadZipFileSPtr(testsupport::dataPath(QStringLiteral("structure/names_cp437_no_flag.zip")), QString());
    // A lookup that dropped or folded accents would give the same position for both names.
    EXPECT_NE(accents.indexOf(QStringLiteral("\u00e9.txt")), accents.indexOf(QStringLiteral("\u00e8.txt")));
}

// A damaged entry cannot be saved (its bytes are not known to be right); deleting it lets the
// rest of the archive go.
TEST(StructureSavedAgain, DamagedEntriesRaiseWhenSavedAndTheRestSaves)
{
    JOVZipFile archive = loadZipFileSPtr(testsupport::dataPath(QStringLiteral("structure/mismatch_crc.zip")), QString());
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // The load itself succeeds, and the damage surfaces when saving reaches the entry. What was
    // written to this buffer is not used again.
    EXPECT_EQ(testsupport::kindOf([&] { archive.saveToStream(&buffer); }), JOVZIP_ERROR_RECORDS_DISAGREE);
    // The same archive object goes on after the failed save, so the failure must leave it usable.
    archive.deleteItem(0);
    JOVZipFile again = loadedFromBytes(savedBytes(archive));
    ASSERT_EQ(again.count(), 1);
    EXPECT_EQ(again.items(0).name(), QStringLiteral("b.txt"));
}

TEST(StructureSalvage, RecoversWhatTheForwardWalkFinds)
{
    // The table above expects a normal load of these same two fixtures to fail with
    // JOVZIP_ERROR_ARCHIVE_TRUNCATED.
    for (const char* fixture : {"truncated_at_entry_boundary.zip", "truncated_inside_central_directory.zip"}) {
        SCOPED_TRACE(fixture);
        QFile file(testsupport::dataPath(QStringLiteral("structure/") + QString::fromUtf8(fixture)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        JOVZipFile archive = createZipFileSPtr(QString());
        // The return value is the number of entries recovered, and both fixtures must give two
        // despite their damaged ends.
        EXPECT_EQ(archive.salvageFromStream(&file), 2);
        QByteArray a;
        archive.extractToString(QStringLiteral("b.txt"), &a);
        EXPECT_EQ(a.size(), 158);
    }
}

#ifdef Q_OS_UNIX
TEST(StructureFiles, FifoIsRefusedWithoutBlocking)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe.zip"));
    ASSERT_EQ(testsupport::runTool(QStringLiteral("mkfifo"), {fifo}).exitCode, 0);
    JOVZipFile archive = createZipFileSPtr(QString());
    // Nobody writes to the FIFO: an open that waits for a writer would hang here.
    EXPECT_EQ(testsupport::kindOf([&] { archive.loadFromFile(fifo); }), JOVZIP_ERROR_NOT_A_REGULAR_FILE);
    EXPECT_EQ(testsupport::kindOf([&] { loadZipFileSPtr(fifo, QString()); }), JOVZIP_ERROR_NOT_A_REGULAR_FILE);
    EXPECT_EQ(testsupport::kindOf([&] { jovzip::loadInPlace(archive, fifo); }), JOVZIP_ERROR_NOT_A_REGULAR_FILE);
    // A directory and an endless device are refused by the same rule as the FIFO. Reading
    // /dev/zero to its end would never finish.
    EXPECT_EQ(testsupport::kindOf([&] { archive.loadFromFile(dir.path()); }), JOVZIP_ERROR_NOT_A_REGULAR_FILE);
    EXPECT_EQ(testsupport::kindOf([&] { archive.loadFromFile(QStringLiteral("/dev/zero")); }),
              JOVZIP_ERROR_NOT_A_REGULAR_FILE);
}

// Everything else that opens a file by name passes FIFOs by or refuses them, never waits on one.
TEST(StructureFiles, FifosNeverBlockDetectionOrAddingContent)
{
    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    ASSERT_TRUE(QDir().mkpath(tree));
    testsupport::writeFile(tree + QStringLiteral("/a.txt"), "content");
    const QString fifo = tree + QStringLiteral("/pipe");
    ASSERT_EQ(testsupport::runTool(QStringLiteral("mkfifo"), {fifo}).exitCode, 0);

    // Detection answers false instead of raising, unlike the loads above.
    EXPECT_FALSE(isZipFile(fifo));
    EXPECT_FALSE(isEncryptedZipFile(fifo));
    JOVZipFile archive = createZipFileSPtr(QString());
    // A FIFO named explicitly is an error, while one met during a walk of the tree is skipped, as
    // the count of 1 below shows.
    EXPECT_EQ(testsupport::kindOf([&] { archive.addFromFile(QStringLiteral("pipe"), fifo); }),
              JOVZIP_ERROR_NOT_A_REGULAR_FILE);
    // addFiles passes special files by, as zip does.
    JOVZipFile tree2 = createZipFileSPtr(QString());
    EXPECT_EQ(tree2.addFiles(tree, QString(), true, QString(), 0), 1);
    EXPECT_EQ(tree2.count(), 1);
    EXPECT_EQ(tree2.indexOf(QStringLiteral("a.txt")), 0);
}

TEST(StructureFiles, ArchiveFromAPipeIsReadAsAStream)
{
    // Larger than memory staging allows, so the spool goes to a temporary file.
    const QString sh = testsupport::findTool(QStringLiteral("sh"));
    QTemporaryDir dir;
    JOVZipFile made = createZipFileSPtr(QString());
    // Random bytes hardly compress, so the archive stays about 20 MiB on its way through the pipe.
    const QByteArray big = testsupport::makeBytes(20 * 1024 * 1024, "random");
    made.addFromBuffer(QStringLiteral("big.bin"), const_cast<char*>(big.constData()), big.size());
    made.addFromBuffer(QStringLiteral("small.txt"), const_cast<char*>("small"), 5);
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    made.saveToFile(path);
    QFile pipe;
    FILE* stream = popen(("cat '" + path.toStdString() + "'").c_str(), "r");
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(pipe.open(stream, QIODevice::ReadOnly));
    // Makes sure the load below really gets an unseekable device; with a seekable one the test
    // would prove nothing about pipes.
    ASSERT_TRUE(pipe.isSequential());
    JOVZipFile archive = loadZipFileSPtr(&pipe, QString());
    // QFile does not own a FILE* handed to open, so closing it leaves the stream to pclose, which
    // also waits for the child process. The entries are read only after this, so their bytes must
    // have been kept by the load.
    pipe.close();
    pclose(stream);
    ASSERT_EQ(archive.count(), 2);
    QByteArray content;
    archive.extractToString(QStringLiteral("big.bin"), &content);
    // Compared inside EXPECT_TRUE so that a failure does not print 20 MiB of data.
    EXPECT_TRUE(content == big);
    // Reuses the buffer that held big.bin, so the check below also requires extraction to replace
    // the old content rather than append to it.
    archive.extractToString(QStringLiteral("small.txt"), &content);
    EXPECT_EQ(content, QByteArray("small"));
}
#endif

} // namespace
