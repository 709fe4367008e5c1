// Entries made on demand: an archive loaded from a file keeps its central directory as read and
// makes an entry object only when one is asked for, while an archive loaded from a device makes
// them all as it loads. Whatever the archive, the three ways of holding it (records only, every
// entry made by items(), every entry made by loading) must give the same facts, the same
// testing outcomes, the same saved bytes and the same lookups.
#include "testsupport.h"
#include "archive/CJOVZipFile.h"
#include "archive/NameIndex.h"
#include <jovzip/jovzip.h>
#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <random>
#include <vector>
#include <sys/stat.h>

using namespace testsupport;

namespace {

quint64 inodeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

// Every archive among the fixtures, by its path below tests/data.
std::vector<std::string> fixtureArchives()
{
    std::vector<std::string> names;
    const QString root = dataPath(QString());
    QDirIterator it(root, {QStringLiteral("*.zip")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        names.push_back(QDir(root).relativeFilePath(it.next()).toStdString());
    std::sort(names.begin(), names.end());
    return names;
}

enum class Held {
    Records, // loaded from the file, nothing asked for
    Objects, // loaded from the file, items() asked of every entry first
    Loaded   // loaded from a device: every entry made as it loads
};

// The archive held one way, or the outcome of its load.
JOVZipFile held(const QString& path, Held how, Outcome* load)
{
    JOVZipFile archive;
    *load = outcomeOf([&] {
        if (how == Held::Loaded) {
            const QByteArray bytes = readFile(path);
            archive = loadedFromBytes(bytes);
        } else {
            archive = loadZipFileSPtr(path, QString());
        }
    });
    if (how == Held::Objects && !load->raised())
        for (int i = 0; i < archive.count(); ++i)
            archive.items(i);
    return archive;
}

std::string describeFacts(const JOVZipEntryFacts& f)
{
    return f.name.toStdString() + " size " + std::to_string(f.uncompressedSize) + "/" + std::to_string(f.compressedSize) +
           " crc " + std::to_string(f.crc32) + " method " + std::to_string(f.compressionMethod) + "/" +
           std::to_string(f.realCompressionMethod) + " enc " + std::to_string(int(f.encryption)) + "/" +
           std::to_string(f.aesVersion) + (f.isEncrypted ? " encrypted" : "") + (f.isDirectory ? " dir" : "") +
           (f.isSymLink ? " link" : "") + (f.encodeFlag ? " utf8" : "") + " attr " + std::to_string(f.attributes) +
           " host " + std::to_string(f.hostSystem) + " mode " + std::to_string(f.unixMode) + " time " +
           std::to_string(f.dateTime) + (f.hasExtendedTimestamp ? " utc " + std::to_string(f.modifiedUtc) : "") +
           " comment " + f.comment.toStdString();
}

// What testEntries gives, as text to compare.
std::string testOutcome(JOVZipFile& archive)
{
    QList<JOVException> failures;
    const int passed = archive.testEntries(&failures);
    std::string out = "passed " + std::to_string(passed);
    for (const JOVException& e : failures)
        out += "\n" + std::to_string(e.kind) + ": " + e.message.toStdString();
    return out;
}

class EveryFixture : public ::testing::TestWithParam<std::string> {
protected:
    QString path() const { return dataPath(QString::fromStdString(GetParam())); }
};

// Facts from the records are the entries' own, and what their accessors answer.
TEST_P(EveryFixture, FactsAreTheEntriesOwn)
{
    Outcome recordsLoad, objectsLoad, loadedLoad;
    JOVZipFile records = held(path(), Held::Records, &recordsLoad);
    JOVZipFile objects = held(path(), Held::Objects, &objectsLoad);
    JOVZipFile loaded = held(path(), Held::Loaded, &loadedLoad);
    ASSERT_EQ(describe(recordsLoad), describe(objectsLoad));
    ASSERT_EQ(describe(recordsLoad), describe(loadedLoad));
    if (recordsLoad.raised())
        return;
    ASSERT_EQ(records.count(), loaded.count());
    for (int i = 0; i < records.count(); ++i) {
        const JOVZipEntryFacts f = records.entryFacts(i);
        EXPECT_EQ(describeFacts(f), describeFacts(objects.entryFacts(i))) << "entry " << i;
        EXPECT_EQ(describeFacts(f), describeFacts(loaded.entryFacts(i))) << "entry " << i;
        JOVZipFileEntry entry = objects.items(i);
        EXPECT_EQ(f.name, entry.name());
        EXPECT_EQ(f.uncompressedSize, entry.uncompressedSize64());
        EXPECT_EQ(f.compressedSize, entry.compressedSize64());
        EXPECT_EQ(f.crc32, quint32(entry.crc32()));
        EXPECT_EQ(f.realCompressionMethod, entry.realCompressionMethod());
        EXPECT_EQ(f.encryption, entry.encryption());
        EXPECT_EQ(f.isDirectory, entry.isDirectory());
        EXPECT_EQ(f.unixMode, entry.unixMode());
        EXPECT_EQ(f.attributes, entry.attriButes());
        EXPECT_EQ(f.hasExtendedTimestamp ? QDateTime::fromSecsSinceEpoch(f.modifiedUtc, Qt::UTC) : entry.lastModified(),
                  entry.lastModified());
    }
    // Lookups answer as a walk from the end comparing names would.
    for (int i = 0; i < records.count(); ++i) {
        const QString name = records.entryFacts(i).name;
        EXPECT_EQ(records.indexOf(name), loaded.indexOf(name)) << name.toStdString();
    }
}

// Testing over the records gives what testing the entries gives, at any thread count.
TEST_P(EveryFixture, TestingGivesTheEntriesOutcomes)
{
    for (const int threads : {1, 4}) {
        const EntryThreads use(threads);
        Outcome recordsLoad, objectsLoad, loadedLoad;
        JOVZipFile records = held(path(), Held::Records, &recordsLoad);
        if (recordsLoad.raised())
            return;
        JOVZipFile objects = held(path(), Held::Objects, &objectsLoad);
        JOVZipFile loaded = held(path(), Held::Loaded, &loadedLoad);
        const std::string expected = testOutcome(loaded);
        EXPECT_EQ(testOutcome(records), expected) << threads << " threads";
        EXPECT_EQ(testOutcome(objects), expected) << threads << " threads";
    }
}

// A loaded archive saved unchanged gives the same bytes however its entries are held, or fails
// the same way.
TEST_P(EveryFixture, SavedAgainTheSameBytes)
{
    Outcome recordsLoad, objectsLoad, loadedLoad;
    JOVZipFile records = held(path(), Held::Records, &recordsLoad);
    if (recordsLoad.raised())
        return;
    JOVZipFile objects = held(path(), Held::Objects, &objectsLoad);
    JOVZipFile loaded = held(path(), Held::Loaded, &loadedLoad);
    QByteArray fromRecords, fromObjects, fromLoaded;
    const Outcome r = outcomeOf([&] { fromRecords = savedBytes(records); });
    const Outcome o = outcomeOf([&] { fromObjects = savedBytes(objects); });
    const Outcome l = outcomeOf([&] { fromLoaded = savedBytes(loaded); });
    ASSERT_EQ(describe(r), describe(l));
    ASSERT_EQ(describe(o), describe(l));
    EXPECT_EQ(fromRecords, fromLoaded);
    EXPECT_EQ(fromObjects, fromLoaded);
    if (r.raised())
        return;
    // Saved once, the records' entries carry the offsets they were written at, as entries do.
    for (int i = 0; i < records.count(); ++i) {
        QByteArray a, b;
        QBuffer da(&a), db(&b);
        da.open(QIODevice::WriteOnly);
        db.open(QIODevice::WriteOnly);
        KComPtr<IJOVZipPersistent> pa, pb;
        ASSERT_EQ(records.items(i)->QueryInterface(IID_IJOVZipPersistent, reinterpret_cast<void**>(&pa)), K_S_OK);
        ASSERT_EQ(loaded.items(i)->QueryInterface(IID_IJOVZipPersistent, reinterpret_cast<void**>(&pb)), K_S_OK);
        pa->saveCentralRecord(&da);
        pb->saveCentralRecord(&db);
        EXPECT_EQ(a, b) << "entry " << i;
    }
}

// Appended to in place, the records give the file their entries give: the central records
// written from the records' bytes are those the entries write (or the records' entries are made
// where they cannot be), and an archive held either way is appended to in place, or not, alike.
TEST_P(EveryFixture, AppendedToAlike)
{
    QTemporaryDir dir;
    const QByteArray original = readFile(path());
    QByteArray after[2];
    std::string outcome[2];
    bool inPlace[2] = {false, false};
    for (int k = 0; k < 2; ++k) {
        const QString copy = dir.filePath(QStringLiteral("copy%1.zip").arg(k));
        writeFile(copy, original);
        Outcome load;
        JOVZipFile archive = held(copy, k == 0 ? Held::Records : Held::Objects, &load);
        if (load.raised())
            return;
        const quint64 inode = inodeOf(copy);
        const Outcome saved = outcomeOf([&] {
            archive.addFromBuffer(QStringLiteral("appended.txt"), const_cast<char*>("appended"), 8);
            archive.saveToFile(copy);
        });
        outcome[k] = describe(saved);
        inPlace[k] = inodeOf(copy) == inode;
        after[k] = readFile(copy);
    }
    EXPECT_EQ(outcome[0], outcome[1]);
    EXPECT_EQ(inPlace[0], inPlace[1]);
    EXPECT_EQ(after[0], after[1]);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EveryFixture, ::testing::ValuesIn(fixtureArchives()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// An archive of many entries of every kind of name, written by the library.
QByteArray manyEntries(int n)
{
    JOVZipFile zip = createZipFileSPtr(QString());
    for (int i = 0; i < n; ++i) {
        const QByteArray content = i % 7 == 0 ? makeBytes(5000 + i, "text", quint32(i)) : QByteArray::number(i);
        QString name = QStringLiteral("d%1/entry%2.%3").arg(i % 13).arg(i).arg(i % 3 ? "txt" : "TXT");
        if (i % 11 == 0)
            name = QStringLiteral("dir%1/").arg(i);
        if (i % 17 == 0)
            name = QStringLiteral("grüße/%1.txt").arg(i);
        zip.addFromBuffer(name, const_cast<char*>(content.constData()), content.size());
    }
    return savedBytes(zip);
}

class OnDemand : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString write(const QByteArray& bytes, const QString& name = QStringLiteral("a.zip"))
    {
        const QString path = dir.filePath(name);
        writeFile(path, bytes);
        return path;
    }
};

TEST_F(OnDemand, ThousandsOfEntriesSavedAgainAlike)
{
    const QString path = write(manyEntries(3000));
    JOVZipFile records = loadZipFileSPtr(path, QString());
    JOVZipFile loaded = loadedFromBytes(readFile(path));
    EXPECT_EQ(savedBytes(records), savedBytes(loaded));
    // And a mixture: some entries made, one renamed, one deleted, one added.
    JOVZipFile mixed = loadZipFileSPtr(path, QString());
    for (int i = 0; i < mixed.count(); i += 97)
        mixed.items(i);
    mixed.items(5).setName(QStringLiteral("renamed.txt"));
    loaded.items(5).setName(QStringLiteral("renamed.txt"));
    mixed.deleteItem(10);
    loaded.deleteItem(10);
    mixed.addFromBuffer(QStringLiteral("new.txt"), const_cast<char*>("new"), 3);
    loaded.addFromBuffer(QStringLiteral("new.txt"), const_cast<char*>("new"), 3);
    EXPECT_EQ(savedBytes(mixed), savedBytes(loaded));
}

TEST_F(OnDemand, ArchivesOfOtherToolsSavedAgainAlike)
{
    REQUIRE_TOOL(zip, "zip");
    // Info-ZIP's extra fields (times, Unix owners) in both headers, and a run written to a pipe
    // (sizes after the data), with a directory between.
    QDir(dir.path()).mkpath(QStringLiteral("tree/sub"));
    for (int i = 0; i < 1500; ++i)
        writeFile(dir.filePath(QStringLiteral("tree/%1/f%2.txt").arg(i % 2 ? "sub" : ".").arg(i)), QByteArray::number(i * 7));
    const ToolResult made = runTool(zip, {QStringLiteral("-qr"), QStringLiteral("../tree.zip"), QStringLiteral(".")},
                                    dir.filePath(QStringLiteral("tree")));
    ASSERT_EQ(made.exitCode, 0) << describe(made);
    const ToolResult piped = runTool(zip, {QStringLiteral("-q"), QStringLiteral("-"), QStringLiteral("-")}, dir.path(),
                                     QByteArray("piped content\n").repeated(100));
    ASSERT_EQ(piped.exitCode, 0) << describe(piped);
    for (const QString& path : {dir.filePath(QStringLiteral("tree.zip")), write(piped.out, QStringLiteral("piped.zip"))}) {
        JOVZipFile records = loadZipFileSPtr(path, QString());
        JOVZipFile loaded = loadedFromBytes(readFile(path));
        EXPECT_EQ(savedBytes(records), savedBytes(loaded)) << path.toStdString();
        EXPECT_EQ(testOutcome(records), testOutcome(loaded)) << path.toStdString();
    }
}

// items() hands out one object per entry, the one the list keeps, whatever happens around it.
TEST_F(OnDemand, EachEntryIsOneObject)
{
    JOVZipFile zip = loadZipFileSPtr(write(manyEntries(50)), QString());
    IJOVZipFileEntry* third = zip.items(3);
    EXPECT_EQ(static_cast<IJOVZipFileEntry*>(zip.items(3)), third);
    JOVZipFileEntry held = zip.items(2);
    const QString heldName = held.name();
    zip.deleteItem(2);
    EXPECT_EQ(static_cast<IJOVZipFileEntry*>(zip.items(2)), third); // moved up, the same object
    EXPECT_EQ(held.name(), heldName);                              // the deleted one still answers
    QByteArray content;
    QBuffer sink(&content);
    sink.open(QIODevice::WriteOnly);
    held.saveToStream(&sink);
    EXPECT_EQ(content, QByteArray("2"));
    EXPECT_EQ(zip.count(), 49);
    EXPECT_EQ(zip.indexOf(third->name()), 2);
    EXPECT_EQ(zip.indexOf(heldName), -1);
    EXPECT_EQ(kindOf([&] { zip.items(49); }), JOVZIP_ERROR_INDEX_OUT_OF_BOUNDS);
    EXPECT_EQ(kindOf([&] { zip.entryFacts(49); }), JOVZIP_ERROR_INDEX_OUT_OF_BOUNDS);
    EXPECT_EQ(kindOf([&] { zip.entryFacts(-1); }), JOVZIP_ERROR_INDEX_OUT_OF_BOUNDS);
}

// Lookups over records and objects mixed: the entry of a name nearest the end, extensions
// compared without case, through renames, deletions and additions.
TEST_F(OnDemand, LookupsFollowTheList)
{
    JOVZipFile made = createZipFileSPtr(QString());
    for (const char* name : {"a.TXT", "b", "a.txt", "B", "c.Txt", "a.txt", "grüße.TXT"})
        made.addFromBuffer(QString::fromUtf8(name), const_cast<char*>("x"), 1);
    JOVZipFile zip = loadZipFileSPtr(write(savedBytes(made)), QString());
    zip.items(2); // an object among records
    EXPECT_EQ(zip.indexOf(QStringLiteral("a.tXt")), 5);
    EXPECT_EQ(zip.indexOf(QStringLiteral("A.txt")), -1);
    EXPECT_EQ(zip.indexOf(QStringLiteral("b")), 3); // no extension: the whole name without case
    EXPECT_EQ(zip.indexOf(QStringLiteral("c.txt")), 4);
    EXPECT_EQ(zip.indexOf(QString::fromUtf8("grüße.txt")), 6);
    zip.deleteItem(5);
    EXPECT_EQ(zip.indexOf(QStringLiteral("a.txt")), 2);
    zip.deleteItem(2);
    EXPECT_EQ(zip.indexOf(QStringLiteral("a.txt")), 0);
    EXPECT_EQ(zip.indexOf(QString::fromUtf8("grüße.txt")), 4);
    zip.items(0).setName(QStringLiteral("z.bin"));
    EXPECT_EQ(zip.indexOf(QStringLiteral("a.txt")), -1);
    EXPECT_EQ(zip.indexOf(QStringLiteral("Z.BIN")), -1);
    EXPECT_EQ(zip.indexOf(QStringLiteral("z.BIN")), 0);
    zip.addFromBuffer(QStringLiteral("B"), const_cast<char*>("y"), 1);
    EXPECT_EQ(zip.indexOf(QStringLiteral("b")), zip.count() - 1);
    zip.clear();
    EXPECT_EQ(zip.indexOf(QStringLiteral("b")), -1);
}

// An archive file written over in place after loading: the records' entries say so when their
// bytes are read, as loaded entries do, and still show their records.
TEST_F(OnDemand, FileChangedAfterLoading)
{
    const QByteArray bytes = manyEntries(40);
    const QString path = write(bytes);
    JOVZipFile records = loadZipFileSPtr(path, QString());
    JOVZipFile objects = loadZipFileSPtr(path, QString());
    for (int i = 0; i < objects.count(); ++i)
        objects.items(i);
    QByteArray other = bytes;
    for (int i = 0; i < other.size(); i += 3)
        other[i] = char(other[i] ^ 0x55);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)); // in place: the same file, other bytes
    file.write(other);
    file.close();
    const std::string expected = testOutcome(objects);
    EXPECT_NE(expected.find(std::to_string(JOVZIP_ERROR_ARCHIVE_FILE_CHANGED)), std::string::npos);
    EXPECT_EQ(testOutcome(records), expected);
    EXPECT_EQ(records.entryFacts(7).name, objects.entryFacts(7).name);
    EXPECT_EQ(records.items(7).name(), objects.items(7).name());
    QByteArray out;
    EXPECT_EQ(kindOf([&] { records.extractToString(records.items(7).name(), &out); }), JOVZIP_ERROR_ARCHIVE_FILE_CHANGED);
}

// Before a write in place over the archive file (a portable build's, a device's), every entry
// that reads it copies its bytes out: records never asked for, made entries, and deleted ones a
// caller still holds.
TEST_F(OnDemand, CopiedOutBeforeAWriteInPlaceWhateverHoldsThem)
{
    const QByteArray bytes = manyEntries(30);
    const QString path = write(bytes);
    JOVZipFile expected = loadedFromBytes(bytes);
    JOVZipFile zip = loadZipFileSPtr(path, QString());
    zip.items(4);
    JOVZipFileEntry deleted = zip.items(7);
    const QString deletedName = deleted.name();
    const QByteArray deletedContent = extractedBytes(expected, deletedName);
    zip.deleteItem(7);
    expected.deleteItem(7);
    CJOVZipFile::fromInterface(zip)->releaseInPlaceSource(path);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write("overwritten"), 11);
    }
    ASSERT_EQ(zip.count(), expected.count());
    for (int i = 0; i < zip.count(); ++i) {
        const QString name = expected.entryFacts(i).name;
        EXPECT_EQ(extractedBytes(zip, name), extractedBytes(expected, name)) << name.toStdString();
    }
    QByteArray content;
    QBuffer sink(&content);
    sink.open(QIODevice::WriteOnly);
    deleted.saveToStream(&sink);
    EXPECT_EQ(content, deletedContent);
    EXPECT_EQ(deleted.name(), deletedName);
}

