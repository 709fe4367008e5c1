// The archive and entry objects: reference counts, properties, passwords and name lookup.
#include "archive/CJOVZipFile.h"
#include "entry/CJOVZipFileEntry.h"
#include "testsupport.h"
#include <jovzip/jovzip.h>
#include <jovcommon/jovcommon.h>
#include <QtCore/QDateTime>
#include <functional>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

using testsupport::kindOf;
using testsupport::refs;

namespace {

// Both headers are taken through their shared HeaderFields part, so a central header can be
// compared with a local one. What only the central header holds, such as versionMadeBy or the
// attributes, takes no part, and a difference there goes unnoticed.
bool sameHeaderFields(const jovzip::HeaderFields& a, const jovzip::HeaderFields& b)
{
    return a.versionNeeded == b.versionNeeded && a.flags == b.flags && a.method == b.method &&
           a.dosDateTime == b.dosDateTime && a.crc32 == b.crc32 && a.compressedSize == b.compressedSize &&
           a.uncompressedSize == b.uncompressedSize;
}

// An archive held by its one reference for the test's lifetime.
struct Archive {
    // A new object starts with no reference. The AddRef in the constructor brings the count to 1,
    // which the tests take as their baseline, and the Release in the destructor is then the one
    // that destroys the archive.
    CJOVZipFile* object = new CJOVZipFile();
    Archive() { object->AddRef(); }
    ~Archive() { object->Release(); }
    CJOVZipFile* operator->() const { return object; }
};

// Records what the archive hands over and answers with a preset password. Release only counts down
// and deletes nothing, so an instance can live on a test's stack.
struct PasswordCallback : IJOVZipGetPassWordEvent {
    QString answer;
    IJOVZipFileEntry* seenEntry = nullptr;
    QString seenPassword;
    int calls = 0;
    KResult QueryInterface(const GUID&, void** out) override
    {
        *out = nullptr;
        return K_E_NOINTERFACE;
    }
    unsigned long AddRef() override { return ++count; }
    unsigned long Release() override { return --count; }
    void getPasswordEvent(IJOVZipFileEntry* entry, QString* password) override
    {
        ++calls;
        seenEntry = entry;
        // The incoming value has to be copied before the answer overwrites it, because the same
        // string carries the archive's password in and the callback's password out.
        seenPassword = *password;
        *password = answer;
    }
    // Starts at 1 for the test itself, so a value of 2 means that someone else holds a reference
    // as well.
    unsigned long count = 1;
};

} // namespace

TEST(ArchiveObject, NewArchiveDefaults)
{
    Archive a;
    EXPECT_EQ(a->count(), 0);
    EXPECT_EQ(a->level(), zclNormal);
    EXPECT_TRUE(a->password().isEmpty());
    EXPECT_TRUE(a->fileComment().isEmpty());
    EXPECT_TRUE(a->customFileHeader().isEmpty());
    EXPECT_EQ(a->getOnGetPassword(), nullptr);
    EXPECT_EQ(refs(static_cast<IJOVZipFile*>(a.object)), 1u);
}

