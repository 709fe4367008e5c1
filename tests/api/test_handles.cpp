// KComPtr and the handle classes: who holds which reference, and the factories.
#include "archive/CJOVZipFile.h"
#include "entry/CJOVZipFileEntry.h"
#include "entry/InterfaceValue.h"
#include "testsupport.h"
#include <jovzip/jovzip.h>
#include <jovcommon/jovcommon.h>
#include <functional>

using testsupport::kindOf;
using testsupport::messageOf;
using testsupport::refs;

namespace {

// A reference-counted node that may hold a handle on another; reports its destruction.
class Node : public KInterfaceObject, public IUnknown {
public:
    // The count starts at zero, unlike that of an object from createZipFile, so the first handle
    // or AddRef makes the first reference. The flag is written on destruction and must outlive the
    // node.
    explicit Node(bool* destroyed) : destroyed(destroyed) {}
    // The body runs before the members are destroyed, so the flag is already set when child lets
    // go of its own reference.
    ~Node() override { *destroyed = true; }
    K_IMPLEMENT_IUNKNOWN
    KComPtr<IUnknown> child;
    bool* destroyed;
};

// Lives on the stack: the count starts at 1 for the test's own hold, and Release only counts down
// and deletes nothing. A test can therefore read count directly after the handles have come and
// gone.
struct Callback : IJOVZipGetPassWordEvent {
    unsigned long count = 1;
    unsigned long entryRefsDuringCall = 0;
    KResult QueryInterface(const GUID&, void** out) override
    {
        *out = nullptr;
        return K_E_NOINTERFACE;
    }
    unsigned long AddRef() override { return ++count; }
    unsigned long Release() override { return --count; }
    void getPasswordEvent(IJOVZipFileEntry* entry, QString* password) override
    {
        // Sampled inside the call, because a reference that lives only for the call is gone again
        // once it has returned. A null entry is recorded as 0.
        entryRefsDuringCall = entry ? refs(entry) : 0;
        *password = QStringLiteral("answered");
    }
};

// Another implementation of IJOVZipFile. With yesToAll it claims every interface, answering
// with itself, as a careless implementation might.
class ForeignArchive : public IJOVZipFile {
public:
    bool yesToAll = false;
    KResult QueryInterface(const GUID&, void** out) override
    {
        *out = yesToAll ? static_cast<IJOVZipFile*>(this) : nullptr;
        // The pointer handed out has the type IJOVZipFile whatever interface was asked for, so a
        // success code alone tells the caller nothing about what the object really is.
        return yesToAll ? K_S_OK : K_E_NOINTERFACE;
    }
    // A constant count: instances live on the stack, and handles may add and release without
    // ending them.
    unsigned long AddRef() override { return 1; }
    unsigned long Release() override { return 1; }
    int count() override { return 0; }
    QByteArray customFileHeader() override { return {}; }
    QString fileComment() override { return {}; }
    IJOVZipFileEntry* items(int) override { return nullptr; }
    JOVZipCompressionLevel level() override { return zclNormal; }
    QString password() override { return QStringLiteral("foreign"); }
    void setCustomFileHeader(QByteArray) override {}
    void setFileComment(QString) override {}
    void setLevel(JOVZipCompressionLevel) override {}
    void setPassword(QString) override {}
    IJOVZipFileEntry* add(QString) override { return nullptr; }
    int addFiles(QString, QString, bool, QString, int) override { return 0; }
    IJOVZipFileEntry* addFromBuffer(const QString&, void*, int) override { return nullptr; }
    IJOVZipFileEntry* addFromFile(const QString&, const QString&) override { return nullptr; }
    IJOVZipFileEntry* addFromStream(const QString&, QIODevice*) override { return nullptr; }
    int indexOf(QString) override { return -1; }
    void clear() override {}
    void deleteItem(int) override {}
    void extractFiles(QString, QString) override {}
    void extractToBuffer(QString, int*, int) override {}
    void extractToStream(const QString&, QIODevice*) override {}
    void extractToString(QString, QByteArray*) override {}
    void loadFromFile(QString) override {}
    void saveToFile(QString) override {}
    void loadFromStream(QIODevice*) override {}
    void saveToStream(QIODevice*) override {}
    IJOVZipGetPassWordEvent* getOnGetPassword() override { return nullptr; }
    void setOnGetPassword(IJOVZipGetPassWordEvent*) override {}
};

// Another implementation of IJOVZipFileEntry, without the extension interface.
class ForeignEntry : public IJOVZipFileEntry {
public:
    KResult QueryInterface(const GUID&, void** out) override
    {
        *out = nullptr;
        // Refusing every interface is what makes the 64-bit accessors of a handle on this entry
        // raise.
        return K_E_NOINTERFACE;
    }
    unsigned long AddRef() override { return 1; }
    unsigned long Release() override { return 1; }
    int attriButes() override { return 0; }
    unsigned long compressedSize() override { return 0; }
    unsigned long crc32() override { return 0; }
    bool encodeFlag() override { return false; }
    void setEncodeFlag(bool) override {}
    QIODevice* data() override { return nullptr; }
    double dateTime() override { return 0; }
    bool isEncrypted() override { return false; }
    QString name() override { return QStringLiteral("foreign"); }
    IJOVZipFile* owner() override { return nullptr; }
    unsigned long uncompressedSize() override { return 0; }
    void setAttriButes(int) override {}
    void setData(QIODevice*) override {}
    void setData(QByteArray) override {}
    void setDateTime(double) override {}
    void loadFromFile(QString) override {}
    void saveToFile(QString) override {}
    void loadFromStream(QIODevice*) override {}
    void saveToStream(QIODevice*) override {}
    void compressFromFile(QString) override {}
    void decompressToFile(QString) override {}
};

} // namespace

