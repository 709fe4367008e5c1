/*
 * Pins down how the library reports errors: the exact message texts, the fields an exception
 * carries, the filling and translation of placeholders, and the system's reason after a real
 * failure. Most checks provoke one throw inside a lambda, turn it into a value with the helper
 * caught, and compare message, code, kind and reason afterwards. The first tests look at texts and
 * raise functions alone, the catalogue test then walks the whole range of kinds, and the last ones
 * make the operating system refuse an open or a write. Those last tests change state of the whole
 * process (file-size limit, signal handling, TMPDIR, staging budget) and put it back before they
 * judge the result.
 */
#include "foundation/zipraise.h"
#include "testsupport.h"
#include <jovzip/jovzip.h>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTranslator>
#include <cerrno>
#include <csignal>
#include <sys/resource.h>

namespace {

// Returns the exception by value, so a test can inspect it after the handler has ended. When
// nothing is thrown, ADD_FAILURE marks the test failed without leaving the function, which FAIL
// could not do here because a value must be returned. The stand-by result has code 12345, so
// checks for -1 fail on it too. An exception of another type is not caught and goes on to the
// caller.
template <typename F>
JOVException caught(F raise)
{
    try {
        raise();
    } catch (const JOVException& e) {
        return e;
    }
    ADD_FAILURE() << "no JOVException raised";
    return JOVException(QStringLiteral("<nothing raised>"), 12345);
}

TEST(MessageTable, ExactTexts)
{
    const char* const expected[] = {
        "Can`t handle the compressed file",
        "Compressed data errors",
        "File %s CRC32 check error",
        "File password is incorrect",
        "The directory %s does not exist",
        "Access index out of bounds",
        "Unknown compression method %d",
        "Algorithm can only be the ZLIB, and can not beencrypted, and is mainly used for the compression of largefiles, and save memory",
        "Decompress algorithm only is the ZLIB and can notbe encrypted, and is mainly used for the compression of large files, and save memory",
        "Extracting data to a file error",
        "Compressed file formats are illegal.We can not read file header information",
        "Incorrect extraction password",
        "Compression password longer than 80 characters",
    };
    // Ties the list to the table's size at compile time: a message added to the table without its
    // text here stops the build, so the loop below cannot read past the array.
    static_assert(sizeof(expected) / sizeof(expected[0]) == JOVZIP_MSG_COUNT, "13 texts");
    for (int i = 0; i < JOVZIP_MSG_COUNT; ++i) {
        ASSERT_NE(zipMessageText(i), nullptr) << i;
        EXPECT_STREQ(zipMessageText(i), expected[i]) << "index " << i;
        EXPECT_STREQ(zipErrorText(i), expected[i]) << "the catalogue keeps the table's numbers, index " << i;
    }
    // Both neighbours of the valid range, -1 and the count itself, must give a null pointer and
    // not a text.
    EXPECT_EQ(zipMessageText(-1), nullptr);
    EXPECT_EQ(zipMessageText(JOVZIP_MSG_COUNT), nullptr);
    // Fixes one named constant to its position, the last of the thirteen texts. The loop above
    // works with bare numbers and would not notice a constant that had moved.
    EXPECT_STREQ(zipMessageText(JOVZIP_MSG_PASSWORD_TOO_LONG), expected[12]);
}

// zipFileError takes only a message, so the other fields must keep their neutral values: code -1,
// the unspecified kind and an empty reason. An empty message is legal and stays empty.
TEST(Exception, ZipFileErrorCarriesTextUnchanged)
{
    const JOVException empty = caught([] { zipFileError(QString()); });
    EXPECT_TRUE(empty.message.isEmpty());
    EXPECT_EQ(empty.code, -1);
    EXPECT_EQ(empty.kind, JOVZIP_ERROR_UNSPECIFIED);
    EXPECT_TRUE(empty.reason.isEmpty());
    // No translation and no placeholder filling.
    EXPECT_EQ(caught([] { zipFileError(QStringLiteral("File %s CRC32 check error")); }).message,
              QStringLiteral("File %s CRC32 check error"));
}

TEST(Exception, CaughtAsStdExceptionKeepsTypeAndCopies)
{
    try {
        throw JOVException(JOVZIP_ERROR_OPEN_FAILED, QStringLiteral("boom"), QStringLiteral("why"), 7);
    } catch (const std::exception& e) {
        const auto* jov = dynamic_cast<const JOVException*>(&e);
        // Has to be fatal, because the next line dereferences the pointer.
        ASSERT_NE(jov, nullptr);
        JOVException copy(*jov);
        EXPECT_EQ(copy.message, QStringLiteral("boom"));
        EXPECT_EQ(copy.code, 7);
        EXPECT_EQ(copy.kind, JOVZIP_ERROR_OPEN_FAILED);
        EXPECT_EQ(copy.reason, QStringLiteral("why"));
        // The target starts with the defaults, checked first, so the four comparisons after the
        // assignment show that the fields were really overwritten.
        JOVException assigned;
        EXPECT_EQ(assigned.code, -1);
        EXPECT_EQ(assigned.kind, JOVZIP_ERROR_UNSPECIFIED);
        assigned = copy;
        EXPECT_EQ(assigned.message, QStringLiteral("boom"));
        EXPECT_EQ(assigned.code, 7);
        EXPECT_EQ(assigned.kind, JOVZIP_ERROR_OPEN_FAILED);
        EXPECT_EQ(assigned.reason, QStringLiteral("why"));
    }
}

TEST(Raise, TableMessagesWithPlaceholders)
{
    // Holds an exception that was already raised. The calls run while the table is being built,
    // and the loop afterwards only compares.
    struct Row {
        const char* name;
        JOVException raised;
        QString expected;
    };
    // A surplus argument is dropped, as the illegal-format row shows, and a reason without a place
    // in the text stays out of the message. The last row proves that filling happens in one pass:
    // with the arguments "%2" and "/t", replacing %1 first and %2 afterwards would also hit the
    // inserted "%2" and name the entry "/t".
    const Row rows[] = {
        {"plain", caught([] { jovzip::raiseError(JOVZIP_ERROR_INDEX_OUT_OF_BOUNDS); }), "Access index out of bounds"},
        {"directory", caught([] { jovzip::raiseError(JOVZIP_ERROR_DIRECTORY_MISSING, {"/no/such dir"}); }),
         "The directory /no/such dir does not exist"},
        {"crc", caught([] { jovzip::raiseError(JOVZIP_ERROR_CRC32_CHECK, {"dir/a.txt"}); }),
         "File dir/a.txt CRC32 check error"},
        {"method", caught([] { jovzip::raiseError(JOVZIP_ERROR_UNKNOWN_METHOD, {"99"}); }),
         "Unknown compression method 99"},
        {"argument without placeholder", caught([] { jovzip::raiseError(JOVZIP_ERROR_ILLEGAL_FORMAT, {"x"}); }),
         "Compressed file formats are illegal.We can not read file header information"},
        {"temporary file, reason aside",
         caught([] { jovzip::raiseWithReason(JOVZIP_ERROR_TEMP_FILE_FAILED, "No space left on device", {"a_encry"}); }),
         "Internal Error: create file:a_encryfailed!"},
        {"numbered, filled in one pass", caught([] { jovzip::raiseError(JOVZIP_ERROR_PATH_OUTSIDE_TARGET, {"%2", "/t"}); }),
         "The entry %2 would be written outside the target directory /t"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.raised.message, r.expected) << r.name;
        // Errors raised by kind alone keep code -1; the open failure in the next test is the
        // contrast, with a code taken from the file.
        EXPECT_EQ(r.raised.code, -1) << r.name;
    }
}

TEST(Raise, OpenFailureCarriesFileErrorAndName)
{
    const QString name = QStringLiteral("/nonexistent-dir/missing.zip");
    QFile file(name);
    // The failed open comes first because it puts the error and its text into the QFile, and
    // raiseOpenFailure is then handed that same object.
    ASSERT_FALSE(file.open(QIODevice::ReadOnly));
    const JOVException e = caught([&] { jovzip::raiseOpenFailure(file, name); });
    // The message is the system's text, CR LF, then the file name, while reason holds the system's
    // text alone.
    EXPECT_EQ(e.message, file.errorString() + QStringLiteral("\r\n") + name);
    EXPECT_EQ(e.code, static_cast<int>(QFileDevice::OpenError));
    EXPECT_NE(e.code, -1);
    EXPECT_EQ(e.kind, JOVZIP_ERROR_OPEN_FAILED);
    EXPECT_EQ(e.reason, file.errorString());
}

// Stands in for a loaded translation and knows just two source texts in the context "JOVZip". For
// others it returns a null QString, which Qt takes as "not translated" and answers with the source
// text.
class FrenchTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        // Wrapping the pointer in a QByteArray compares the characters; comparing two const char
        // pointers would compare addresses.
        if (QByteArray(context) != "JOVZip")
            return QString();
        if (QByteArray(sourceText) == "The directory %s does not exist")
            return QStringLiteral("Le dossier %s n'existe pas");
        // The translation names %2 before %1 on purpose, so the test can tell filling by number
        // from filling by position.
        if (QByteArray(sourceText) == "The entry %1 would be written outside the target directory %2")
            return QStringLiteral("Hors du dossier %2 : %1");
        return QString();
    }
    // The base class reports itself empty as long as no translation data is loaded, and
    // installTranslator returns false for an empty translator. Without this override the
    // ASSERT_TRUE in the test below would fail.
    bool isEmpty() const override { return false; }
};