TEST(ArchiveObject, PasswordLengthRule)
{
    struct Row {
        const char* name;
        int length;
        bool accepted;
    } rows[] = {{"empty", 0, true}, {"80 characters", 80, true}, {"81 characters", 81, false}, {"200", 200, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Archive a;
        // A known password is set first, so that a refused one can be shown to leave the old value
        // in place instead of clearing or shortening it.
        a->setPassword(QStringLiteral("previous"));
        const QString pw(row.length, QLatin1Char('p'));
        if (row.accepted) {
            a->setPassword(pw);
            EXPECT_EQ(a->password(), pw);
        } else {
            EXPECT_EQ(kindOf([&] { a->setPassword(pw); }), JOVZIP_ERROR_PASSWORD_TOO_LONG);
            EXPECT_EQ(a->password(), QStringLiteral("previous"));
        }
    }
    // Characters, not bytes: 80 non-ASCII characters are still accepted.
    Archive a;
    // In UTF-8 this character takes two bytes, so the password would be 160 bytes long there and a
    // limit counted in bytes would refuse it.
    a->setPassword(QString(80, QChar(0x00E9)));
    EXPECT_EQ(a->password().size(), 80);
}

TEST(ArchiveObject, PasswordForConsultsCallbackWithoutChangingArchivePassword)
{
    Archive a;
    a->setPassword(QStringLiteral("archive"));
    // The pointer from appendNewEntry is used without a matching Release, unlike the result of
    // add(). It stays valid here because the entry remains in the archive's list.
    CJOVZipFileEntry* entry = a->appendNewEntry(QStringLiteral("x.txt"), 0, 0.0, QString());
    EXPECT_EQ(a->passwordFor(entry), QStringLiteral("archive"));

    PasswordCallback cb;
    a->setOnGetPassword(&cb);
    EXPECT_EQ(cb.count, 1u) << "the archive holds the callback without a reference";
    cb.answer = QStringLiteral("fromCallback");
    EXPECT_EQ(a->passwordFor(entry), QStringLiteral("fromCallback"));
    EXPECT_EQ(cb.seenPassword, QStringLiteral("archive"));
    EXPECT_EQ(cb.seenEntry, static_cast<IJOVZipFileEntry*>(entry));
    EXPECT_EQ(a->password(), QStringLiteral("archive"));

    // The length limit holds for the callback's answer too: 80 characters pass and 81 raise the
    // same error as setPassword. A null entry is allowed and reaches the callback as null.
    cb.answer = QString(80, QLatin1Char('k'));
    EXPECT_EQ(a->passwordFor(nullptr).size(), 80);
    EXPECT_EQ(cb.seenEntry, nullptr);
    cb.answer = QString(81, QLatin1Char('k'));
    EXPECT_EQ(kindOf([&] { a->passwordFor(entry); }), JOVZIP_ERROR_PASSWORD_TOO_LONG);

    IJOVZipGetPassWordEvent* got = a->getOnGetPassword();
    EXPECT_EQ(got, &cb);
    EXPECT_EQ(cb.count, 2u) << "getOnGetPassword adds the caller's reference";
    got->Release();
    // Removing the callback must not release it, since setting it took no reference. The count
    // therefore still reads 1 afterwards, which is the test's own.
    a->setOnGetPassword(nullptr);
    EXPECT_EQ(a->getOnGetPassword(), nullptr);
    EXPECT_EQ(cb.count, 1u);
}

TEST(ArchiveObject, ItemsBoundsAndSilentDeleteOutOfRange)
{
    Archive a;
    a->add(QStringLiteral("one"))->Release();
    a->add(QStringLiteral("two"))->Release();
    // With two entries the valid indexes are 0 and 1, so -1 and 2 are the nearest wrong ones on
    // either side. Reading such an index raises an error, while deleting it does nothing and
    // leaves the count at 2.
    for (int bad : {-1, 2, 1000}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(kindOf([&] { a->items(bad); }), JOVZIP_ERROR_INDEX_OUT_OF_BOUNDS);
        a->deleteItem(bad);
        EXPECT_EQ(a->count(), 2);
    }
}

TEST(ArchiveObject, ReferenceCountsThroughListItemsDeleteAndClear)
{
    Archive a;
    IJOVZipFileEntry* first = a->add(QStringLiteral("first.txt"));
    EXPECT_EQ(refs(first), 2u) << "the list's and the caller's";
    IJOVZipFileEntry* again = a->items(0);
    EXPECT_EQ(again, first);
    // items() added a third reference to the list's and the caller's. Getting 2 back from Release
    // shows that it added exactly one.
    EXPECT_EQ(again->Release(), 2u);

    IJOVZipFile* owner = first->owner();
    EXPECT_EQ(owner, static_cast<IJOVZipFile*>(a.object));
    EXPECT_EQ(owner->Release(), 1u) << "owner() added exactly one reference";

    // Removed while held: the caller's reference keeps it alive, no longer in the archive.
    a->deleteItem(0);
    EXPECT_EQ(a->count(), 0);
    EXPECT_EQ(refs(first), 1u);
    EXPECT_EQ(first->name(), QStringLiteral("first.txt"));

    // The two entries take different paths through clear(): "second.txt" is still held and drops
    // from 2 references to 1, while "third.txt" has only the list's reference left and goes with
    // it.
    IJOVZipFileEntry* second = a->add(QStringLiteral("second.txt"));
    a->add(QStringLiteral("third.txt"))->Release();
    a->clear();
    EXPECT_EQ(a->count(), 0);
    EXPECT_EQ(refs(second), 1u);
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(first->Release(), 0u);
}

TEST(ArchiveObject, EntryOutlivingItsArchiveLosesItsOwner)
{
    // A plain pointer is used instead of the Archive helper because the archive has to be
    // destroyed in the middle of the test, while both entries are still held.
    CJOVZipFile* archive = new CJOVZipFile();
    archive->AddRef();
    archive->setPassword(QStringLiteral("secret"));
    IJOVZipFileEntry* kept = archive->add(QStringLiteral("kept.txt"));
    // The constructor alone ties this entry to the archive. Since its owner must also become null,
    // the archive has to keep track of the entries built for it and not just of those in its list.
    IJOVZipFileEntry* loose = static_cast<IJOVZipFileEntry*>(
        new CJOVZipFileEntry(archive, QStringLiteral("free.txt"), 0, 0.0, QString(), 8)); // not in the list
    loose->AddRef();
    // Reaching 0 here shows that entries hold no reference to their archive. If they did, archive
    // and entries would keep each other alive.
    EXPECT_EQ(archive->Release(), 0u);

    EXPECT_EQ(kept->owner(), nullptr);
    EXPECT_EQ(loose->owner(), nullptr);
    EXPECT_EQ(static_cast<CJOVZipFileEntry*>(kept)->ownerArchive(), nullptr);
    EXPECT_EQ(kept->name(), QStringLiteral("kept.txt"));
    EXPECT_EQ(kept->Release(), 0u);
    EXPECT_EQ(loose->Release(), 0u);
}

TEST(ArchiveObject, EntryDestroyedBeforeArchiveUnregisters)
{
    Archive a;
    // The reverse order of the test before: the entry's count goes from 0 to 1 and back to 0, so
    // it is destroyed while the archive lives on. The archive's own destructor runs at the end of
    // the scope and would trip over a pointer left behind.
    auto* entry = new CJOVZipFileEntry(a.object, QStringLiteral("short-lived"), 0, 0.0, QString(), 8);
    entry->AddRef();
    entry->Release(); // must leave no stale pointer behind in the archive (ASan would see it)
}

// A caller may release entry handles on another thread than the archive's: while the archive
// registers new entries, and while it goes itself. Neither side may reach the other after it
// is gone (ASan sees a use after free; a lost registration shows as an owner that remains).
TEST(ArchiveObject, EntriesReleasedOnAnotherThread)
{
    // The outcome depends on how the two threads interleave, so the race is run many times. A
    // single round could pass by luck.
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        CJOVZipFile* archive = new CJOVZipFile();
        archive->AddRef();
        std::vector<IJOVZipFileEntry*> held;
        // Gives 32 handles of two kinds. A loose entry is destroyed by the other thread's Release,
        // whereas a listed one goes with whichever side lets go last, the list or the releaser.
        for (int i = 0; i < 16; ++i) {
            held.push_back(archive->add(QStringLiteral("listed%1").arg(i))); // the list's and ours
            auto* loose = new CJOVZipFileEntry(archive, QStringLiteral("loose%1").arg(i), 0, 0.0, QString(), 8);
            loose->AddRef(); // only ours
            held.push_back(loose);
        }
        // Holds the releaser back until this thread is about to add entries. Without it the
        // releases could be over, or not yet begun, when the adding starts, and the two would
        // hardly overlap.
        std::atomic<bool> go{false};
        std::thread releaser([&] {
            while (!go.load())
                std::this_thread::yield();
            for (IJOVZipFileEntry* e : held)
                e->Release();
        });
        go = true;
        for (int i = 0; i < 16; ++i)
            archive->add(QStringLiteral("more%1").arg(i))->Release();
        // Odd rounds empty the list while the archive still lives; even rounds leave that to the
        // archive's destruction. Both ways of dropping the list's references thus run against the
        // other thread.
        if (round % 2)
            archive->clear();
        EXPECT_EQ(archive->Release(), 0u);
        // The join comes after the archive's last Release so that its destruction can overlap with
        // the releases. It must still happen within the round, because the thread uses held and go
        // by reference.
        releaser.join();
    }
}

