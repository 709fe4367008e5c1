#include "foundation/zipraise.h"
#include "testsupport.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QTranslator>

namespace {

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
    static_assert(sizeof(expected) / sizeof(expected[0]) == JOVZIP_MSG_COUNT, "13 texts");
    for (int i = 0; i < JOVZIP_MSG_COUNT; ++i) {
        ASSERT_NE(zipMessageText(i), nullptr) << i;
        EXPECT_STREQ(zipMessageText(i), expected[i]) << "index " << i;
    }
    EXPECT_EQ(zipMessageText(-1), nullptr);
    EXPECT_EQ(zipMessageText(JOVZIP_MSG_COUNT), nullptr);
    EXPECT_STREQ(zipMessageText(JOVZIP_MSG_PASSWORD_TOO_LONG), expected[12]);
}

TEST(Exception, ZipFileErrorCarriesTextUnchanged)
{
    const JOVException empty = caught([] { zipFileError(QString()); });
    EXPECT_TRUE(empty.message.isEmpty());
    EXPECT_EQ(empty.code, -1);
    // No translation and no placeholder filling.
    EXPECT_EQ(caught([] { zipFileError(QStringLiteral("File %s CRC32 check error")); }).message,
              QStringLiteral("File %s CRC32 check error"));
}

TEST(Exception, CaughtAsStdExceptionKeepsTypeAndCopies)
{
    try {
        jovzip::raiseWithCode(QStringLiteral("boom"), 7);
        FAIL() << "not thrown";
    } catch (const std::exception& e) {
        const auto* jov = dynamic_cast<const JOVException*>(&e);
        ASSERT_NE(jov, nullptr);
        JOVException copy(*jov);
        EXPECT_EQ(copy.message, QStringLiteral("boom"));
        EXPECT_EQ(copy.code, 7);
        JOVException assigned;
        EXPECT_EQ(assigned.code, -1);
        assigned = copy;
        EXPECT_EQ(assigned.message, QStringLiteral("boom"));
        EXPECT_EQ(assigned.code, 7);
    }
}

TEST(Raise, TableMessagesWithPlaceholders)
{
    struct Row {
        const char* name;
        JOVException raised;
        QString expected;
    };
    const Row rows[] = {
        {"plain", caught([] { jovzip::raiseMessage(JOVZIP_MSG_INDEX_OUT_OF_BOUNDS); }), "Access index out of bounds"},
        {"directory", caught([] { jovzip::raiseMessage(JOVZIP_MSG_DIRECTORY_MISSING, "/no/such dir"); }),
         "The directory /no/such dir does not exist"},
        {"crc", caught([] { jovzip::raiseMessage(JOVZIP_MSG_CRC32_CHECK_ERROR, "dir/a.txt"); }),
         "File dir/a.txt CRC32 check error"},
        {"method", caught([] { jovzip::raiseMessage(JOVZIP_MSG_UNKNOWN_METHOD, "99"); }),
         "Unknown compression method 99"},
        {"argument without placeholder", caught([] { jovzip::raiseMessage(JOVZIP_MSG_ILLEGAL_FORMAT, "x"); }),
         "Compressed file formats are illegal.We can not read file header information"},
        {"text of its own", caught([] { jovzip::raiseText("Internal Error: create file:a_encryfailed!"); }),
         "Internal Error: create file:a_encryfailed!"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.raised.message, r.expected) << r.name;
        EXPECT_EQ(r.raised.code, -1) << r.name;
    }
}

TEST(Raise, OpenFailureCarriesFileErrorAndName)
{
    const QString name = QStringLiteral("/nonexistent-dir/missing.zip");
    QFile file(name);
    ASSERT_FALSE(file.open(QIODevice::ReadOnly));
    const JOVException e = caught([&] { jovzip::raiseOpenFailure(file, name); });
    EXPECT_EQ(e.message, file.errorString() + QStringLiteral("\r\n") + name);
    EXPECT_EQ(e.code, static_cast<int>(QFileDevice::OpenError));
    EXPECT_NE(e.code, -1);
}

class FrenchTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        if (QByteArray(context) == "JOVZip" && QByteArray(sourceText) == "The directory %s does not exist")
            return QStringLiteral("Le dossier %s n'existe pas");
        return QString();
    }
    bool isEmpty() const override { return false; }
};

// The placeholder is filled after translation, so a translated text keeps the argument.
TEST(Raise, TranslatesBeforeFillingPlaceholder)
{
    int argc = 1;
    char name[] = "foundation_errors";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    FrenchTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    EXPECT_EQ(caught([] { jovzip::raiseMessage(JOVZIP_MSG_DIRECTORY_MISSING, "/x"); }).message,
              QStringLiteral("Le dossier /x n'existe pas"));
    EXPECT_EQ(caught([] { jovzip::raiseMessage(JOVZIP_MSG_INDEX_OUT_OF_BOUNDS); }).message,
              QStringLiteral("Access index out of bounds"));
    QCoreApplication::removeTranslator(&translator);
}

} // namespace
