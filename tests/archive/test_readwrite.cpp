// Saving and loading whole archives: record placement, the custom header block, leading bytes,
// streamed entries, and what survives damaged or unusual input.
#include "lebytes.h"
#include "testsupport.h"
#include "archive/CJOVZipFile.h"
#include "format/ZipRecordLayout.h"
#include "entry/CJOVZipFileEntry.h"
#include <jovzip/jovzip.h>
#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>

using namespace jovzip;

namespace {

using lebytes::u16;
using lebytes::u32;
// Replaces exactly four bytes by four, so the array keeps its length and offsets computed earlier
// still hold.
void setU32(QByteArray* b, int at, quint32 v) { b->replace(at, 4, lebytes::le(v, 4)); }

using testsupport::loadedFromBytes;
using testsupport::savedBytes;

// The index only picks the name; the extraction looks the entry up by that name, so the callers
// use archives whose names are distinct.
QByteArray content(JOVZipFile& archive, int index)
{
    QByteArray out;
    archive.extractToString(archive.items(index).name(), &out);
    return out;
}

// The password is given before the content is set, and that order matters: content set while the
// archive has no password stays plain even if a password follows.
JOVZipFile oneEntryArchive(const QString& password = QString())
{
    JOVZipFile archive = createZipFileSPtr(password);
    QByteArray data("alpha alpha alpha");
    archive.add(QStringLiteral("a.txt")).setData(data);
    return archive;
}

// The device already holds ten bytes, so every position checked below tells whether it counts from
// the device's start or from where saving began.
TEST(Writing, EmptyArchiveIsTheEndRecordAlone)
{
    JOVZipFile archive = createZipFileSPtr(QString());
    archive.setFileComment(QStringLiteral("hi"));
    KBlockMemoryStream out;
    out.write("0123456789", 10); // saving starts at the device's position
    archive.saveToStream(&out);
    const QByteArray b = out.toByteArray().mid(10);
    // The end record has 22 fixed bytes, and its comment "hi" adds two.
    ASSERT_EQ(b.size(), 22 + 2);
    EXPECT_EQ(u32(b, 0), EndRecordSignature);
    EXPECT_EQ(u16(b, 8), 0);
    EXPECT_EQ(u16(b, 10), 0);
    EXPECT_EQ(u32(b, 12), 0u);
    // The directory offset counts from the start of the device: with no entries the directory
    // would begin at 10, where saving began.
    EXPECT_EQ(u32(b, 16), 10u);
    EXPECT_EQ(u16(b, 20), 2);
    EXPECT_EQ(b.mid(22), QByteArray("hi"));
}

// A custom header is written as "JOV ", a four-byte length and the bytes themselves. Twelve custom
// bytes therefore put the first local header at 8 + 12 = 20, and the offsets in the directory have
// to include those 20.
TEST(Writing, CustomHeaderShiftsEveryOffset)
{
    JOVZipFile archive = createZipFileSPtr(QString());
    const QByteArray custom("my own bytes");
    archive.setCustomFileHeader(custom);
    JOVZipFileEntry e = archive.add(QStringLiteral("x.txt"));
    QByteArray data = QByteArray("hello ").repeated(20); // deflates smaller
    e.setData(data);
    archive.add(QStringLiteral("y.txt")).setData(data);
    const QByteArray b = savedBytes(archive);
    EXPECT_EQ(b.left(4), QByteArray("JOV "));
    EXPECT_EQ(u32(b, 4), static_cast<quint32>(custom.size()));
    const int first = 8 + custom.size();
    EXPECT_EQ(u32(b, first), LocalHeaderSignature);
    // Without an archive comment the end record is exactly the last 22 bytes, and its field at 16
    // holds the directory's offset.
    const int cd = static_cast<int>(u32(b, b.size() - 22 + 16));
    EXPECT_EQ(u32(b, cd), CentralHeaderSignature);
    EXPECT_EQ(u32(b, cd + 42), static_cast<quint32>(first));
    // A fresh entry: version 20, UTF-8 names, deflate.
    EXPECT_EQ(u16(b, first + 4), 20);
    EXPECT_EQ(u16(b, first + 6), 0x0800);
    EXPECT_EQ(u16(b, first + 8), 8);
    JOVZipFile again = loadedFromBytes(b);
    EXPECT_EQ(again.customFileHeader(), custom);
    EXPECT_EQ(again.count(), 2);
    // The second entry is the one to read: its offset depends on both the custom header and the
    // length of the first record.
    EXPECT_EQ(content(again, 1), data);
}

// The password makes the comparison strict: an encryption header drawn anew from random bytes at
// each save would make the two results differ.
TEST(Writing, SavingTwiceGivesTheSameBytes)
{
    JOVZipFile archive = oneEntryArchive(QStringLiteral("pw"));
    EXPECT_EQ(savedBytes(archive), savedBytes(archive));
}

// The stored data goes back as it was loaded. Encrypting it again with other random bytes would
// already break the equality.
TEST(Writing, LoadedArchiveSavedAgainKeepsEveryStoredByte)
{
    JOVZipFile archive = oneEntryArchive(QStringLiteral("pw"));
    archive.setFileComment(QStringLiteral("comment"));
    const QByteArray first = savedBytes(archive);
    JOVZipFile again = loadedFromBytes(first, QStringLiteral("pw"));
    EXPECT_EQ(savedBytes(again), first);
    EXPECT_EQ(again.fileComment(), QStringLiteral("comment"));
}

TEST(Writing, PasswordSetAfterContentDoesNotMarkPlainBytesEncrypted)
{
    JOVZipFile archive = createZipFileSPtr(QString());
    QByteArray data("plain content");
    archive.add(QStringLiteral("p.txt")).setData(data);
    archive.setPassword(QStringLiteral("late"));
    const QByteArray b = savedBytes(archive);
    // Offset 6 of the first local header holds the flags, whose bit 0 marks an entry as encrypted.
    // The content was set before the password, so marking it would make a reader decrypt plain
    // bytes.
    EXPECT_EQ(u16(b, 6) & 1, 0);
    // Loaded without a password, so that getting the content back proves the stored bytes are
    // plain.
    JOVZipFile again = loadedFromBytes(b);
    EXPECT_FALSE(again.items(0).isEncrypted());
    EXPECT_EQ(content(again, 0), data);
}

TEST(Writing, SaveToFileThatCannotBeOpenedRaisesWithTheFileName)
{
    JOVZipFile archive = oneEntryArchive();
    const QString path = QStringLiteral("/nonexistent-dir/x.zip");
    try {
        archive.saveToFile(path);
        FAIL();
    } catch (const JOVException& e) {
        // The path stands on a line of its own at the end of the message, after a CR LF.
        EXPECT_TRUE(e.message.endsWith(QStringLiteral("\r\n") + path)) << e.message.toStdString();
        EXPECT_NE(e.code, -1);
        EXPECT_EQ(e.kind, JOVZIP_ERROR_OPEN_FAILED);
        EXPECT_FALSE(e.reason.isEmpty());
    }
}

// A QBuffer opened for reading only fails each write, and saving has to turn that result into an
// exception instead of ending as if the archive were complete.
TEST(Writing, DeviceThatRefusesBytesRaises)
{
    JOVZipFile archive = oneEntryArchive();
    QByteArray bytes;
    QBuffer readOnly(&bytes);
    readOnly.open(QIODevice::ReadOnly);
    EXPECT_THROW(archive.saveToStream(&readOnly), JOVException);
}

TEST(Reading, OnlyAnEndRecordIsAnEmptyArchive)
{
    JOVZipFile empty = createZipFileSPtr(QString());
    empty.setFileComment(QStringLiteral("nothing here"));
    JOVZipFile again = loadedFromBytes(savedBytes(empty));
    EXPECT_EQ(again.count(), 0);
    EXPECT_EQ(again.fileComment(), QStringLiteral("nothing here"));
    EXPECT_EQ(again.customFileHeader(), QByteArray());
}

// The header block is recognized by its own mark even when no local header follows, so the bytes
// come back as a custom header and not as unexplained leading bytes.
TEST(Reading, CustomHeaderWithoutEntriesLoadsEmpty)
{
    JOVZipFile archive = createZipFileSPtr(QString());
    archive.setCustomFileHeader(QByteArray("hdr"));
    archive.setFileComment(QStringLiteral("read too"));
    JOVZipFile again = loadedFromBytes(savedBytes(archive));
    EXPECT_EQ(again.count(), 0);
    EXPECT_EQ(again.customFileHeader(), QByteArray("hdr"));
    EXPECT_FALSE(again.customHeaderIsLeadingBytes());
    EXPECT_EQ(again.fileComment(), QStringLiteral("read too"));
}

// The stub is put in front without changing the archive, so its recorded offsets are all 25 too
// small for the joined bytes. Loading has to find that shift before it can read the entry's
// content.
TEST(Reading, LeadingStubBecomesTheCustomHeaderAndSavesBack)
{
    const QByteArray zip = savedBytes(oneEntryArchive());
    // The length is given because the text contains zero bytes, at which a plain C string would
    // end. The 25 bytes include the terminating zero.
    const QByteArray stub = QByteArray("MZ\0\0 self-extractor stub", 25);
    JOVZipFile again = loadedFromBytes(stub + zip);
    EXPECT_EQ(again.customFileHeader(), stub);
    EXPECT_TRUE(again.customHeaderIsLeadingBytes());
    EXPECT_EQ(content(again, 0), QByteArray("alpha alpha alpha"));
    // Saved back as they came, not inside a custom header block.
    const QByteArray resaved = savedBytes(again);
    EXPECT_TRUE(resaved.startsWith(stub));
    // The first local header follows the stub directly, so no mark and no length were written
    // around it.
    EXPECT_EQ(u32(resaved, stub.size()), 0x04034b50u);
}

// The text before the archive is 18 bytes long and starts with the same four bytes as a custom
// header block. A loader that began at 0 would take it for one; starting at 18, it must see no
// header, and it must count the archive's offsets from there.
TEST(Reading, ReadsFromTheDevicePosition)
{
    const QByteArray zip = savedBytes(oneEntryArchive());
    QByteArray bytes = QByteArray("JOV garbage before") + zip;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(18);
    JOVZipFile again = loadZipFileSPtr(&buffer, QString());
    EXPECT_EQ(again.customFileHeader(), QByteArray());
    EXPECT_EQ(again.count(), 1);
}

// A central record more than the end record counts: the directory is damaged.
TEST(Reading, MoreCentralRecordsThanTheEndRecordCountsIsAnError)
{
    JOVZipFile archive = createZipFileSPtr(QString());
    for (const char* n : {"1", "2", "3"})
        archive.add(QString::fromLatin1(n));
    QByteArray b = savedBytes(archive);
    const int cd = static_cast<int>(u32(b, b.size() - 22 + 16));
    // The names have one byte and the records no extra field or comment, so a central record is 46
    // + 1 = 47 bytes.
    const QByteArray oneCentral = b.mid(cd, 46 + 1);
    b.insert(cd, oneCentral);
    // With the size raised by 47, the directory's extent is right again and only the count
    // disagrees: four records against the three recorded. The directory's offset needs no change,
    // since the copy went in at its start.
    setU32(&b, b.size() - 22 + 12, u32(b, b.size() - 22 + 12) + 47); // the size counts it
    try {
        loadedFromBytes(b);
        FAIL();
    } catch (const JOVException& e) {
        EXPECT_EQ(e.kind, JOVZIP_ERROR_CENTRAL_DIRECTORY_DAMAGED) << e.message.toStdString();
    }
}

// Cut inside the central directory, an archive has lost its index: it is truncated, and only
// recovery gets its entries back.
TEST(Reading, ArchiveCutInsideTheCentralDirectoryIsTruncated)
{
    JOVZipFile archive = createZipFileSPtr(QString());
    QByteArray data("some data");
    archive.add(QStringLiteral("one")).setData(data);
    archive.add(QStringLiteral("two")).setData(data);
    const QByteArray b = savedBytes(archive);
    const int cd = static_cast<int>(u32(b, b.size() - 22 + 16));
    // Keeps the whole first central record, 46 bytes and the name "one", and ten bytes of the
    // second. The end record is gone.
    QByteArray cut = b.left(cd + 46 + 3 + 10);
    try {
        loadedFromBytes(cut);
        FAIL();
    } catch (const JOVException& e) {
        EXPECT_EQ(e.kind, JOVZIP_ERROR_ARCHIVE_TRUNCATED) << e.message.toStdString();
    }
    QBuffer buffer(&cut);
    buffer.open(QIODevice::ReadOnly);
    JOVZipFile salvaged = createZipFileSPtr(QString());
    // Both entries come back because their local records lie before the cut. Salvaging reads those
    // and needs no directory.
    EXPECT_EQ(salvaged.salvageFromStream(&buffer), 2);
    EXPECT_EQ(content(salvaged, 1), data);
}

// A handle holds a reference to its entry, so the object must outlive its removal from the
// archive. The loaded entry has the same name, hence the check shows that the old object can still
// be used, not which of the two it is.
TEST(Reading, LoadingReplacesTheEntriesButHeldHandlesStayValid)
{
    JOVZipFile archive = oneEntryArchive();
    JOVZipFileEntry held = archive.items(0);
    const QByteArray b = savedBytes(archive);
    QBuffer buffer;
    buffer.setData(b);
    buffer.open(QIODevice::ReadOnly);
    archive.loadFromStream(&buffer);
    EXPECT_EQ(archive.count(), 1);
    EXPECT_EQ(held.name(), QStringLiteral("a.txt"));
}

TEST(Reading, DescriptorOfAMethod8EntryIsConsumedAndWrittenBack)
{
    // Flag bit 3 with real sizes in the local header and a signed descriptor after the data.
    JOVZipFile archive = oneEntryArchive();
    QByteArray b = savedBytes(archive);
    b[6] = static_cast<char>(b[6] | 0x08);
    const int cd = static_cast<int>(u32(b, b.size() - 22 + 16));
    // The central flags are changed while cd is still right; the descriptor inserted below moves
    // the directory by 16 bytes.
    b[cd + 8] = static_cast<char>(b[cd + 8] | 0x08);
    // The data ends after the 30 fixed bytes, the name, the extra field and the compressed size.
    // For "a.txt" without an extra field that is 35 plus the compressed size.
    const int dataEnd = 30 + u16(b, 26) + u16(b, 28) + static_cast<int>(u32(b, 18));
    QByteArray descriptor(16, '\0');
    put32(reinterpret_cast<unsigned char*>(descriptor.data()), DataDescriptorSignature);
    // CRC-32, compressed and uncompressed size lie together at 14 to 25 in the local header, in
    // the order a descriptor needs, so one copy of 12 bytes fills it.
    memcpy(descriptor.data() + 4, b.constData() + 14, 12);
    b.insert(dataEnd, descriptor);
    setU32(&b, b.size() - 22 + 16, u32(b, b.size() - 22 + 16) + 16); // the directory moved
    JOVZipFile again = loadedFromBytes(b);
    ASSERT_EQ(again.count(), 1);
    EXPECT_EQ(content(again, 0), QByteArray("alpha alpha alpha"));
    const QByteArray resaved = savedBytes(again);
    EXPECT_EQ(resaved.mid(dataEnd, 16), descriptor);
}

TEST(Reading, PasswordCallbackSuppliesThePassword)
{
    // The callback lives on the stack, so reference counting must not destroy it: AddRef and
    // Release report a constant count and free nothing.
    struct Callback : IJOVZipGetPassWordEvent {
        QString answer;
        int calls = 0;
        KResult QueryInterface(const GUID&, void**) override { return K_E_NOINTERFACE; }
        unsigned long AddRef() override { return 1; }
        unsigned long Release() override { return 1; }
        void getPasswordEvent(IJOVZipFileEntry*, QString* password) override
        {
            ++calls;
            *password = answer;
        }
    };
    const QByteArray b = savedBytes(oneEntryArchive(QStringLiteral("right")));
    // Loaded without a password, so each extraction has to ask the callback.
    JOVZipFile again = loadedFromBytes(b);
    Callback cb;
    JOVZipGetPassWordEvent handle(&cb);
    again.setOnGetPassword(handle);
    QByteArray out;
    for (const QString& answer : {QString(), QStringLiteral("wrong")}) {
        cb.answer = answer;
        try {
            again.extractToString(QStringLiteral("a.txt"), &out);
            FAIL();
        } catch (const JOVException& e) {
            EXPECT_EQ(e.kind, JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD) << e.message.toStdString();
        }
    }
    // An answer of 81 characters raises as well. The kind of error is left open here, but the call
    // count below shows that the callback was asked for it too.
    cb.answer = QString(81, 'x');
    EXPECT_THROW(again.extractToString(QStringLiteral("a.txt"), &out), JOVException);
    cb.answer = QStringLiteral("right");
    again.extractToString(QStringLiteral("a.txt"), &out);
    EXPECT_EQ(out, QByteArray("alpha alpha alpha"));
    // Empty, wrong, too long and right make four extractions with one question each. A refused
    // answer is neither asked for again within the extraction nor remembered for the next.
    EXPECT_EQ(cb.calls, 4);
}

TEST(Reading, RecordsBehindLongRunsOfOtherBytesAreFoundByTheirOffsets)
{
    // Bytes no record lists, between the entries and the directory: the index passes over them.
    const QByteArray zip = savedBytes(oneEntryArchive());
    for (int gap : {1, 3, 4, 5, 4095, 4096, 65533, 65536, 70001}) {
        const int cd = static_cast<int>(u32(zip, zip.size() - 22 + 16));
        QByteArray b = zip;
        // 'P' is the first byte of the ZIP signatures, so a search for one finds a possible start
        // at every byte of the gap. Each round begins with a fresh copy, so the gaps do not add
        // up.
        b.insert(cd, QByteArray(gap, 'P'));
        // Only the directory moves. The entry's local header stays at its recorded offset, and the
        // end record is still found 22 bytes before the end.
        setU32(&b, b.size() - 22 + 16, quint32(cd + gap));
        JOVZipFile again = loadedFromBytes(b);
        ASSERT_EQ(again.count(), 1) << gap;
        EXPECT_EQ(content(again, 0), QByteArray("alpha alpha alpha")) << gap;
    }
}

} // namespace
