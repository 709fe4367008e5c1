/*
 * Checks conversion between file names and zip entry names, and the recognition of zip data and of
 * encryption from leading bytes. The name tests compare plain strings. The detection tests build
 * streams from three fixture archives, some behind a custom header or filler bytes, and compare
 * both the answer and the position at which the device is left. Detection starts at the current
 * position and moves the device, so a test has to seek before it asks a second question of the
 * same device.
 */
#include <jovzip/jovzipfunctions.h>
#include "testsupport.h"
#include <QtCore/QBuffer>
#include <QtCore/QtEndian>

namespace {

TEST(ZipNames, FileNameToZipName)
{
    struct Row {
        const char* input;
        const char* expected;
    };
    // After a double separator the first two components are dropped as server and share, but the
    // last component is kept: \\server\share\dir\a.txt gives dir/a.txt, while \\server\share gives
    // share.
    const Row rows[] = {
        {"dir\\sub\\a.txt", "dir/sub/a.txt"},
        {"a.txt", "a.txt"},
        {"dir/sub/a.txt", "dir/sub/a.txt"},
        {"C:\\dir\\a.txt", "dir/a.txt"},
        {"c:/dir/a.txt", "dir/a.txt"},
        {"\\\\server\\share\\dir\\a.txt", "dir/a.txt"},
        {"//server/share/a.txt", "a.txt"},
        {"\\\\server", "server"},
        {"\\\\server\\share", "share"},
        {"dir\\\\sub\\a.txt", "a.txt"}, // a doubled separator anywhere counts as a network prefix
        {"", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(fileNameToZipName(QString::fromUtf8(r.input)), QString::fromUtf8(r.expected)) << r.input;
}

TEST(ZipNames, ZipNameToFileNameIsNative)
{
#ifdef Q_OS_WIN
    EXPECT_EQ(zipNameToFileName("dir/sub/a.txt"), QStringLiteral("dir\\sub\\a.txt"));
#else
    EXPECT_EQ(zipNameToFileName("dir/sub/a.txt"), QStringLiteral("dir/sub/a.txt"));
    // Outside Windows a backslash is an ordinary character in a file name, so it must survive.
    EXPECT_EQ(zipNameToFileName("odd\\name.txt"), QStringLiteral("odd\\name.txt"));
#endif
    EXPECT_EQ(zipNameToFileName("a.txt"), QStringLiteral("a.txt"));
}

QByteArray fixture(const char* name) { return testsupport::readFile(testsupport::dataPath(name)); }

QByteArray le32(quint32 v)
{
    QByteArray out(4, Qt::Uninitialized);
    qToLittleEndian(v, out.data());
    return out;
}

// Layout is a 4-byte tag, a 4-byte little-endian length, then the payload. A nonzero lengthDelta
// falsifies only the length field, so the 19-byte payload with -1 claims 18 and the archive is
// looked for one byte early.
QByteArray customHeader(const QByteArray& payload, qint64 lengthDelta)
{
    return QByteArray("JOV ") + le32(static_cast<quint32>(payload.size() + lengthDelta)) + payload;
}

QByteArray stub(int size)
{
    // Contains neither P nor K, so filler can't be mistaken for the start of a signature.
    QByteArray s(size, '\0');
    for (int i = 0; i < size; i += 3)
        s[i] = 'S'; // NULs and other bytes mixed
    return s;
}

struct DetectRow {
    const char* name;
    QByteArray bytes;
    bool isZip;
    qint64 posAfter; // where isZipStream leaves the device; -1: not checked
    // Reflects the first entry only; an archive whose later entries are encrypted expects false.
    bool encrypted;
};

TEST(ZipDetection, Streams)
{
    const QByteArray plain = fixture("detect_plain.zip");
    const QByteArray encFirst = fixture("detect_encrypted_first.zip");
    const QByteArray encLater = fixture("detect_encrypted_later.zip");
    ASSERT_FALSE(plain.isEmpty());
    const QByteArray payload("custom header bytes");

    // The two large stubs pin the search limit: a signature at offset 64 is found, leaving the
    // device at 68, and one at offset 65 is not.
    const DetectRow rows[] = {
        {"zip archive", plain, true, 4, false},
        {"first entry encrypted", encFirst, true, 4, true},
        {"only a later entry encrypted", encLater, true, 4, false},
        {"custom header block", customHeader(payload, 0) + plain, true, 8 + payload.size() + 4, false},
        {"custom header, encrypted", customHeader(payload, 0) + encFirst, true, 8 + payload.size() + 4, true},
        {"custom header length one short", customHeader(payload, -1) + plain, false, -1, false},
        {"custom header length past the end", customHeader(payload, 1000) + plain, false, -1, false},
        {"10-byte stub", stub(10) + plain, true, 14, false},
        {"10-byte stub, encrypted", stub(10) + encFirst, true, 14, true},
        {"64-byte stub", stub(64) + plain, true, 68, false},
        {"65-byte stub", stub(65) + plain, false, -1, false},
        {"empty", QByteArray(), false, -1, false},
        {"3 bytes", QByteArray("PK\x03", 3), false, -1, false},
        {"signature only", QByteArray("PK\x03\x04", 4), true, 4, false},
        {"text", QByteArray("just some text that is not an archive at all, long enough to fill the window"), false,
         -1, false},
    };
    for (const DetectRow& r : rows) {
        SCOPED_TRACE(r.name);
        QByteArray bytes = r.bytes;
        QBuffer device(&bytes);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        EXPECT_EQ(isZipStream(&device), r.isZip);
        if (r.posAfter >= 0)
            EXPECT_EQ(device.pos(), r.posAfter);
        // isZipStream has moved past the signature, so the second question needs a rewind.
        device.seek(0);
        EXPECT_EQ(isEncryptedZipStream(&device), r.encrypted);
        // The size check leaves out the row holding just a signature, where 4 bytes are fewer than
        // the 8 needed.
        if (r.isZip && bytes.size() >= r.posAfter + 4)
            EXPECT_EQ(device.pos(), r.posAfter + 4); // after version and flags
    }
}

TEST(ZipDetection, StreamFromCurrentPosition)
{
    // 200 filler bytes exceed the 64-byte search limit, so success proves that the search starts
    // at the current position. The resulting 204 counts from the start of the device.
    QByteArray bytes = QByteArray(200, 'x') + fixture("detect_plain.zip");
    QBuffer device(&bytes);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    ASSERT_TRUE(device.seek(200));
    EXPECT_TRUE(isZipStream(&device));
    EXPECT_EQ(device.pos(), 204);
    EXPECT_FALSE(isZipStream(nullptr));
    EXPECT_FALSE(isEncryptedZipStream(nullptr));
}

TEST(ZipDetection, Files)
{
    struct Row {
        const char* name;
        QString path;
        bool isZip;
        bool encrypted;
    };
    // A path that is missing or names a directory must give false, not an exception.
    const Row rows[] = {
        {"plain", testsupport::dataPath("detect_plain.zip"), true, false},
        {"first entry encrypted", testsupport::dataPath("detect_encrypted_first.zip"), true, true},
        {"later entry encrypted", testsupport::dataPath("detect_encrypted_later.zip"), true, false},
        {"not an archive", testsupport::dataPath("make_fixtures.sh"), false, false},
        {"missing", testsupport::dataPath("no-such-archive.zip"), false, false},
        {"a directory", testsupport::dataPath(""), false, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(isZipFile(r.path), r.isZip) << r.name;
        EXPECT_EQ(isEncryptedZipFile(r.path), r.encrypted) << r.name;
    }
}

} // namespace
