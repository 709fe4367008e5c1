/*
 * Checks the small services of the library: reference counting, string helpers, raw memory and
 * translated texts. Probe reports its own destruction through a flag outside itself, which makes
 * the deletion by the last Release visible. The string helpers run from one table of results and
 * expectations. The translation test creates the QCoreApplication itself and relies on none
 * existing before it.
 */
#include <jovcommon/jovcommon.h>
#include "testsupport.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QTranslator>
#include <new>

namespace {

class Probe : public KInterfaceObject, public IUnknown {
public:
    explicit Probe(bool* destroyed) : m_destroyed(destroyed) {}
    // The flag belongs to the test and must outlive the probe, since it is written during
    // destruction.
    ~Probe() override { *m_destroyed = true; }
    K_IMPLEMENT_IUNKNOWN

private:
    bool* m_destroyed;
};

TEST(InterfaceObject, CountStartsAtZeroAndLastReleaseDeletes)
{
    bool destroyed = false;
    // A new object holds no reference, not even for its creator, so the first AddRef is what takes
    // ownership.
    auto* probe = new Probe(&destroyed);
    EXPECT_EQ(probe->refCount(), 0u);
    EXPECT_EQ(probe->AddRef(), 1u);
    EXPECT_EQ(probe->AddRef(), 2u);
    EXPECT_EQ(probe->Release(), 1u);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(probe->Release(), 0u);
    // The probe is gone by now; only the flag may still be looked at.
    EXPECT_TRUE(destroyed);
}

TEST(InterfaceObject, BaseAnswersNoInterface)
{
    bool destroyed = false;
    // Lives on the stack with a count of 0, so it must not go through AddRef and Release: the last
    // Release would delete it.
    Probe probe(&destroyed);
    // Starts out non-null so that the check below proves the failed query cleared it.
    void* object = &probe;
    EXPECT_EQ(probe.QueryInterface(IID_IUnknown, &object), K_E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(probe.QueryInterface(IID_IUnknown, nullptr), K_E_POINTER);
}

TEST(StringHelpers, Table)
{
    struct Row {
        const char* name;
        QString actual;
        QString expected;
    };
    // The helpers run while the array is being built, before the first comparison. Replacing goes
    // from left to right without overlap: in "xaaax" the first two a's become b and the third
    // stays, giving "xbax". An index below 1 counts as 1. An empty path gets no delimiter, which
    // would turn it into the root, and the root keeps its own.
    const Row rows[] = {
        {"replace every occurrence", stringReplace("a\\b\\c", "\\", "/"), "a/b/c"},
        {"replace longer pattern", stringReplace("xaaax", "aa", "b"), "xbax"},
        {"replace nothing found", stringReplace("abc", "z", "y"), "abc"},
        {"replace empty pattern", stringReplace("abc", "", "y"), "abc"},
        {"format fills the placeholder", format("The directory %s does not exist", "/tmp/x", "%s"),
         "The directory /tmp/x does not exist"},
        {"format first placeholder only", format("%d and %d", "6", "%d"), "6 and %d"},
        {"format without placeholder", format("plain", "v", "%s"), "plain"},
        {"copy is 1-based", copy("abcdef", 2, 3), "bcd"},
        {"copy clamps at the end", copy("abcdef", 5, 10), "ef"},
        {"copy index below 1", copy("abcdef", 0, 2), "ab"},
        {"copy past the end", copy("abc", 9, 2), ""},
        {"copy negative count", copy("abc", 1, -1), ""},
        {"include adds one", includeTrailingPathDelimiter("/tmp/dir"), "/tmp/dir/"},
        {"include keeps existing", includeTrailingPathDelimiter("/tmp/dir/"), "/tmp/dir/"},
        {"include leaves empty alone", includeTrailingPathDelimiter(""), ""},
        {"exclude removes one", excludeTrailingPathDelimiter("/tmp/dir//"), "/tmp/dir/"},
        {"exclude without delimiter", excludeTrailingPathDelimiter("/tmp/dir"), "/tmp/dir"},
        {"exclude keeps the root", excludeTrailingPathDelimiter("/"), "/"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.actual, r.expected) << r.name;
#ifndef Q_OS_WIN
    EXPECT_EQ(QDir::separator(), QLatin1Char('/'));
#endif
}

TEST(Memory, AllocateAndFree)
{
    void* p = kMalloc(100);
    ASSERT_NE(p, nullptr);
    memset(p, 0xAB, 100);
    kFree(p);
    // A request for 0 bytes still yields a pointer that is not null, so callers can take null out
    // of consideration, and it has to be freed like any other.
    void* empty = kMalloc(0);
    EXPECT_NE(empty, nullptr);
    kFree(empty);
    kFree(nullptr);
}

#if !defined(__SANITIZE_ADDRESS__)
// Left out under AddressSanitizer, whose allocator by default aborts on such a request instead of
// failing it.
TEST(Memory, ExhaustionThrowsBadAlloc)
{
    EXPECT_THROW(kMalloc(static_cast<std::size_t>(-1) / 2), std::bad_alloc);
}
#endif

class PrefixTranslator : public QTranslator {
public:
    // Answers for the "JOVZip" context alone, so the prefix also proves that getJOVi18nStr looks
    // its texts up under that context.
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        if (QByteArray(context) == "JOVZip")
            return QStringLiteral("T:") + QString::fromUtf8(sourceText);
        // A null string means no translation, and Qt then falls back to the source text.
        return QString();
    }
    // A QTranslator with no file loaded counts as empty, and installTranslator() refuses an empty
    // one.
    bool isEmpty() const override { return false; }
};

// One test: the first half must run before any QCoreApplication exists.
TEST(Translation, TextBackWithoutApplicationTranslatedWithTranslator)
{
    // Fails if anything earlier in the same process has left an application object alive.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(getJOVi18nStr("Access index out of bounds"), QStringLiteral("Access index out of bounds"));
    EXPECT_TRUE(getJOVi18nStr(nullptr).isEmpty());

    // QCoreApplication keeps referring to argc and argv, so both have to live as long as app.
    int argc = 1;
    char name[] = "common_services";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // An application without a translator still gives the source text back.
    EXPECT_EQ(getJOVi18nStr("Access index out of bounds"), QStringLiteral("Access index out of bounds"));
    PrefixTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    EXPECT_EQ(getJOVi18nStr("Access index out of bounds"), QStringLiteral("T:Access index out of bounds"));
    // Takes the translator out before it is destroyed, which happens ahead of app because it was
    // declared later.
    QCoreApplication::removeTranslator(&translator);
}

} // namespace