// --- KComPtr ------------------------------------------------------------------------------

TEST(KComPtr, ConstructorsCopyAndDestruction)
{
    IJOVZipFile* raw = createZipFile(QString()); // one reference, ours
    {
        KComPtr<IJOVZipFile> h(raw);
        EXPECT_EQ(refs(raw), 2u);
        KComPtr<IJOVZipFile> copy(h);
        EXPECT_EQ(refs(raw), 3u);
    }
    EXPECT_EQ(refs(raw), 1u) << "KComPtr(T*) leaves the count as it was";
    // Brings the count to 2. The adopting handle takes over this reference without adding one, so
    // its destruction brings the count back to 1.
    raw->AddRef();
    { KComPtr<IJOVZipFile> adopted(raw, true); }
    EXPECT_EQ(refs(raw), 1u) << "KComPtr(T*, bool) takes over a reference and releases it";
    KComPtr<IJOVZipFile> empty;
    EXPECT_TRUE(empty.isNull());
    EXPECT_TRUE(!empty);
    // Release returns the references left; 0 means the archive has ended and raw must not be used
    // again.
    EXPECT_EQ(raw->Release(), 0u);
}

TEST(KComPtr, Assignment)
{
    IJOVZipFile* a = createZipFile(QString());
    IJOVZipFile* b = createZipFile(QString());
    KComPtr<IJOVZipFile> h(a, true);
    // Done while h holds the only reference: an assignment that released the old object before
    // securing the new one would destroy a here.
    h = h;
    EXPECT_EQ(refs(a), 1u) << "self-assignment changes nothing";
    // The same case through the assignment from a plain pointer, which gets the very pointer the
    // handle already holds.
    h = static_cast<IJOVZipFile*>(h);
    EXPECT_EQ(refs(a), 1u);

    a->AddRef(); // keep a alive to watch it
    KComPtr<IJOVZipFile> hb(b, true);
    h = hb;
    EXPECT_EQ(refs(a), 1u) << "the old object is released";
    EXPECT_EQ(refs(b), 2u) << "the new one gains a reference";
    EXPECT_TRUE(h == b);
    // Assigning a plain pointer adds a reference, it does not adopt one: a goes from the watch
    // reference to 2, while b falls back to the one hb holds.
    h = a;
    EXPECT_EQ(refs(a), 2u);
    EXPECT_EQ(refs(b), 1u);
    // The cast gives nullptr the interface pointer's type, so this is the plain pointer
    // assignment. It drops h's reference on a and leaves the watch reference for the last line to
    // release.
    h = static_cast<IJOVZipFile*>(nullptr);
    EXPECT_TRUE(h.isNull());
    EXPECT_EQ(a->Release(), 0u);
}