TEST(ArchiveObject, QueryInterface)
{
    Archive a;
    void* out = nullptr;
    ASSERT_EQ(a->QueryInterface(IID_IJOVZipFile, &out), K_S_OK);
    EXPECT_EQ(out, static_cast<IJOVZipFile*>(a.object));
    EXPECT_EQ(static_cast<IJOVZipFile*>(out)->Release(), 1u);
    ASSERT_EQ(a->QueryInterface(IID_IUnknown, &out), K_S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1u);
    // Puts a non-null value into out first, so that the null found afterwards proves that the
    // failed query cleared it.
    out = &out;
    EXPECT_EQ(a->QueryInterface(IID_IJOVZipFileEntry, &out), K_E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CJOVZipFile::fromInterface(static_cast<IJOVZipFile*>(a.object)), a.object);
    EXPECT_EQ(refs(static_cast<IJOVZipFile*>(a.object)), 1u) << "recognition adds no reference";
    EXPECT_EQ(CJOVZipFile::fromInterface(nullptr), nullptr);
}

// --- entry properties ---------------------------------------------------------------------

TEST(EntryObject, NewEntryProperties)
{
    Archive a;
    IJOVZipFileEntry* e = a->add(QStringLiteral("dir\\sub\\file.txt"));
    auto* c = static_cast<CJOVZipFileEntry*>(e);
    // Backslashes in the given name become forward slashes, the separator used for names inside a
    // zip file.
    EXPECT_EQ(e->name(), QStringLiteral("dir/sub/file.txt"));
    EXPECT_TRUE(e->encodeFlag());
    EXPECT_FALSE(e->isEncrypted());
    EXPECT_EQ(e->crc32(), 0u);
    EXPECT_EQ(e->compressedSize(), 0u);
    EXPECT_EQ(e->uncompressedSize(), 0u);
    EXPECT_EQ(e->attriButes(), 0);
    // 0x0800 is the flag bit for UTF-8 names. encodeFlag() reflects this bit, so switching it off
    // below leaves the flags at 0 and switching it on brings back the same value.
    EXPECT_EQ(c->flags(), 0x0800);
    EXPECT_EQ(c->method(), 8);
    EXPECT_EQ(c->storedData(), nullptr) << "no file by that name: no data device yet";
    EXPECT_EQ(c->centralHeader().versionMadeBy, 0x0B14);
    EXPECT_TRUE(sameHeaderFields(c->centralHeader(), c->localHeader()));

    e->setEncodeFlag(false);
    EXPECT_FALSE(e->encodeFlag());
    EXPECT_EQ(c->flags(), 0);
    e->setEncodeFlag(true);
    EXPECT_EQ(c->flags(), 0x0800);

    // Taken as a copy, so it keeps the old values for the two comparisons below. Attributes exist
    // only in the central header and must leave the local one as it was; the date must change it.
    const jovzip::LocalHeader localBefore = c->localHeader();
    e->setAttriButes(0x10);
    EXPECT_EQ(e->attriButes(), 0x10);
    EXPECT_TRUE(sameHeaderFields(localBefore, c->localHeader()));

    const double when = dateTimeToDouble(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 8)));
    e->setDateTime(when);
    // The value counts days and DOS times advance in steps of two seconds, so a stored time may
    // differ by up to 2/86400 of a day.
    EXPECT_NEAR(e->dateTime(), when, 2.0 / 86400);
    EXPECT_NE(c->localHeader().dosDateTime, localBefore.dosDateTime);
    EXPECT_EQ(c->centralHeader().dosDateTime, c->localHeader().dosDateTime) << "both headers carry the time";
    e->Release();
}

