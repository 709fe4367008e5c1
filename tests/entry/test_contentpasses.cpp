// Content read twice (the CRC-32 first, for the encryption header; then the stored bytes) must
// be the same both times: a source that changes in between is refused. Content deflated whole
// is read once, whatever the cipher.
#include "testsupport.h"
#include "codec/DeflateChoice.h"
#include "entry/CJOVZipFileEntry.h"
#include <jovcommon/KBlockMemoryStream.h>
#include <jovzip/jovzip.h>
#include <QtCore/QTemporaryDir>

namespace {

// A source of a fixed size whose bytes are others once it has been read to its end: a file
// edited between the two passes over it.
class ChangingSource : public QIODevice {
public:
    ChangingSource(QByteArray first, QByteArray second) : m_first(std::move(first)), m_second(std::move(second))
    {
        // The constructor opens the device itself, so a test can hand it to setData at once.
        open(QIODevice::ReadOnly);
    }
    // Random access lets a second pass seek back to the start. It also makes QIODevice keep pos(),
    // which readData relies on; for a sequential device pos() stays 0.
    bool isSequential() const override { return false; }
    // Both contents must have this length, since readData copies from the second one by the same
    // bound.
    qint64 size() const override { return m_first.size(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // The content is picked before the flag can change below, so the read that reaches the end
        // still delivers the first content throughout.
        const QByteArray& bytes = m_readToEnd ? m_second : m_first;
        // Clamped to what is left: at position 199000 of 200000, a request for 16384 bytes gives
        // 1000.
        const qint64 n = qMin(maxSize, size() - pos());
        if (n <= 0)
            return 0;
        memcpy(data, bytes.constData() + pos(), static_cast<size_t>(n));
        // Set by the read that delivers the last byte and never cleared, so every read after a
        // seek back to the start sees the second content.
        if (pos() + n == size())
            m_readToEnd = true;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_first;
    QByteArray m_second;
    bool m_readToEnd = false;
};

// A change and a refusal are separate columns because content read once may differ on a later read
// and still be accepted.
struct PassRow {
    const char* name;
    const char* password;
    int method;
    bool changes;
    bool refused; // JOVZIP_ERROR_CONTENT_CHANGED
    // Rows that leave the size out stay below the whole-entry limit, so their deflate content is
    // not streamed.
    qint64 size = 200000;
};

// Deflate content this large streams, in two passes when protected.
constexpr qint64 Streamed = jovzip::LibdeflateWholeEntryLimit + 100000;

void PrintTo(const PassRow& row, std::ostream* os) { *os << row.name; }

class ContentPasses : public testing::TestWithParam<PassRow> {};

TEST_P(ContentPasses, ChangedSourceIsRefusedAndLeavesNoContent)
{
    const PassRow row = GetParam();
    const QString password = QString::fromLatin1(row.password);
    const QByteArray first = testsupport::makeBytes(row.size, "text", 1);
    QByteArray second = first;
    // XOR with a nonzero value always alters the byte, and CRC-32 detects any change confined to
    // one byte, so the two passes cannot agree by chance.
    if (row.changes)
        second[int(row.size / 2)] = static_cast<char>(second[int(row.size / 2)] ^ 0x20); // same size, one byte edited
    QByteArray other = testsupport::makeBytes(5000, "mixed", 2);
    QByteArray old = testsupport::makeBytes(3000, "mixed", 3);

    JOVZipFile archive = createZipFileSPtr(password);
    archive.add(QStringLiteral("other.txt")).setData(other);
    JOVZipFileEntry entry = archive.add(QStringLiteral("changing.txt"));
    // The handle is first converted to the interface and then to the implementing class, where
    // setMethod is reached. The method is set before either content goes in.
    static_cast<CJOVZipFileEntry*>(static_cast<IJOVZipFileEntry*>(entry))->setMethod(row.method);
    // Earlier content goes in first, so the zero sizes checked after a refusal show that neither
    // the old nor the new content remains.
    entry.setData(old);
    ChangingSource source(first, second);
    // The error is caught as a value, so the test can go on to save the archive after a refusal.
    const int kind = testsupport::kindOf([&] { entry.setData(&source); });

    if (row.refused) {
        EXPECT_EQ(kind, JOVZIP_ERROR_CONTENT_CHANGED);
        EXPECT_EQ(entry.compressedSize(), 0u);
        EXPECT_EQ(entry.uncompressedSize(), 0u);
        EXPECT_EQ(entry.crc32(), 0u);
        EXPECT_FALSE(entry.isEncrypted());
    } else {
        EXPECT_EQ(kind, testsupport::NothingRaised);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    archive.saveToFile(path);
    JOVZipFile loaded = loadZipFileSPtr(path, password);
    QByteArray back;
    loaded.extractToString(QStringLiteral("other.txt"), &back);
    EXPECT_EQ(back, other);
    // Emptied so that bytes of other.txt cannot pass for the result of the next extraction.
    back.clear();
    loaded.extractToString(QStringLiteral("changing.txt"), &back);
    EXPECT_EQ(back, row.refused ? QByteArray() : first); // one pass stores what it read
    const QString unzip = testsupport::findTool(QStringLiteral("unzip"));
    // Returning here ends the test as passed; the checks above have already run without the tool.
    if (unzip.isEmpty() || row.method == 15)
        return;
    QStringList arguments{QStringLiteral("-t")};
    if (!password.isEmpty())
        arguments << QStringLiteral("-P") << password;
    // The path is appended last, behind the options and the password.
    const testsupport::ToolResult r = testsupport::runTool(unzip, arguments << path);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
}

// With method 8, a refusal takes a password, a change and a streamed size together: dropping any
// one of them gives a row that is accepted. Methods 0 and 15 are refused at the default size too.
// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, ContentPasses,
                         testing::Values(PassRow{"ProtectedDeflateChanged", "pw", 8, true, true, Streamed},
                                         PassRow{"ProtectedStoredChanged", "pw", 0, true, true},
                                         PassRow{"ProtectedLzmaChanged", "pw", 15, true, true},
                                         PassRow{"ProtectedUnchanged", "pw", 8, false, false},
                                         PassRow{"ProtectedStreamedUnchanged", "pw", 8, false, false, Streamed},
                                         PassRow{"ProtectedSmallDeflateIsReadOnce", "pw", 8, true, false},
                                         PassRow{"PlainChangedIsReadOnce", "", 8, true, false},
                                         PassRow{"PlainStreamedChangedIsReadOnce", "", 8, true, false, Streamed}),
                         [](const testing::TestParamInfo<PassRow>& info) { return std::string(info.param.name); });

} // namespace