TEST(KComPtr, AssigningFromAHandleTheReleasedObjectOwns)
{
    // Declared before the handle, so that the flags are still there whenever a node is destroyed.
    bool aGone = false, bGone = false;
    Node* b = new Node(&bGone);
    b->AddRef(); // the test's watch reference
    KComPtr<IUnknown> h;
    {
        Node* a = new Node(&aGone);
        // The child handle adds the second reference to b, beside the watch reference.
        a->child = static_cast<IUnknown*>(b);
        h = static_cast<IUnknown*>(a); // h holds the only reference to a
    }
    EXPECT_EQ(refs(b), 2u);
    // Borrowed from h without a reference of its own, so a dangles as soon as h is given another
    // object.
    Node* a = static_cast<Node*>(static_cast<IUnknown*>(h));
    // The assignment has to secure b before it lets a go: once a is destroyed, the child handle
    // can no longer be read. h gains a reference to b and the dying child drops one, so the count
    // is 2 before and after.
    h = a->child; // releasing a destroys the very handle assigned from
    EXPECT_TRUE(aGone);
    EXPECT_FALSE(bGone);
    EXPECT_TRUE(h == static_cast<IUnknown*>(b));
    EXPECT_EQ(refs(b), 2u) << "a's reference became h's";
    // This is the handle's own Release, called with a dot: it gives up the reference and empties
    // the handle. Only the watch reference on b is left.
    h.Release();
    EXPECT_TRUE(h.isNull());
    EXPECT_EQ(b->Release(), 0u);
    EXPECT_TRUE(bGone);
}

TEST(KComPtr, DetachAttach)
{
    IJOVZipFile* a = createZipFile(QString());
    IJOVZipFile* b = createZipFile(QString());
    a->AddRef(); // watch
    KComPtr<IJOVZipFile> h(a, true);
    // The reference moves to the caller, who must release it: a still counts 2, the watch
    // reference and the detached one.
    IJOVZipFile* detached = h.Detach();
    EXPECT_TRUE(h.isNull());
    EXPECT_EQ(refs(a), 2u) << "Detach releases nothing";
    detached->Release();
    EXPECT_EQ(refs(a), 1u);

    // Makes the reference that Attach is about to take over; without it the handle would later
    // release the watch reference.
    a->AddRef();
    h.Attach(a);
    EXPECT_EQ(refs(a), 2u) << "Attach adds nothing";
    h.Attach(b); // releases a, takes over b's reference
    EXPECT_EQ(refs(a), 1u);
    EXPECT_EQ(refs(b), 1u);
    // The address operator gives the address of the pointer inside the handle, not of the handle
    // itself, so the held object can be read through it.
    IJOVZipFile** slot = &h;
    EXPECT_EQ(*slot, b);
    EXPECT_EQ(a->Release(), 0u);
}

// --- handle classes -----------------------------------------------------------------------

