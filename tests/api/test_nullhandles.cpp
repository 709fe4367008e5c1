// Calls on handles that hold nothing raise a JOVException that says so, instead of crashing.
#include "testsupport.h"
#include <jovzip/jovzip.h>
#include <QtCore/QBuffer>
#include <functional>

using testsupport::messageOf;

namespace {

// Tests compare the whole message, so a change to the library's wording has to be repeated here.
QString emptyText(const char* handleClass)
{
    return QStringLiteral("The %1 handle is empty (default-constructed or moved from)").arg(QLatin1String(handleClass));
}

// The test invokes call several times per row, so each lambda builds a fresh empty handle. The
// name becomes part of the test's name and must be unique and alphanumeric.
struct NullCall {
    const char* name;
    const char* handleClass;
    std::function<void()> call;
};

QByteArray bytes("content");
// Stays unopened: the empty handle has to be reported before the stream matters.
QBuffer device;

// Representative methods of each class: results by value, handles, void with arguments.
const NullCall nullCalls[] = {
    {"FileCount", "JOVZipFile", [] { JOVZipFile().count(); }},
    {"FileFileComment", "JOVZipFile", [] { JOVZipFile().fileComment(); }},
    {"FileItems", "JOVZipFile", [] { JOVZipFile().items(0); }},
    {"FileSetPassword", "JOVZipFile", [] { JOVZipFile().setPassword(QStringLiteral("pw")); }},
    {"FileAddFromBuffer", "JOVZipFile", [] { JOVZipFile().addFromBuffer(QStringLiteral("a"), bytes.data(), bytes.size()); }},
    {"FileAddFromFile", "JOVZipFile", [] { JOVZipFile().addFromFile(QStringLiteral("a"), QStringLiteral("/etc/hostname")); }},
    {"FileExtractToString", "JOVZipFile", [] { QByteArray out; JOVZipFile().extractToString(QStringLiteral("a"), &out); }},
    {"FileSaveToStream", "JOVZipFile", [] { JOVZipFile().saveToStream(&device); }},
    {"FileGetOnGetPassword", "JOVZipFile", [] { JOVZipFile().getOnGetPassword(); }},
    {"FileSetOnGetPassword", "JOVZipFile", [] { JOVZipGetPassWordEvent none; JOVZipFile().setOnGetPassword(none); }},
    {"EntryName", "JOVZipFileEntry", [] { JOVZipFileEntry().name(); }},
    {"EntryCrc32", "JOVZipFileEntry", [] { JOVZipFileEntry().crc32(); }},
    {"EntryData", "JOVZipFileEntry", [] { JOVZipFileEntry().data(); }},
    {"EntryOwner", "JOVZipFileEntry", [] { JOVZipFileEntry().owner(); }},
    {"EntrySetData", "JOVZipFileEntry", [] { JOVZipFileEntry().setData(bytes); }},
    {"EntrySaveToStream", "JOVZipFileEntry", [] { JOVZipFileEntry().saveToStream(&device); }},
    {"EventGetPasswordEvent", "JOVZipGetPassWordEvent",
     [] { QString password; JOVZipGetPassWordEvent().getPasswordEvent(JOVZipFileEntry(), &password); }},
};

class NullHandle : public ::testing::TestWithParam<NullCall> {};

TEST_P(NullHandle, RaisesNamingTheHandle)
{
    const NullCall& row = GetParam();
    EXPECT_EQ(messageOf(row.call), emptyText(row.handleClass));
    EXPECT_EQ(testsupport::kindOf(row.call), JOVZIP_ERROR_EMPTY_HANDLE);
    // If nothing is raised the handler is skipped, but the message comparison above has already
    // failed by then.
    try {
        row.call();
    } catch (const JOVException& e) {
        EXPECT_EQ(e.code, -1);
    }
}

// The prefix registers this suite as Methods/NullHandle, which keeps it apart from the plain
// NullHandle test below.
INSTANTIATE_TEST_SUITE_P(Methods, NullHandle, ::testing::ValuesIn(nullCalls),
                         [](const testing::TestParamInfo<NullCall>& info) { return std::string(info.param.name); });

// Every way a handle comes to hold nothing.
TEST(NullHandle, EveryWayOfEmptyingAHandleRaises)
{
    // Detach gives up the pointer without releasing it, so that lambda calls Release on the result
    // itself.
    const std::function<void(JOVZipFile&)> empties[] = {
        [](JOVZipFile& h) { h.Release(); },
        [](JOVZipFile& h) { h.Detach()->Release(); },
        [](JOVZipFile& h) { h = static_cast<IJOVZipFile*>(nullptr); },
        [](JOVZipFile& h) { h = JOVZipFile(); },
    };
    // Each way gets a new archive, and count() must first work on it, so the later exception can
    // only come from the emptying.
    for (const auto& empty : empties) {
        JOVZipFile archive = createZipFileSPtr(QString());
        EXPECT_EQ(archive.count(), 0);
        empty(archive);
        ASSERT_TRUE(archive.isNull());
        EXPECT_EQ(messageOf([&] { archive.count(); }), emptyText("JOVZipFile"));
    }
    // A handle an operation returns empty (no callback set) says so too when used.
    JOVZipFile archive = createZipFileSPtr(QString());
    // Fetching an unset callback is no error; it returns an empty handle, and the exception comes
    // when that handle is used.
    JOVZipGetPassWordEvent none = archive.getOnGetPassword();
    ASSERT_TRUE(none.isNull());
    // The entry passed as argument is empty as well, yet the message must name the callback class,
    // the handle on which the method is called.
    EXPECT_EQ(messageOf([&] { QString pw; none.getPasswordEvent(JOVZipFileEntry(), &pw); }),
              emptyText("JOVZipGetPassWordEvent"));
}

} // namespace