TEST(EntryObject, ConstructorSizesDataDeviceByFile)
{
    QTemporaryDir dir;
    testsupport::writeFile(dir.filePath(QStringLiteral("small.bin")), QByteArray(10, 'x'));
    testsupport::writeFile(dir.filePath(QStringLiteral("empty.bin")), QByteArray());
    const QString base = dir.path() + QLatin1Char('/');
    // These entries have no owner and live on the stack, so they are never reference counted here.
    // A data device is made only for a file that exists and has content, which is why the empty
    // and the missing file look the same.
    CJOVZipFileEntry small(nullptr, QStringLiteral("small.bin"), 0, 0.0, base, 8);
    CJOVZipFileEntry empty(nullptr, QStringLiteral("empty.bin"), 0, 0.0, base, 8);
    CJOVZipFileEntry missing(nullptr, QStringLiteral("missing.bin"), 0, 0.0, base, 8);
    ASSERT_NE(small.storedData(), nullptr);
    EXPECT_EQ(small.storedData()->size(), 0) << "the file is not read here";
    EXPECT_EQ(empty.storedData(), nullptr);
    EXPECT_EQ(missing.storedData(), nullptr);
}

TEST(EntryObject, QueryInterface)
{
    auto* c = new CJOVZipFileEntry(nullptr, QStringLiteral("q"), 0, 0.0, QString(), 8);
    IJOVZipFileEntry* e = c;
    e->AddRef();
    void* out = nullptr;
    ASSERT_EQ(e->QueryInterface(IID_IJOVZipPersistent, &out), K_S_OK);
    EXPECT_EQ(out, static_cast<IJOVZipPersistent*>(c));
    // The object has several interface parts but one reference count: the reference taken through
    // the IJOVZipPersistent part is counted together with the one held through e, and 1 remains.
    EXPECT_EQ(static_cast<IJOVZipPersistent*>(out)->Release(), 1u);
    ASSERT_EQ(e->QueryInterface(IID_IJOVZipFileEntry, &out), K_S_OK);
    EXPECT_EQ(out, e);
    EXPECT_EQ(e->Release(), 1u);
    ASSERT_EQ(static_cast<IJOVZipPersistent*>(c)->QueryInterface(IID_IUnknown, &out), K_S_OK);
    // The query starts from the IJOVZipPersistent part and still has to yield the same IUnknown
    // address as any other part, since COM callers compare that address to tell whether two
    // interfaces belong to one object.
    EXPECT_EQ(out, static_cast<void*>(e)) << "IUnknown is the IJOVZipFileEntry part";
    EXPECT_EQ(e->Release(), 1u);
    EXPECT_EQ(e->QueryInterface(IID_IJOVZipFile, &out), K_E_NOINTERFACE);
    EXPECT_EQ(e->owner(), nullptr);
    e->Release();
}