TEST(Handles, OperationsThatReturnObjectsHandOverTheirReference)
{
    JOVZipFile zip = createZipFileSPtr(QString());
    // A borrowed pointer: the conversion adds nothing, and zip goes on holding the only reference.
    IJOVZipFile* raw = zip;
    EXPECT_EQ(refs(raw), 1u);
    {
        JOVZipFileEntry added = zip.add(QStringLiteral("a.txt"));
        EXPECT_EQ(refs(added), 2u) << "the list's and the handle's";
        JOVZipFileEntry item = zip.items(0);
        EXPECT_EQ(refs(item), 3u);
        // The owner comes with a counted reference, released by this handle; that and zip's make
        // the 2 below. The entry in the list adds none to its archive, so the two do not keep each
        // other alive.
        JOVZipFile owner = added.owner();
        EXPECT_TRUE(owner == raw);
        EXPECT_EQ(refs(raw), 2u);
        JOVZipFileEntry copy = added;
        // One reference each for the list, added, item and copy.
        EXPECT_EQ(refs(added), 4u);
    }
    EXPECT_EQ(refs(raw), 1u);
    JOVZipFileEntry again = zip.items(0);
    EXPECT_EQ(refs(again), 2u);

    EXPECT_TRUE(zip.getOnGetPassword().isNull());
    Callback cb;
    JOVZipGetPassWordEvent event(&cb);
    // The archive keeps the pointer without counting it, so the callback must stay alive for as
    // long as the archive may call it.
    zip.setOnGetPassword(event);
    EXPECT_EQ(cb.count, 2u) << "the archive adds none; the event handle holds one";
    {
        // Reading the callback back does add a reference, which the handle releases at the end of
        // the block: 2, then 3, then 2.
        JOVZipGetPassWordEvent got = zip.getOnGetPassword();
        EXPECT_TRUE(got == &cb);
        EXPECT_EQ(cb.count, 3u);
    }
    EXPECT_EQ(cb.count, 2u);

    // The event handle passes the entry by value: a reference lives for the call.
    QString pw;
    event.getPasswordEvent(again, &pw);
    EXPECT_EQ(pw, QStringLiteral("answered"));
    // The list's, again's and the one of the by-value argument; the last is gone when the call has
    // returned.
    EXPECT_EQ(cb.entryRefsDuringCall, 3u);
    EXPECT_EQ(refs(again), 2u);
}

TEST(Handles, AddFromFileHandleAddsItsOwnReference)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.txt"));
    testsupport::writeFile(path, "file content");
    JOVZipFile zip = createZipFileSPtr(QString());
    JOVZipFileEntry entry = zip.addFromFile(QStringLiteral("f.txt"), path);
    ASSERT_FALSE(entry.isNull());
    EXPECT_EQ(refs(entry), 2u);
    IJOVZipFileEntry* raw = entry;
    // Keeps the entry watchable while its handle is emptied: 2 becomes 3, emptying the handle
    // makes it 2, and the release below returns 1.
    raw->AddRef();
    entry = static_cast<IJOVZipFileEntry*>(nullptr);
    EXPECT_EQ(raw->Release(), 1u) << "only the list's reference is left";
}

TEST(Handles, EntryHandlesSurviveRemovalAndTheirArchive)
{
    // Declared outside the block so that both handles outlive the archive.
    JOVZipFileEntry first, second;
    {
        JOVZipFile zip = createZipFileSPtr(QStringLiteral("pw"));
        first = zip.add(QStringLiteral("first"));
        second = zip.add(QStringLiteral("second"));
        // Removal drops only the list's reference; the handle in first keeps the entry alive with
        // a count of 1.
        zip.deleteItem(0);
        EXPECT_EQ(zip.count(), 1);
        EXPECT_EQ(refs(first), 1u);
        EXPECT_FALSE(first.owner().isNull()) << "removed, but the archive is still alive";
        zip.clear();
        EXPECT_EQ(zip.count(), 0);
        EXPECT_EQ(refs(second), 1u);
    }
    // The archive is gone: its entries answer without it.
    EXPECT_TRUE(first.owner().isNull());
    // Both entries had left the list before the archive ended, so clearing the owner of the
    // entries still listed at that point would not be enough.
    EXPECT_TRUE(second.owner().isNull());
    EXPECT_EQ(second.name(), QStringLiteral("second"));
}