// The placeholders are filled after translation, so a translated text keeps the arguments.
TEST(Raise, TranslatesBeforeFillingPlaceholders)
{
    int argc = 1;
    char name[] = "foundation_errors";
    char* argv[] = {name, nullptr};
    // Installing a translator needs an application object. It keeps references to argc and argv,
    // so both are locals that outlive it.
    QCoreApplication app(argc, argv);
    FrenchTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    EXPECT_EQ(caught([] { jovzip::raiseError(JOVZIP_ERROR_DIRECTORY_MISSING, {"/x"}); }).message,
              QStringLiteral("Le dossier /x n'existe pas"));
    // Argument 1 is "../e" and argument 2 is "/t". The French text puts %2 first, so the result
    // must read "/t : ../e".
    EXPECT_EQ(caught([] { jovzip::raiseError(JOVZIP_ERROR_PATH_OUTSIDE_TARGET, {"../e", "/t"}); }).message,
              QStringLiteral("Hors du dossier /t : ../e"));
    // The translator has no entry for this text, so the English source has to come through
    // unchanged.
    EXPECT_EQ(caught([] { jovzip::raiseError(JOVZIP_ERROR_INDEX_OUT_OF_BOUNDS); }).message,
              QStringLiteral("Access index out of bounds"));
    QCoreApplication::removeTranslator(&translator);
}

