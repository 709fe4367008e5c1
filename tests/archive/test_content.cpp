// Adding one entry with content and taking one entry's content out by name: references,
// silent no-match cases, and extractToBuffer's byte count.
#include "testsupport.h"
#include <jovcommon/jovcommon.h>
#include <jovzip/jovzip.h>
#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <cmath>
#include <functional>
#include <vector>

using testsupport::messageOf;
using testsupport::refs;

namespace {

} // namespace

TEST(AddContent, BufferIsReadInPlaceAndComesBack)
{
    JOVZipFile z = createZipFileSPtr(QString());
    QByteArray original = testsupport::makeBytes(200000, "mixed");
    const QByteArray copy(original.constData(), original.size()); // a deep copy to compare with
    JOVZipFileEntry e = z.addFromBuffer(QStringLiteral("buf.bin"), original.data(), original.size());
    EXPECT_EQ(refs(e), 2u); // the list's and the caller's
    EXPECT_EQ(original, copy);
    EXPECT_EQ(e.uncompressedSize(), static_cast<unsigned long>(copy.size()));
    // The old text makes the next check meaningful: an extraction that finds no entry must empty
    // the string, not leave it as it was.
    QByteArray out("stale");
    z.extractToString(QStringLiteral("BUF.BIN"), &out); // not found: the part after the dot is case-blind only
    EXPECT_TRUE(out.isEmpty());
    // Only the extension differs in case here, so the entry is found; above, the differing stem
    // made the lookup fail.
    z.extractToString(QStringLiteral("buf.BIN"), &out);
    EXPECT_EQ(out, copy);
}

TEST(AddContent, EmptyBufferGivesAnEntryWithoutContent)
{
    JOVZipFile z = createZipFileSPtr(QString());
    // A null pointer is accepted together with size 0, and the entry still counts in the list.
    JOVZipFileEntry e = z.addFromBuffer(QStringLiteral("empty"), nullptr, 0);
    EXPECT_EQ(z.count(), 1);
    EXPECT_EQ(e.uncompressedSize(), 0u);
    QByteArray out("x");
    z.extractToString(QStringLiteral("empty"), &out);
    EXPECT_TRUE(out.isEmpty());
}

TEST(AddContent, FromFileCarriesItsTimeAndOnlyTheListsReference)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.txt"));
    testsupport::writeFile(path, "file content");
    JOVZipFile z = createZipFileSPtr(QString());

    // A missing source file gives a null handle and adds no entry, which is also why g.txt is at
    // index 1 further down.
    EXPECT_TRUE(z.addFromFile(QStringLiteral("missing"), dir.filePath(QStringLiteral("nope"))).isNull());
    EXPECT_EQ(z.count(), 0);

    // The arrow calls the interface itself and yields a bare pointer. The list's reference alone
    // keeps the entry alive, so raw must not be released here or used after z is gone.
    IJOVZipFileEntry* raw = z->addFromFile(QStringLiteral("f.txt"), path);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(refs(raw), 1u); // no reference was added for the caller
    {
        JOVZipFileEntry handle = z.addFromFile(QStringLiteral("g.txt"), path);
        EXPECT_EQ(refs(handle), 2u);
    }
    JOVZipFileEntry g = z.items(1);
    EXPECT_EQ(refs(g), 2u); // after the handle went away: the list's and ours

    const QDateTime modified = QFileInfo(path).lastModified();
    const QDateTime recorded = doubleToDateTime(raw->dateTime());
    // The DOS time fields of a zip header count in steps of two seconds, so the recorded time may
    // lie that far from the file's.
    EXPECT_LE(std::llabs(recorded.secsTo(modified)), 2) << recorded.toString().toStdString();

    QBuffer stream;
    // The data has to be set before the buffer is opened, because QBuffer refuses setData while it
    // is open.
    stream.setData("stream");
    stream.open(QIODevice::ReadOnly);
    JOVZipFileEntry s = z.addFromStream(QStringLiteral("s"), &stream);
    EXPECT_EQ(refs(s), 2u);
    JOVZipFileEntry b = z.addFromBuffer(QStringLiteral("b"), const_cast<char*>("xy"), 2);
    EXPECT_EQ(s.dateTime(), b.dateTime()); // both made with date-time 0.0
    EXPECT_NE(s.dateTime(), raw->dateTime());
}

