// Uses JOVZip the way an application does: one umbrella header, the public API only.
#include <jovzip/jovzip.h>
#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <cstdio>

namespace {

int failures = 0;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::printf("FAIL: %s\n", what);
        ++failures;
    }
}

// Writes an archive into memory, loads it back and reads the entry again.
void roundTrip()
{
    const QByteArray content = QByteArrayLiteral("Hello from outside the tree.\n").repeated(40);
    QBuffer archive;
    archive.open(QIODevice::ReadWrite);
    {
        JOVZipFile zip = createZipFileSPtr(QString());
        JOVZipFileEntry entry = zip.add(QStringLiteral("hello.txt"));
        QByteArray data = content;
        entry.setData(data);
        zip.saveToStream(&archive);
        check(zip.count() == 1, "one entry before saving");
    }
    check(archive.data().startsWith("PK\x03\x04"), "archive starts with a local header");

    archive.seek(0);
    JOVZipFile loaded = loadZipFileSPtr(&archive, QString());
    check(loaded.count() == 1, "one entry after loading");
    check(loaded.indexOf(QStringLiteral("hello.txt")) == 0, "entry found by name");
    QByteArray back;
    loaded.extractToString(QStringLiteral("hello.txt"), &back);
    check(back == content, "content survives the round trip");
}

// Progress and the entry's facts as Qt types, as the README shows them.
void progressAndFacts()
{
    JOVZipFile zip = createZipFileSPtr(QString());
    const QDateTime when(QDate(2024, 7, 15), QTime(12, 0), Qt::UTC);
    zip.setNewEntryTime(when);
    QByteArray data = QByteArrayLiteral("facts").repeated(1000);
    zip.addFromBuffer(QStringLiteral("facts.txt"), data.data(), data.size());
    int calls = 0;
    bool whole = false;
    zip.setProgressCallback([&](const JOVZipProgress& p) {
        ++calls;
        whole = p.fraction() == 1.0;
        return true;
    });
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    zip.saveToStream(&out);
    check(calls >= 1 && whole, "the last progress call has everything done");
    JOVZipFileEntry entry = zip.items(0);
    check(entry.lastModified() == when, "the new-entry time comes back as a QDateTime");
    check(!entry.isDirectory() && !entry.isSymLink() && entry.encryption() == zeeNone, "an entry's facts");
    try {
        zip.setPassword(QString(100, QLatin1Char('x')));
        check(false, "a long password raises");
    } catch (const std::exception& e) {
        check(QString::fromUtf8(e.what()).contains(QStringLiteral("80")), "what() carries the message");
    }
}

} // namespace

int main()
{
    QByteArray check9 = QByteArrayLiteral("123456789");
    check(zipCRC32(check9) == 0xCBF43926UL, "zipCRC32 of the standard check string");

    JOVZipFile empty = createZipFileSPtr(QString());
    check(empty.count() == 0, "a new archive is empty");

    try {
        roundTrip();
        progressAndFacts();
    } catch (const JOVException& e) {
        // Caught across the library boundary: the exception class is exported.
        std::printf("FAIL: JOVException %d: %s\n", e.code, qPrintable(e.message));
        ++failures;
    }

    // A failure inside the library reaches the application as a JOVException.
    try {
        loadZipFileSPtr(QStringLiteral("/nonexistent/archive.zip"), QString());
        check(false, "loading a missing file raises");
    } catch (const JOVException& e) {
        check(e.message.endsWith(QStringLiteral("/nonexistent/archive.zip")), "the message names the file");
    }

    // Built, linked and run on the Qt the package says it is for (JOVZip: 5, JOVZip-Qt6: 6).
#ifdef JOVZIP_EXPECTED_QT
    check(QT_VERSION_MAJOR == JOVZIP_EXPECTED_QT, "compiled against the package's Qt");
#endif
    check(QByteArray(qVersion()).split('.').value(0).toInt() == QT_VERSION_MAJOR, "runs on the Qt it was built for");

    if (failures != 0)
        return 1;
    std::printf("OK (Qt %s)\n", qVersion());
    return 0;
}