// --- the catalogue as one table ---------------------------------------------------------------

// The highest %N of a text (0 for none).
int numberedPlaceholders(const QString& text)
{
    int highest = 0;
    // Takes the maximum and not the number of matches: "%2 : %1" gives 2, and so would "%2" alone.
    // "%s" and "%d" give 0 because a digit must follow the percent sign.
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("%(\\d+)")).globalMatch(text);
    while (it.hasNext())
        highest = qMax(highest, it.next().captured(1).toInt());
    return highest;
}

// Every kind: a text, and a message with every placeholder filled by its argument.
TEST(Catalogue, EveryKindHasATextWhosePlaceholdersAreFilled)
{
    // These two values have no text. The loop below relies on the kinds in between being numbered
    // without gaps from 0.
    EXPECT_EQ(zipErrorText(JOVZIP_ERROR_UNSPECIFIED), nullptr);
    EXPECT_EQ(zipErrorText(JOVZIP_ERROR_KIND_COUNT), nullptr);
    for (int k = 0; k < JOVZIP_ERROR_KIND_COUNT; ++k) {
        SCOPED_TRACE(k);
        const JOVZipErrorKind kind = static_cast<JOVZipErrorKind>(k);
        const QString text = QString::fromLatin1(zipErrorText(k));
        ASSERT_FALSE(text.trimmed().isEmpty());
        QStringList arguments;
        // The kinds fall into two groups. Those below JOVZIP_MSG_COUNT share the table's numbers
        // and its %s or %d, for which one argument is enough. The later ones use %1, %2 and so on,
        // and receive as many arguments as their highest number, so a text up to %2 gets "<arg1>"
        // and "<arg2>".
        if (k < JOVZIP_MSG_COUNT) {
            EXPECT_EQ(numberedPlaceholders(text), 0) << "the table keeps its printf-style placeholders";
            arguments << QStringLiteral("<arg1>");
        } else {
            const int n = numberedPlaceholders(text);
            for (int i = 1; i <= n; ++i)
                arguments << QStringLiteral("<arg%1>").arg(i);
            EXPECT_FALSE(text.contains(QLatin1String("%s")) || text.contains(QLatin1String("%d")));
        }
        const JOVException e = caught([&] { jovzip::raiseError(kind, arguments); });
        EXPECT_EQ(e.kind, kind);
        EXPECT_EQ(e.code, -1);
        const bool placeholder = text.contains(QLatin1String("%s")) || text.contains(QLatin1String("%d")) ||
                                 numberedPlaceholders(text) > 0;
        // Arguments are looked for only where the text has room for them; a table text without a
        // placeholder still receives "<arg1>" and drops it.
        if (placeholder)
            for (const QString& a : arguments)
                EXPECT_TRUE(e.message.contains(a)) << e.message.toStdString();
        EXPECT_EQ(numberedPlaceholders(e.message), 0) << e.message.toStdString();
        EXPECT_FALSE(e.message.contains(QLatin1String("%s")) || e.message.contains(QLatin1String("%d")))
            << e.message.toStdString();

        // With a reason: the reason travels alone, and in the text where it has a place for it.
        QStringList detail = arguments;
        // For the numbered texts the last argument is left out, so that the reason has to fill the
        // highest placeholder. With %1 and %2, detail is "<arg1>" alone, and the check for 0
        // remaining placeholders passes only if something else filled %2. Table texts keep their
        // argument, since their single placeholder belongs to it.
        if (k >= JOVZIP_MSG_COUNT && !detail.isEmpty())
            detail.removeLast();
        const JOVException r = caught([&] { jovzip::raiseWithReason(kind, QStringLiteral("<reason>"), detail); });
        EXPECT_EQ(r.kind, kind);
        EXPECT_EQ(r.reason, QStringLiteral("<reason>"));
        EXPECT_EQ(numberedPlaceholders(r.message), 0) << r.message.toStdString();
    }
}