TEST(Handles, PropertiesForwardToTheirSlots)
{
    JOVZipFile zip = createZipFileSPtr(QString());
    zip.setPassword(QStringLiteral("pw"));
    zip.setFileComment(QStringLiteral("comment"));
    zip.setCustomFileHeader(QByteArray("HDR"));
    zip.setLevel(zclMaximum);
    EXPECT_EQ(zip.password(), QStringLiteral("pw"));
    EXPECT_EQ(zip.fileComment(), QStringLiteral("comment"));
    EXPECT_EQ(zip.customFileHeader(), QByteArray("HDR"));
    EXPECT_EQ(zip.level(), zclMaximum);
    JOVZipFileEntry e = zip.add(QStringLiteral("Doc.TXT"));
    // The lookup finds the entry although the case differs, while the name itself keeps the
    // spelling it was added with, as checked below.
    EXPECT_EQ(zip.indexOf(QStringLiteral("Doc.txt")), 0);
    e.setAttriButes(0x21); // read-only, archive: no directory bit, which would add a "/" to the name
    e.setEncodeFlag(false);
    EXPECT_EQ(e.attriButes(), 0x21);
    EXPECT_FALSE(e.encodeFlag());
    EXPECT_FALSE(e.isEncrypted());
    // An entry that was never given data reports zero for both sizes and for the checksum.
    EXPECT_EQ(e.compressedSize() + e.uncompressedSize() + e.crc32(), 0u);
    EXPECT_EQ(e.name(), QStringLiteral("Doc.TXT"));
}

// Sizes past 4 GiB through the extension interface; IJOVZipFileEntry's unsigned long size
// accessors raise rather than cut a value that does not fit them (32 bits on Windows).
TEST(Handles, EntryExtensionCarries64BitSizesAndTheMethod)
{
    JOVZipFile zip = createZipFileSPtr(QString());
    QByteArray as(1000, 'a'); // deflates to a few bytes
    JOVZipFileEntry e = zip.addFromBuffer(QStringLiteral("a.txt"), as.data(), as.size());
    EXPECT_EQ(e.uncompressedSize64(), 1000);
    EXPECT_EQ(e.compressedSize64(), qint64(e.compressedSize()));
    // 8 is the ZIP format's number for deflate.
    EXPECT_EQ(e.compressionMethod(), 8);
    void* out = nullptr;
    // Asserted rather than expected, because out is cast and used next.
    ASSERT_EQ(e->QueryInterface(IID_IJOVZipFileEntry2, &out), K_S_OK);
    // Adopts the reference that QueryInterface handed out; the adding constructor would leave one
    // too many.
    KComPtr<IJOVZipFileEntry2> extension(static_cast<IJOVZipFileEntry2*>(out), true);
    EXPECT_EQ(extension->uncompressedSize64(), 1000);

    ForeignEntry foreign;
    JOVZipFileEntry handle(&foreign);
    EXPECT_EQ(kindOf([&] { handle.compressedSize64(); }), JOVZIP_ERROR_INTERFACE_MISSING);
    EXPECT_EQ(kindOf([&] { handle.uncompressedSize64(); }), JOVZIP_ERROR_INTERFACE_MISSING);
    EXPECT_EQ(kindOf([&] { handle.compressionMethod(); }), JOVZIP_ERROR_INTERFACE_MISSING);
    // An empty handle is told apart from an object that lacks the extension: it raises an error
    // kind of its own.
    EXPECT_EQ(kindOf([&] { JOVZipFileEntry().compressionMethod(); }), JOVZIP_ERROR_EMPTY_HANDLE);

    using jovzip::InterfaceValue;
    // 4294967295 is the largest value 32 bits hold and comes back unchanged; one more, below,
    // raises. Naming quint32 keeps the limit the same on platforms where unsigned long has 64
    // bits.
    EXPECT_EQ(jovzip::valueForInterface<quint32>(0xFFFFFFFFull, InterfaceValue::UncompressedSize, QStringLiteral("x")),
              0xFFFFFFFFu);
    EXPECT_EQ(kindOf([] {
                  jovzip::valueForInterface<quint32>(0x100000000ull, InterfaceValue::UncompressedSize, QStringLiteral("big.iso"));
              }),
              JOVZIP_ERROR_VALUE_TOO_LARGE);
    // The message names which of the two sizes it was, the entry, and the value in decimal.
    EXPECT_EQ(messageOf([] {
                  jovzip::valueForInterface<quint32>(0x100000000ull, InterfaceValue::CompressedSize, QStringLiteral("big.iso"));
              }),
              QStringLiteral("The compressed size of entry big.iso (4294967296) does not fit this interface; use its 64-bit form"));
}