TEST(ExtractContent, NoMatchIsSilent)
{
    JOVZipFile z = createZipFileSPtr(QString());
    z.addFromBuffer(QStringLiteral("a.txt"), const_cast<char*>("abc"), 3);
    QBuffer device;
    device.open(QIODevice::ReadWrite);
    z.extractToStream(QStringLiteral("b.txt"), &device);
    EXPECT_EQ(device.size(), 0);
    int buffer[4] = {1, 2, 3, 4};
    // The count is in bytes: 16 covers all four ints at 4 bytes each. Without a match the buffer
    // is not even cleared, unlike the tail behind a short content that was found.
    z.extractToBuffer(QStringLiteral("b.txt"), buffer, 16);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[3], 4);
    z.extractToStream(QStringLiteral("a.txt"), &device);
    EXPECT_EQ(device.data(), QByteArray("abc"));
}

// count is a number of bytes: nothing past count bytes may be touched, whatever the content size.
struct BufferCase {
    const char* name;
    int contentSize;
    int count;
};

// GoogleTest finds this overload through the parameter's namespace; without it, a failing case
// would be printed as raw bytes.
void PrintTo(const BufferCase& c, std::ostream* os) { *os << c.name; }

class ExtractToBuffer : public ::testing::TestWithParam<BufferCase> {};

TEST_P(ExtractToBuffer, WritesAtMostCountBytes)
{
    const BufferCase& c = GetParam();
    const QByteArray content = testsupport::makeBytes(c.contentSize, "random", 7);
    JOVZipFile z = createZipFileSPtr(QString());
    z.addFromBuffer(QStringLiteral("e"), const_cast<char*>(content.constData()), content.size());

    constexpr int Guard = 64;
    // 0xAA differs from the 0 used for clearing, so both a byte left uncleared before count and a
    // byte changed after it show up. With CountLarger, 464 bytes are made: 0 to 99 take the
    // content, 100 to 399 become 0, and 400 to 463 stay 0xAA.
    std::vector<unsigned char> memory(static_cast<size_t>(c.count + Guard), 0xAA);
    // The target is typed as int, yet a count of 37 is no multiple of 4: rounding up to whole ints
    // would touch the guard.
    z.extractToBuffer(QStringLiteral("e"), reinterpret_cast<int*>(memory.data()), c.count);

    // For CountZero and EmptyContent n is 0, so the comparison is of two empty arrays and the
    // loops below do the real checking.
    const int n = std::min(c.count, c.contentSize);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(memory.data()), n), content.left(n));
    for (int i = n; i < c.count; ++i)
        ASSERT_EQ(memory[static_cast<size_t>(i)], 0) << "byte " << i << " not cleared";
    for (int i = c.count; i < c.count + Guard; ++i)
        ASSERT_EQ(memory[static_cast<size_t>(i)], 0xAA) << "byte " << i << " past count was touched";
}

INSTANTIATE_TEST_SUITE_P(Counts, ExtractToBuffer,
                         ::testing::Values(BufferCase{"CountLarger", 100, 400}, BufferCase{"CountSmaller", 100000, 37},
                                           BufferCase{"CountEqual", 256, 256}, BufferCase{"CountZero", 50, 0},
                                           BufferCase{"EmptyContent", 0, 16}),
                         [](const ::testing::TestParamInfo<BufferCase>& info) { return info.param.name; });

TEST(ExtractContent, FailedExtractionLeavesTheTargetsUntouched)
{
    // An encrypted entry loaded with the wrong password: nothing reaches the caller's buffer,
    // and the string comes back empty.
    QBuffer saved;
    saved.open(QIODevice::ReadWrite);
    {
        JOVZipFile z = createZipFileSPtr(QStringLiteral("right"));
        z.addFromBuffer(QStringLiteral("secret.txt"), const_cast<char*>("top secret content"), 18);
        z.saveToStream(&saved);
    }
    // Saving left the position behind the written archive, so it goes back to the start before
    // loading.
    saved.seek(0);
    // The wrong password does not stop the load; the error comes when the entry is extracted.
    JOVZipFile z = loadZipFileSPtr(&saved, QStringLiteral("wrong"));
    // Eight ints have room for all 18 content bytes, so a failure here cannot be blamed on a short
    // buffer.
    int buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), 0x55555555);
    // (the wrong password or, one time in 256, the content check that catches it)
    EXPECT_NE(messageOf([&] { z.extractToBuffer(QStringLiteral("secret.txt"), buffer, sizeof buffer); }),
              QStringLiteral("<nothing raised>"));
    for (int v : buffer)
        EXPECT_EQ(v, 0x55555555);
    QByteArray out("stale");
    EXPECT_NE(messageOf([&] { z.extractToString(QStringLiteral("secret.txt"), &out); }), QStringLiteral("<nothing raised>"));
    EXPECT_TRUE(out.isEmpty());

    // The new password applies to the entries already loaded, and the failed attempts have not
    // spoiled them, so no second load is needed.
    z.setPassword(QStringLiteral("right"));
    z.extractToString(QStringLiteral("secret.txt"), &out);
    EXPECT_EQ(out, QByteArray("top secret content"));
}