// The system's reason, as the system gave it, where a real failure has one.
class SystemReasons : public ::testing::Test {
protected:
    // Builds an archive in memory with a single entry. Random bytes hardly shrink when compressed,
    // so the saved file stays about as large as the content and reliably passes the limits set
    // below.
    static JOVZipFile archiveOf(qint64 bytes)
    {
        JOVZipFile zip = createZipFileSPtr(QString());
        QByteArray content = testsupport::makeBytes(bytes, "random");
        zip.add(QStringLiteral("big.bin")).setData(content);
        return zip;
    }
    // Runs f with the process's file-size limit at bytes (SIGXFSZ ignored, so writes past the
    // limit fail with EFBIG instead of killing the process).
    template <typename F>
    static JOVException underFileSizeLimit(rlim_t bytes, F f)
    {
        struct rlimit saved;
        getrlimit(RLIMIT_FSIZE, &saved);
        void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise
        // the soft one again without privileges.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
        const JOVException e = caught(f);
        // The limit goes back before the signal handler. In the other order there would be a
        // moment with the low limit and the default action of SIGXFSZ, which ends the process.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        return e;
    }
    QTemporaryDir folder;
};

TEST_F(SystemReasons, AreAttachedNeverUnknown)
{
    const QString missing = QStringLiteral("/nonexistent-dir/missing.zip");
    // /dev/full is a device that accepts an open and fails writes with ENOSPC. Where it does not
    // exist its rows are left out, and the file-size rows still cover failing writes.
    const bool haveDevFull = QFile::exists(QStringLiteral("/dev/full"));
    // Prepared before a limit is in force, so that in the extraction rows only the extraction
    // itself can run into it.
    const JOVZipFile loaded = archiveOf(300000);
    struct Row {
        const char* name;
        JOVException raised;
        int expectedError; // errno
        // A row can accept more than one kind, because a failed write may be noticed at different
        // steps of saving. The reason is still compared exactly.
        QList<int> kinds;
    };
    std::vector<Row> rows;
    rows.push_back({"missing file", caught([&] { loadZipFileSPtr(missing, QString()); }), ENOENT,
                    {JOVZIP_ERROR_OPEN_FAILED}});
    if (haveDevFull) {
        rows.push_back({"archive saved to /dev/full", caught([] { archiveOf(300000).saveToFile("/dev/full"); }),
                        ENOSPC, {JOVZIP_ERROR_ARCHIVE_WRITE_FAILED, JOVZIP_ERROR_FILE_WRITE_FAILED}});
        // Ten bytes can fit in a write buffer, in which case the device refuses only when the
        // buffer is flushed. The large archive above covers a refusal in the middle of writing.
        rows.push_back({"small archive saved to /dev/full", caught([] { archiveOf(10).saveToFile("/dev/full"); }),
                        ENOSPC, {JOVZIP_ERROR_ARCHIVE_WRITE_FAILED, JOVZIP_ERROR_FILE_WRITE_FAILED}});
        rows.push_back({"entry extracted to /dev/full",
                        caught([&] { JOVZipFile(loaded).items(0).saveToFile(QStringLiteral("/dev/full")); }), ENOSPC,
                        {JOVZIP_ERROR_CONTENT_WRITE_FAILED, JOVZIP_ERROR_FILE_WRITE_FAILED}});
    }
    const QString limited = folder.filePath(QStringLiteral("limited.zip"));
    rows.push_back({"archive past the file-size limit",
                    underFileSizeLimit(100000, [&] { archiveOf(300000).saveToFile(limited); }), EFBIG,
                    {JOVZIP_ERROR_ARCHIVE_WRITE_FAILED, JOVZIP_ERROR_FILE_WRITE_FAILED}});
    // The same idea as the small archive on /dev/full, with 1000 bytes of content against a limit
    // of 100.
    rows.push_back({"small archive past the file-size limit",
                    underFileSizeLimit(100, [&] { archiveOf(1000).saveToFile(limited); }), EFBIG,
                    {JOVZIP_ERROR_ARCHIVE_WRITE_FAILED, JOVZIP_ERROR_FILE_WRITE_FAILED}});
    const QString extracted = folder.filePath(QStringLiteral("limited.bin"));
    rows.push_back({"extraction past the file-size limit",
                    underFileSizeLimit(100000, [&] { JOVZipFile(loaded).items(0).saveToFile(extracted); }), EFBIG,
                    {JOVZIP_ERROR_CONTENT_WRITE_FAILED, JOVZIP_ERROR_FILE_WRITE_FAILED}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(row.kinds.contains(row.raised.kind)) << "kind " << row.raised.kind << ": "
                                                         << row.raised.message.toStdString();
        // The expected text comes from errnoReason and not from a literal, so the check depends on
        // the error number and not on the wording of the platform.
        EXPECT_EQ(row.raised.reason, jovzip::errnoReason(row.expectedError)) << row.raised.message.toStdString();
        EXPECT_TRUE(row.raised.message.contains(row.raised.reason)) << row.raised.message.toStdString();
        EXPECT_FALSE(row.raised.message.contains(QLatin1String("Unknown error"))) << row.raised.message.toStdString();
    }
}

TEST(SystemReasonsOfTheLibrary, MissingTemporaryFolderIsNamedAsSuch)
{
    // qgetenv returns a null array for an unset variable and an empty one for a variable set to
    // nothing. The restore below needs this difference to choose between unsetting and setting.
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", "/nonexistent-jovzip-tmp/none");
    const int previousBudget = static_cast<int>(stagingMemoryBudget());
    setStagingMemoryBudget(0); // everything goes to temporary files
    // The archive lives inside the lambda, and caught turns the exception into a value, so the
    // budget and TMPDIR are restored even though the call fails.
    const JOVException e = caught([] {
        JOVZipFile zip = createZipFileSPtr(QString());
        QByteArray content = testsupport::makeBytes(100, "text");
        zip.add(QStringLiteral("x")).setData(content);
    });
    setStagingMemoryBudget(previousBudget);
    if (saved.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", saved);
    EXPECT_EQ(e.kind, JOVZIP_ERROR_STAGING_FAILED) << e.message.toStdString();
    // Only the presence of a reason is required here; the test does not fix which text the system
    // gives for the missing folder.
    EXPECT_FALSE(e.reason.isEmpty());
    EXPECT_FALSE(e.message.contains(QLatin1String("Unknown error"))) << e.message.toStdString();
}

} // namespace