// --- name lookup --------------------------------------------------------------------------

TEST(ArchiveLookup, IndexOfTable)
{
    // The rule behind the rows: the text before the last dot must match exactly, the extension
    // matches in any case, and a name without a dot matches in any case as a whole. So
    // "Report.TXT" finds "Report.txt" but passes over "report.txt", whose stem differs.
    struct Row {
        const char* name;
        std::vector<const char*> entries;
        const char* search;
        int expected;
    } rows[] = {
        {"extension case folds", {"Report.txt"}, "Report.TXT", 0},
        {"stem case does not", {"report.txt"}, "Report.TXT", -1},
        {"stem case, other order", {"report.txt", "Report.txt"}, "Report.TXT", 1},
        {"no dot: whole name folds", {"readme"}, "README", 0},
        {"dots are not dropped", {"ab.txt"}, "a.b.txt", -1},
        {"only the last dot counts", {"a.B.txt"}, "a.b.txt", -1},
        {"last dot, extension folds", {"a.b.TXT"}, "a.b.txt", 0},
        {"duplicates: the later one", {"x.txt", "y", "x.txt"}, "x.txt", 2},
        {"keys equal: the later one", {"x.TXT", "x.txt", "y"}, "x.Txt", 1},
        {"nothing", {"a", "b"}, "c", -1},
        {"empty archive", {}, "a", -1},
        {"trailing dot", {"name."}, "name.", 0},
        {"path", {"Dir/Sub/F.TXT"}, "Dir/Sub/F.txt", 0},
        {"path stem case", {"dir/Sub/F.TXT"}, "Dir/Sub/F.txt", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Archive a;
        for (const char* n : row.entries)
            a->add(QString::fromUtf8(n))->Release();
        EXPECT_EQ(a->indexOf(QString::fromUtf8(row.search)), row.expected);
    }
}

TEST(ArchiveLookup, IndexAgreesWithLinearWalkUnderRandomOperations)
{
    Archive a;
    std::vector<QString> mirror; // names in list order
    // The names are chosen to collide or nearly so: "a.txt" and "a.Txt" share a key while "A.TXT"
    // does not, "readme" and "README" share one, and "b.c.d", "b.C.d" and "bc.d" stay apart. The
    // empty name is included as an edge case.
    const QStringList pool = {QStringLiteral("a.txt"), QStringLiteral("A.TXT"), QStringLiteral("a.Txt"),
                              QStringLiteral("readme"), QStringLiteral("README"), QStringLiteral("b.c.d"),
                              QStringLiteral("b.C.d"), QStringLiteral("bc.d"), QStringLiteral("x/y.z"),
                              QStringLiteral("")};
    // The plain model the index is checked against. It walks backwards because the last of several
    // entries with equal keys is the one a lookup must return.
    auto walk = [&](const QString& name) {
        for (int i = int(mirror.size()) - 1; i >= 0; --i)
            if (CJOVZipFile::nameKey(mirror[size_t(i)]) == CJOVZipFile::nameKey(name))
                return i;
        return -1;
    };
    // The fixed seed makes the sequence repeatable, so a step number from a failure message leads
    // to the same state again.
    std::mt19937 rng(12345);
    for (int step = 0; step < 3000; ++step) {
        const int op = int(rng() % 10);
        if (op < 5) {
            const QString n = pool[int(rng() % pool.size())];
            a->add(n)->Release();
            mirror.push_back(n);
        } else if (op < 8) {
            // Yields -1 up to the list's size: with 3 entries, 0 to 4 less 1 gives -1 to 3, of
            // which -1 and 3 lie outside. The mirror skips those, as deleteItem must.
            const int i = int(rng() % (mirror.size() + 2)) - 1; // out of range now and then
            a->deleteItem(i);
            if (i >= 0 && i < int(mirror.size()))
                mirror.erase(mirror.begin() + i);
        } else if (op == 8 && rng() % 20 == 0) {
            a->clear();
            mirror.clear();
        } else if (op == 9 && rng() % 10 == 0 && !mirror.empty()) {
            // Saved and loaded back into the same archive: the index follows the new list.
            KBlockMemoryStream saved;
            a->saveToStream(&saved);
            // Loading starts at the device's position, which is at the end after saving.
            saved.seek(0);
            a->loadFromStream(&saved);
        }
        ASSERT_EQ(a->count(), int(mirror.size()));
        const QString probe = pool[int(rng() % pool.size())];
        ASSERT_EQ(a->indexOf(probe), walk(probe)) << "step " << step << " probe " << probe.toStdString();
    }
}

// The central records' names replace the local ones while loading; lookups follow them.
TEST(ArchiveLookup, NamesReplacedByCentralRecordsWhileLoading)
{
    Archive a;
    for (const char* n : {"one.txt", "two.txt", "one.TXT"})
        a->add(QString::fromLatin1(n))->Release();
    KBlockMemoryStream saved;
    a->saveToStream(&saved);
    QByteArray bytes = saved.toByteArray();
    // Rename "two.txt" in its central record only (same length).
    const int central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
    // Starting the search at the first central record skips the same name in the local header. The
    // new name is also 7 bytes long, so no offset or length in the archive has to change.
    const int at = bytes.indexOf("two.txt", central);
    ASSERT_GT(at, central);
    bytes.replace(at, 7, "Six.Doc");
    KBlockMemoryStream changed;
    changed.write(bytes);
    changed.seek(0);
    // Loads into the archive that already holds the old names, so an index not rebuilt from the
    // central names would still find "two.txt".
    a->loadFromStream(&changed);
    EXPECT_EQ(a->indexOf(QStringLiteral("two.txt")), -1);
    EXPECT_EQ(a->indexOf(QStringLiteral("Six.DOC")), 1);
    EXPECT_EQ(a->indexOf(QStringLiteral("one.txt")), 2); // duplicates: the later one
    // Removing the later duplicate must bring the earlier one back into view. The "ONE.txt" added
    // next has a different stem, so both can be found separately, at 2 and 0.
    a->deleteItem(2);
    EXPECT_EQ(a->indexOf(QStringLiteral("one.txt")), 0);
    a->add(QStringLiteral("ONE.txt"))->Release();
    EXPECT_EQ(a->indexOf(QStringLiteral("ONE.TXT")), 2);
    EXPECT_EQ(a->indexOf(QStringLiteral("one.txt")), 0);
}
