// Entries of every method the other tools write, read as they wrote them (fixtures of
// tests/data/peers, made by make_peers.sh there): bzip2, zip LZMA, Deflate64 and AES (7-Zip's and
// bsdtar's, stored and deflate) decode to the bytes the manifest records; other methods are refused by
// name before a password is asked for or a file created, the next entries extract all the same,
// and saved again every entry keeps its stored bytes.
#include "testsupport.h"
#include "archive/CJOVZipFile.h"
#include "entry/CJOVZipFileEntry.h"
#include "format/ZipRecordLayout.h"
#include <jovcommon/KBlockMemoryStream.h>
#include <jovzip/jovzip.h>
#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <vector>

using namespace jovzip;

namespace {

struct ManifestEntry {
    QString name;
    int method = -1;
    QByteArray sha256; // hex
};

// The entries MANIFEST.json records for a peer archive, by name.
QMap<QString, ManifestEntry> manifestEntries(const QString& archive)
{
    static const QJsonObject archives =
        QJsonDocument::fromJson(testsupport::readFile(testsupport::dataPath(QStringLiteral("peers/MANIFEST.json"))))
            .object()
            .value(QStringLiteral("archives"))
            .toObject();
    QMap<QString, ManifestEntry> out;
    for (const QJsonValue& v : archives.value(archive).toObject().value(QStringLiteral("entries")).toArray()) {
        const QJsonObject e = v.toObject();
        ManifestEntry m;
        m.name = e.value(QStringLiteral("name")).toString();
        m.method = e.value(QStringLiteral("method")).toInt(-1);
        m.sha256 = e.value(QStringLiteral("sha256")).toString().toLatin1();
        out.insert(m.name, m);
    }
    return out;
}

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// An entry the row expects refused, with the kind and words of the failure.
struct Refusal {
    const char* entry;
    int kind;
    const char* words;
};

struct MethodRow {
    const char* name;
    const char* archive;
    const char* password;
    std::vector<Refusal> refused; // every other entry extracts to the manifest's bytes
};

const MethodRow kMethodRows[] = {
    {"bzip2_python", "python_bzip2.zip", "", {}},
    {"bzip2_7zz", "7zz_bzip2.zip", "", {}},
    {"bzip2_zip", "zip_bzip2.zip", "", {}},
    {"lzma_python", "python_lzma.zip", "", {}},
    {"lzma_7zz", "7zz_lzma.zip", "", {}},
    {"lzma_7zz_no_end_marker", "7zz_lzma_no_end_marker.zip", "", {}},
    {"ppmd", "7zz_ppmd.zip", "",
     {{"text.txt", JOVZIP_ERROR_UNSUPPORTED_METHOD, "uses compression method 98 (PPMd), which JOVZip cannot read"}}},
    {"deflate64_7zz", "7zz_deflate64.zip", "", {}},
    {"aes128_deflate_7zz", "7zz_aes128_deflate.zip", "secret", {}},
    {"aes128_stored_7zz", "7zz_aes128_stored.zip", "secret", {}},
    {"aes256_deflate_7zz", "7zz_aes256_deflate.zip", "secret", {}},
    {"aes256_stored_7zz", "7zz_aes256_stored.zip", "secret", {}},
    {"aes128_bsdtar", "bsdtar_aes128.zip", "secret", {}}, // its empty entry is not encrypted
    {"aes256_bsdtar", "bsdtar_aes256.zip", "secret", {}},
};

void PrintTo(const MethodRow& row, std::ostream* os) { *os << row.name; }

const Refusal* refusalFor(const MethodRow& row, const ManifestEntry& entry)
{
    for (const Refusal& r : row.refused)
        if (entry.name == QLatin1String(r.entry))
            return &r;
    return nullptr;
}

// Answers with the archive password and counts how often it was asked.
struct CountingCallback : IJOVZipGetPassWordEvent {
    int calls = 0;
    KResult QueryInterface(const GUID&, void** out) override
    {
        *out = nullptr;
        return K_E_NOINTERFACE;
    }
    unsigned long AddRef() override { return 1; }
    unsigned long Release() override { return 1; }
    void getPasswordEvent(IJOVZipFileEntry*, QString*) override { ++calls; }
};

QString peer(const char* archive) { return testsupport::dataPath(QStringLiteral("peers/") + QLatin1String(archive)); }

QByteArray storedBytes(CJOVZipFileEntry* entry)
{
    QIODevice* d = entry->storedData();
    if (!d)
        return QByteArray();
    if (!d->isOpen())
        d->open(QIODevice::ReadOnly);
    d->seek(0);
    return d->readAll();
}

class Methods : public testing::TestWithParam<MethodRow> {};

// Entry by entry, as a caller that goes on after a failure does: every entry gives the
// manifest's bytes or its named failure, and a refused entry leaves no file and asks for no
// password.
TEST_P(Methods, EachEntryExtractsOrIsRefusedByName)
{
    const MethodRow& row = GetParam();
    const QMap<QString, ManifestEntry> manifest = manifestEntries(QLatin1String(row.archive));
    ASSERT_FALSE(manifest.isEmpty()) << row.archive << " is not in the manifest";
    JOVZipFile zip = loadZipFileSPtr(peer(row.archive), QString::fromUtf8(row.password));
    CountingCallback callback;
    JOVZipGetPassWordEvent event(&callback);
    zip.setOnGetPassword(event);
    ASSERT_EQ(zip.count(), manifest.size());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int extracted = 0;
    for (int i = 0; i < zip.count(); ++i) {
        JOVZipFileEntry entry = zip.items(i);
        const QString name = entry.name();
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(manifest.contains(name));
        const ManifestEntry& expected = manifest[name];
        const Refusal* refusal = refusalFor(row, expected);
        const QString path = dir.path() + QStringLiteral("/entry") + QString::number(i);
        QByteArray inMemory("left over");
        if (refusal) {
            const int askedBefore = callback.calls;
            for (const std::function<void()>& extract : std::vector<std::function<void()>>{
                     [&] { entry.saveToFile(path); }, [&] { zip.extractToString(name, &inMemory); }}) {
                try {
                    extract();
                    ADD_FAILURE() << "extracted";
                } catch (const JOVException& e) {
                    EXPECT_EQ(e.kind, refusal->kind) << e.message.toStdString();
                    EXPECT_TRUE(e.message.contains(QLatin1String(refusal->words))) << e.message.toStdString();
                    EXPECT_TRUE(e.message.contains(name)) << e.message.toStdString();
                }
            }
            EXPECT_FALSE(QFile::exists(path)) << "a file was created for a refused entry";
            EXPECT_EQ(callback.calls, askedBefore) << "asked for the password of an entry it cannot read";
            continue;
        }
        try {
            entry.saveToFile(path);
            zip.extractToString(name, &inMemory);
        } catch (const JOVException& e) {
            ADD_FAILURE() << e.message.toStdString();
            continue;
        }
        EXPECT_EQ(sha256(testsupport::readFile(path)), expected.sha256);
        EXPECT_EQ(sha256(inMemory), expected.sha256);
        ++extracted;
    }
    EXPECT_EQ(extracted, int(std::count_if(manifest.begin(), manifest.end(),
                                           [&](const ManifestEntry& m) { return !refusalFor(row, m); })));
}

// Saved again, every entry keeps its method, flags, CRC-32, sizes, extra field and stored
// bytes, whether this library can read it or not; 7-Zip, which reads all of them, agrees.
TEST_P(Methods, SavedAgainEveryEntryKeepsItsStoredBytes)
{
    const MethodRow& row = GetParam();
    const QString password = QString::fromUtf8(row.password);
    KComPtr<IJOVZipFile> original;
    original.Attach(loadZipFile(peer(row.archive), password));
    QTemporaryDir dir;
    const QString resaved = dir.path() + QStringLiteral("/resaved.zip");
    original->saveToFile(resaved);
    KComPtr<IJOVZipFile> again;
    again.Attach(loadZipFile(resaved, password));
    CJOVZipFile* before = CJOVZipFile::fromInterface(original);
    CJOVZipFile* after = CJOVZipFile::fromInterface(again);
    ASSERT_EQ(after->count(), before->count());
    for (int i = 0; i < before->count(); ++i) {
        CJOVZipFileEntry* b = before->entryAt(i);
        CJOVZipFileEntry* a = after->entryAt(i);
        SCOPED_TRACE(b->name().toStdString());
        EXPECT_EQ(a->name(), b->name());
        EXPECT_EQ(a->method(), b->method());
        EXPECT_EQ(a->flags(), b->flags());
        EXPECT_EQ(a->crc32(), b->crc32());
        EXPECT_EQ(a->compressedSize(), b->compressedSize());
        EXPECT_EQ(a->uncompressedSize(), b->uncompressedSize());
        EXPECT_EQ(a->localHeader().extraLength, b->localHeader().extraLength);
        EXPECT_EQ(storedBytes(a), storedBytes(b));
    }

    const QString sevenZip = testsupport::findTool(QStringLiteral("7zz"));
    if (sevenZip.isEmpty())
        GTEST_SKIP() << "tool not installed: 7zz";
    QStringList args{QStringLiteral("t"), QStringLiteral("-y")};
    if (!password.isEmpty())
        args << QStringLiteral("-p") + password;
    const testsupport::ToolResult t = testsupport::runTool(sevenZip, args << resaved);
    EXPECT_EQ(t.exitCode, 0) << t.out.toStdString() << t.err.toStdString();
}

std::string methodRowName(const testing::TestParamInfo<MethodRow>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Peers, Methods, testing::ValuesIn(kMethodRows), methodRowName);

// The whole archive at once: the bzip2 entry that used to fail its check no longer stops the
// entries after it.
TEST(MethodsBatch, ExtractFilesWritesEveryEntryOfBzip2AndLzmaArchives)
{
    for (const char* archive : {"python_bzip2.zip", "7zz_bzip2.zip", "zip_bzip2.zip", "python_lzma.zip",
                                "7zz_lzma.zip", "7zz_lzma_no_end_marker.zip"}) {
        SCOPED_TRACE(archive);
        QTemporaryDir dir;
        JOVZipFile zip = loadZipFileSPtr(peer(archive), QString());
        zip.extractFiles(dir.path(), QString());
        const QMap<QString, ManifestEntry> manifest = manifestEntries(QLatin1String(archive));
        for (const ManifestEntry& m : manifest)
            EXPECT_EQ(sha256(testsupport::readFile(dir.path() + QLatin1Char('/') + m.name)), m.sha256)
                << m.name.toStdString();
    }
}

// Damage in a bzip2 or LZMA entry's stored bytes fails the entry's check: nothing crashes, hangs
// or hands out other bytes as the content.
TEST(MethodsDamage, DamagedBzip2AndLzmaEntriesFailTheirCheck)
{
    for (const char* archive : {"python_bzip2.zip", "python_lzma.zip", "7zz_lzma_no_end_marker.zip"}) {
        // Loaded from a device, the stored bytes are the entry's own copy, which can be damaged.
        QFile source(peer(archive));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        KComPtr<IJOVZipFile> zip;
        zip.Attach(loadZipFile(&source, QString()));
        CJOVZipFile* file = CJOVZipFile::fromInterface(zip);
        CJOVZipFileEntry* entry = file->entryAt(file->indexOf(QStringLiteral("text.txt")));
        const QByteArray right = manifestEntries(QLatin1String(archive))[QStringLiteral("text.txt")].sha256;
        const QByteArray pristine = storedBytes(entry);
        ASSERT_GT(pristine.size(), 20);
        // The LZMA properties size, the properties, the middle, the last byte.
        for (int at : {2, 5, int(pristine.size() / 2), int(pristine.size() - 1)}) {
            SCOPED_TRACE(std::string(archive) + " byte " + std::to_string(at));
            QByteArray damaged = pristine;
            damaged[at] = char(damaged[at] ^ 0x5A);
            QIODevice* d = entry->storedData();
            d->seek(0);
            ASSERT_EQ(d->write(damaged), damaged.size());
            KBlockMemoryStream out;
            const int kind = testsupport::kindOf([&] { entry->saveToStream(&out); });
            // Damage the decoder finds, or content that does not check out.
            const bool failedCheck = kind == JOVZIP_ERROR_DATA_DAMAGED || kind == JOVZIP_ERROR_CRC32_CHECK ||
                                     kind == JOVZIP_ERROR_CONTENT_SIZE_MISMATCH;
            if (kind == testsupport::NothingRaised) // the last byte may carry only padding
                EXPECT_EQ(sha256(out.toByteArray()), right) << "other bytes handed out as the content";
            else
                EXPECT_TRUE(failedCheck) << kind;
            if (at == pristine.size() / 2)
                EXPECT_TRUE(failedCheck) << kind;
        }
    }
}

// New content for an entry of a method this library reads but does not write (bzip2,
// Deflate64) becomes a deflate entry; an LZMA entry, which it writes too, stays LZMA with the end
// marker (flag bit 1); the other entries keep theirs.
TEST(MethodsNewContent, Bzip2AndDeflate64EntriesTakeNewContentAsDeflateLzmaStaysLzma)
{
    for (const char* archive : {"python_bzip2.zip", "python_lzma.zip", "7zz_deflate64.zip"}) {
        SCOPED_TRACE(archive);
        KComPtr<IJOVZipFile> zip;
        zip.Attach(loadZipFile(peer(archive), QString()));
        CJOVZipFile* file = CJOVZipFile::fromInterface(zip);
        CJOVZipFileEntry* entry = file->entryAt(file->indexOf(QStringLiteral("text.txt")));
        const int otherMethod = file->entryAt(file->indexOf(QStringLiteral("small.txt")))->method();
        const QByteArray content = testsupport::makeBytes(100000, "text", 5);
        entry->setData(content);
        const bool lzma = QLatin1String(archive) == QLatin1String("python_lzma.zip");
        EXPECT_EQ(entry->method(), lzma ? Method::ZipLzma : Method::Deflate);
        EXPECT_EQ(entry->flags() & GeneralFlag::DeflateOptions, lzma ? GeneralFlag::LzmaEndMarker : 0);

        QTemporaryDir dir;
        const QString saved = dir.path() + QStringLiteral("/saved.zip");
        zip->saveToFile(saved);
        JOVZipFile again = loadZipFileSPtr(saved, QString());
        QByteArray out;
        again.extractToString(QStringLiteral("text.txt"), &out);
        EXPECT_EQ(out, content);
        EXPECT_EQ(CJOVZipFile::fromInterface(again)->entryAt(again.indexOf(QStringLiteral("small.txt")))->method(),
                  otherMethod);
        again.extractToString(QStringLiteral("small.txt"), &out);
        EXPECT_EQ(sha256(out), manifestEntries(QLatin1String(archive))[QStringLiteral("small.txt")].sha256);

        const QString unzip = testsupport::findTool(QStringLiteral("unzip"));
        if (!unzip.isEmpty() && !lzma) {
            const testsupport::ToolResult t = testsupport::runTool(unzip, {QStringLiteral("-t"), saved});
            EXPECT_EQ(t.exitCode, 0) << t.out.toStdString() << t.err.toStdString();
        }
        const QString sevenZip = testsupport::findTool(QStringLiteral("7zz"));
        if (!sevenZip.isEmpty() && lzma) {
            const testsupport::ToolResult t = testsupport::runTool(sevenZip, {QStringLiteral("t"), saved});
            EXPECT_EQ(t.exitCode, 0) << t.out.toStdString() << t.err.toStdString();
        }
    }
}

// A method it can neither read nor write: new content is refused before the entry changes,
// so the archive saved afterwards still holds the tool's entry intact.
TEST(MethodsNewContent, AnUnknownMethodRefusesNewContentAndKeepsTheEntry)
{
    KComPtr<IJOVZipFile> zip;
    zip.Attach(loadZipFile(peer("7zz_ppmd.zip"), QString()));
    CJOVZipFile* file = CJOVZipFile::fromInterface(zip);
    CJOVZipFileEntry* entry = file->entryAt(file->indexOf(QStringLiteral("text.txt")));
    const unsigned long crc = entry->crc32();
    const unsigned long size = entry->uncompressedSize();
    const QByteArray stored = storedBytes(entry);
    EXPECT_EQ(testsupport::messageOf([&] { entry->setData(QByteArray("new")); }),
              QStringLiteral("Unknown compression method 98"));
    EXPECT_EQ(entry->crc32(), crc);
    EXPECT_EQ(entry->uncompressedSize(), size);
    EXPECT_EQ(storedBytes(entry), stored);
}

// The large-file form stays deflate only, and refuses before it creates the file.
TEST(MethodsLargeForm, DecompressToFileRefusesBzip2AndLzma)
{
    for (const char* archive : {"python_bzip2.zip", "python_lzma.zip"}) {
        JOVZipFile zip = loadZipFileSPtr(peer(archive), QString());
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/out.txt");
        JOVZipFileEntry entry = zip.items(zip.indexOf(QStringLiteral("text.txt")));
        EXPECT_EQ(testsupport::kindOf([&] { entry.decompressToFile(path); }), JOVZIP_ERROR_DECOMPRESS_TO_FILE_ONLY_ZLIB);
        EXPECT_FALSE(QFile::exists(path));
    }
}

} // namespace
