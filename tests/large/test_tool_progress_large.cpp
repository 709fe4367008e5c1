// The jovzip tool's progress line on a file of a gigabyte, at the line's own pace (five redraws a
// second at most): create, test, extract and add (the entry replaced) each show the share moving
// while the one entry is worked on. Runs under the ctest label "large" with JOVZIP_LARGE_TESTS=1.
#include "largesupport.h"
#include "ptyprocess.h"
#include "testsupport.h"
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>

namespace {

constexpr int Mebibytes = 1024;
constexpr qint64 NeededSpace = 4'000'000'000; // the file, the archive, the extracted copy

// The shares the line showed for verb strictly between 0 and 100, each once.
int sharesBetween(const QByteArray& transcript, const QByteArray& verb)
{
    QSet<int> shares;
    static const QRegularExpression share(QStringLiteral("^ *(\\d+)%"));
    for (const QByteArray& line : transcript.split('\r')) {
        const QByteArray text = line.startsWith("\033[K") ? line.mid(3) : line;
        if (!text.startsWith(verb + ' '))
            continue;
        const QRegularExpressionMatch m = share.match(QString::fromLatin1(text.mid(verb.size())));
        if (m.hasMatch() && m.captured(1).toInt() > 0 && m.captured(1).toInt() < 100)
            shares.insert(m.captured(1).toInt());
    }
    return shares.size();
}

TEST(ToolProgressLarge, AGigabyteFileShowsTheShareMoving)
{
    REQUIRE_LARGE_SPACE(NeededSpace);
    const QString tool = QStringLiteral(JOVZIP_TOOL_PATH);
    if (!QFileInfo(tool).isExecutable())
        GTEST_SKIP() << "the jovzip tool is not built";
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("big.bin"));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray block = testsupport::makeBytes(1 << 20, "mixed", 3);
        for (int i = 0; i < Mebibytes; ++i)
            ASSERT_EQ(file.write(block), block.size());
    }
    const QString archive = dir.filePath(QStringLiteral("big.zip"));
    const struct {
        QStringList args;
        QByteArray verb;
        int least; // a phase of a second or more: five redraws a second
    } steps[] = {
        {{"create", archive, "-C", dir.path(), "big.bin", "-1"}, "adding", 3},
        {{"test", archive}, "testing", 2},
        {{"extract", archive, "-d", dir.filePath(QStringLiteral("out"))}, "extracting", 2},
        {{"add", archive, "-C", dir.path(), "big.bin", "-1"}, "adding", 3},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.args.first().toStdString());
        testsupport::PtyProcess p;
        ASSERT_TRUE(p.start(tool, step.args));
        EXPECT_EQ(p.finish(600000), 0) << p.transcript().right(2000).toStdString();
        EXPECT_GE(sharesBetween(p.transcript(), step.verb), step.least) << p.transcript().right(2000).toStdString();
    }
    EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("out/big.bin"))).size(), qint64(Mebibytes) << 20);
}

} // namespace
