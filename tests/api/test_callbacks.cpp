// Callbacks as functions: the password callback told which attempt it answers (so a caller can
// say "wrong password, try again"), for one entry and for whole trees on one and four threads,
// held by the archive with a reference of its own; and what() of the exception.
#include "fssupport.h"
#include <QtCore/QBuffer>
#include <QtCore/QMap>
#include <QtCore/QTemporaryDir>
#include <stdexcept>
#include <thread>

using namespace fssupport;

namespace {

struct Asked {
    QString name;
    int attempt;
    QString given; // what *password held when asked
};

// An archive of three protected entries (AES-256, AES-128 and the traditional cipher) and a
// plain one, all with the password "right", whose headers refuse "wrong" (a wrong password
// passes the traditional header's check one time in 256: such an archive is made again).
QByteArray makeProtectedArchive()
{
    JOVZipFile z = createZipFileSPtr(QStringLiteral("right"));
    z.setEncryption(zeAes256);
    addFile(z, QStringLiteral("a.txt"), QByteArray("alpha ").repeated(100));
    z.setEncryption(zeAes128);
    addFile(z, QStringLiteral("b.txt"), QByteArray("beta ").repeated(100));
    z.setEncryption(zeTraditional);
    addFile(z, QStringLiteral("c.txt"), QByteArray("gamma ").repeated(100));
    z.setPassword(QString());
    addFile(z, QStringLiteral("plain.txt"), QByteArray("plain"));
    return testsupport::savedBytes(z);
}

QByteArray protectedArchive()
{
    for (;;) {
        const QByteArray bytes = makeProtectedArchive();
        JOVZipFile wrong = testsupport::loadedFromBytes(bytes, QStringLiteral("wrong"));
        bool refused = true;
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            refused = refused && testsupport::kindOf([&] { testsupport::extractedBytes(wrong, QLatin1String(name)); }) ==
                                     JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD;
        if (refused)
            return bytes;
    }
}

// Wrong first (an empty answer and a wrong one), right on the third attempt: every entry is
// asked three times, in order, told the attempt and the last answer.
JOVZipPasswordFunction wrongTwiceThenRight(std::vector<Asked>* asked, std::thread::id* thread)
{
    return [asked, thread](const QString& name, int attempt, QString* password) {
        asked->push_back({name, attempt, *password});
        *thread = std::this_thread::get_id();
        *password = attempt == 1 ? QString() : attempt == 2 ? QStringLiteral("wrong") : QStringLiteral("right");
        return true;
    };
}

void expectAskedThrice(const std::vector<Asked>& asked, const QStringList& names)
{
    ASSERT_EQ(asked.size(), size_t(names.size() * 3));
    QMap<QString, QList<int>> attempts;
    for (const Asked& a : asked)
        attempts[a.name] << a.attempt;
    for (const QString& n : names)
        EXPECT_EQ(attempts.value(n), (QList<int>{1, 2, 3})) << n.toStdString();
    for (const Asked& a : asked)
        if (a.attempt == 3)
            EXPECT_EQ(a.given, QStringLiteral("wrong")) << "told the answer that was refused";
}

TEST(PasswordRetry, OneEntryAtATimeEveryWayItIsRead)
{
    const QByteArray bytes = protectedArchive();
    const QStringList names = {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")};
    JOVZipFile z = testsupport::loadedFromBytes(bytes);
    std::vector<Asked> asked;
    std::thread::id thread;
    z.setPasswordCallback(wrongTwiceThenRight(&asked, &thread));
    // extractToString, an entry's stream and its saveToStream.
    QByteArray content;
    z.extractToString(QStringLiteral("a.txt"), &content);
    EXPECT_EQ(content, QByteArray("alpha ").repeated(100));
    std::unique_ptr<JOVZipEntryReader> reader(z.items(1).openReadStream());
    EXPECT_EQ(reader->readAll(), QByteArray("beta ").repeated(100));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    z.items(2).saveToStream(&out);
    EXPECT_EQ(out.data(), QByteArray("gamma ").repeated(100)) << "the device got nothing of the refused tries";
    expectAskedThrice(asked, names);
    EXPECT_EQ(thread, std::this_thread::get_id());

    // Giving up fails the entry as a wrong password does, and nothing more is asked.
    asked.clear();
    z.setPasswordCallback([&](const QString& name, int attempt, QString*) {
        asked.push_back({name, attempt, QString()});
        return false;
    });
    EXPECT_EQ(testsupport::kindOf([&] { testsupport::extractedBytes(z, QStringLiteral("a.txt")); }),
              JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD);
    EXPECT_EQ(asked.size(), 1u);

    // Removed, the archive password counts again, and the old callback is asked once, never again.
    z.setPasswordCallback(JOVZipPasswordFunction());
    testsupport::AnsweringCallback old;
    old.answer = QStringLiteral("wrong");
    z->setOnGetPassword(&old);
    EXPECT_EQ(testsupport::kindOf([&] { testsupport::extractedBytes(z, QStringLiteral("a.txt")); }),
              JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD);
    EXPECT_EQ(old.calls, 1);
    z->setOnGetPassword(nullptr);
}

class PasswordRetryTrees : public testing::TestWithParam<int> {};

TEST_P(PasswordRetryTrees, ExtractFilesAndTestEntriesAskAgainOnTheCallersThread)
{
    const testsupport::EntryThreads threads(GetParam());
    const QStringList names = {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")};
    QTemporaryDir work;
    JOVZipFile z = testsupport::loadedFromBytes(protectedArchive());
    std::vector<Asked> asked;
    std::thread::id thread;
    z.setPasswordCallback(wrongTwiceThenRight(&asked, &thread));
    z.extractFiles(work.path(), QString());
    EXPECT_EQ(testsupport::readFile(work.filePath(QStringLiteral("c.txt"))), QByteArray("gamma ").repeated(100));
    EXPECT_EQ(testsupport::readFile(work.filePath(QStringLiteral("a.txt"))), QByteArray("alpha ").repeated(100));
    expectAskedThrice(asked, names);
    EXPECT_EQ(thread, std::this_thread::get_id());

    asked.clear();
    QList<JOVException> failures;
    EXPECT_EQ(z.testEntries(&failures), 4);
    EXPECT_TRUE(failures.isEmpty());
    expectAskedThrice(asked, names);

    // extractFilesContinuing: an entry given up on fails by name, the others are written.
    asked.clear();
    z.setPasswordCallback([&](const QString& name, int attempt, QString* password) {
        asked.push_back({name, attempt, *password});
        if (name == QLatin1String("b.txt"))
            return false;
        *password = attempt == 1 ? QStringLiteral("wrong") : QStringLiteral("right");
        return true;
    });
    const QString again = work.filePath(QStringLiteral("again"));
    EXPECT_EQ(z.extractFilesContinuing(again, QString(), &failures), 3);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.at(0).kind, JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD);
    EXPECT_TRUE(failures.at(0).message.contains(QStringLiteral("b.txt")));
    EXPECT_FALSE(QFileInfo::exists(again + QStringLiteral("/b.txt")));
    EXPECT_EQ(asked.size(), 5u); // a twice, b once, c twice
}

INSTANTIATE_TEST_SUITE_P(Threads, PasswordRetryTrees, testing::Values(1, 4));

// The archive holds its own reference on a callback object: the caller may let go of it.
struct CountedProgress : KInterfaceObject, IJOVZipProgressEvent {
    int* calls;
    bool* destroyed;
    CountedProgress(int* c, bool* d) : calls(c), destroyed(d) {}
    ~CountedProgress() override { *destroyed = true; }
    K_IMPLEMENT_IUNKNOWN
    bool progressEvent(qint64, qint64, int, int, const QString&) override
    {
        ++*calls;
        return true;
    }
};

TEST(CallbackObjects, TheArchiveHoldsAReference)
{
    int calls = 0;
    bool destroyed = false;
    JOVZipFile z = createZipFileSPtr(QString());
    {
        KComPtr<IJOVZipProgressEvent> event(new CountedProgress(&calls, &destroyed));
        z.setOnProgress(event);
    }
    EXPECT_FALSE(destroyed);
    addFile(z, QStringLiteral("x.txt"), QByteArray("x"));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    z.saveToStream(&out);
    EXPECT_GE(calls, 1);
    z.setOnProgress(nullptr);
    EXPECT_TRUE(destroyed);
}

// what() is the message in UTF-8, for handlers of std::exception; it follows a changed message
// and survives copies.
TEST(ExceptionWhat, IsTheMessageInUtf8)
{
    try {
        JOVZipFile z = createZipFileSPtr(QString());
        z.setPassword(QString(81, QChar(0x00E4)));
        FAIL() << "nothing raised";
    } catch (const std::exception& e) {
        const JOVException* j = dynamic_cast<const JOVException*>(&e);
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(QString::fromUtf8(e.what()), j->message);
        EXPECT_NE(std::string(e.what()), "std::exception");
    }
    JOVException e(JOVZIP_ERROR_DATA_DAMAGED, QStringLiteral("Eintrag „ä.txt“ beschädigt"));
    EXPECT_STREQ(e.what(), "Eintrag \xE2\x80\x9E\xC3\xA4.txt\xE2\x80\x9C besch\xC3\xA4" "digt");
    const JOVException copy = e;
    e.message = QStringLiteral("changed");
    EXPECT_STREQ(e.what(), "changed");
    EXPECT_STREQ(copy.what(), "Eintrag \xE2\x80\x9E\xC3\xA4.txt\xE2\x80\x9C besch\xC3\xA4" "digt");
    EXPECT_STREQ(JOVException().what(), "");
}

} // namespace