// --- factories ----------------------------------------------------------------------------

TEST(Factories, CreateAndPasswordRule)
{
    IJOVZipFile* raw = createZipFile(QString());
    EXPECT_EQ(raw->count(), 0);
    EXPECT_TRUE(raw->password().isEmpty());
    EXPECT_EQ(raw->Release(), 0u);

    // Both sides of the limit: 80 characters are accepted, 81 are refused by the create and load
    // factories alike.
    const QString pw80(80, QLatin1Char('x')), pw81(81, QLatin1Char('x'));
    EXPECT_EQ(createZipFileSPtr(pw80).password(), pw80);
    EXPECT_EQ(kindOf([&] { createZipFile(pw81); }), JOVZIP_ERROR_PASSWORD_TOO_LONG);
    EXPECT_EQ(kindOf([&] { createZipFileSPtr(pw81); }), JOVZIP_ERROR_PASSWORD_TOO_LONG);
    EXPECT_EQ(kindOf([&] { loadZipFile(QStringLiteral("/nonexistent/x.zip"), pw81); }), JOVZIP_ERROR_PASSWORD_TOO_LONG)
        << "the password is checked before the file is opened";
}

TEST(Factories, LoadingFailuresHandOutNothing)
{
    bool raised = false;
    try {
        loadZipFileSPtr(QStringLiteral("/nonexistent/dir/missing.zip"), QString());
    } catch (const JOVException&) {
        raised = true;
    }
    EXPECT_TRUE(raised);
    KBlockMemoryStream notAZip;
    notAZip.write("this is not a zip archive at all");
    // Writing leaves the position at the end; going back to the start puts the text before the
    // loader instead of an empty remainder.
    notAZip.seek(0);
    EXPECT_THROW(loadZipFile(&notAZip, QString()), JOVException);
}

TEST(Factories, CreateZipFileEntryRecognisesOnlyOurArchives)
{
    JOVZipFile zip = createZipFileSPtr(QStringLiteral("pw"));
    {
        // The adding constructor is the right one here: this factory returns a pointer with no
        // reference, whereas createZipFile returns one that the caller must release or adopt.
        JOVZipFileEntry e(createZipFileEntry(zip, QStringLiteral("dir\\loose.txt")));
        EXPECT_EQ(refs(e), 1u) << "created with no reference; the handle added the first";
        EXPECT_TRUE(e.owner() == static_cast<IJOVZipFile*>(zip));
        EXPECT_EQ(zip.count(), 0) << "not appended";
        // The backslash in the given name has become a slash.
        EXPECT_EQ(e.name(), QStringLiteral("dir/loose.txt"));
    }
    // A null archive is accepted and gives an entry without an owner.
    JOVZipFileEntry orphan(createZipFileEntry(nullptr, QStringLiteral("x")));
    EXPECT_TRUE(orphan.owner().isNull());

    ForeignArchive foreign;
    JOVZipFileEntry f1(createZipFileEntry(&foreign, QStringLiteral("x")));
    EXPECT_TRUE(f1.owner().isNull());
    // From here the object answers K_S_OK to whatever is asked, so recognising an archive cannot
    // rest on that answer alone. As with the refusing object above, the entry is still created,
    // just without an owner.
    foreign.yesToAll = true;
    JOVZipFileEntry f2(createZipFileEntry(&foreign, QStringLiteral("x")));
    EXPECT_TRUE(f2.owner().isNull()) << "a foreign object claiming every interface is still foreign";
}