// The index of positions against a list searched from the end, with hashes that collide often.
TEST(NameIndex, AnswersAsASearchFromTheEnd)
{
    std::mt19937 random(7);
    jovzip::NameIndex index;
    std::vector<int> keys; // the key of each position; its hash is key % 5
    const auto search = [&](int key) {
        for (int i = int(keys.size()) - 1; i >= 0; --i)
            if (keys[size_t(i)] == key)
                return i;
        return -1;
    };
    for (int step = 0; step < 20000; ++step) {
        const int what = int(random() % 10);
        const int key = int(random() % 40);
        if (what < 5 || keys.empty()) {
            keys.push_back(key);
            index.append(quint32(key % 5));
        } else if (what < 7) {
            const int position = int(random() % keys.size());
            keys.erase(keys.begin() + position);
            index.remove(position);
        } else {
            ASSERT_EQ(index.find(quint32(key % 5), [&](int p) { return keys[size_t(p)] == key; }), search(key))
                << "step " << step;
        }
    }
    index.build(int(keys.size()), [&](int p) { return quint32(keys[size_t(p)] % 5); });
    for (int key = 0; key < 40; ++key)
        EXPECT_EQ(index.find(quint32(key % 5), [&](int p) { return keys[size_t(p)] == key; }), search(key));
    // A key's hash is the same from its UTF-16 units as from Latin-1 bytes of them.
    EXPECT_EQ(jovzip::NameIndex::hashOf(QStringLiteral("d1/entry.txt")), jovzip::NameIndex::hashOfLatin1("d1/entry.txt", 12));
}

} // namespace
