#pragma once
// Helpers shared by the test programs.
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>
#include <jovcommon/kunknown.h>
#include <jovzip/IJOVZipGetPassWordEvent.h>
#include <jovzip/JOVException.h>
#include <jovzip/jovzipfunctions.h>
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QtCore/QTextCodec>
#endif
#include <cstdlib>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>

// Lets gtest print Qt strings in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << "QByteArray(" << b.size() << " bytes: " << b.left(64).toHex().toStdString() << (b.size() > 64 ? "...)" : ")");
}

namespace testsupport {

// Path of a checked-in fixture under tests/data.
QString dataPath(const QString& name);
QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

// Deterministic bytes of a given kind: "text", "random" (incompressible), "zeros", "mixed".
QByteArray makeBytes(qint64 size, const char* kind = "mixed", quint32 seed = 1);

// The full path of an installed tool, or an empty string.
QString findTool(const QString& name);

struct ToolResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
// Runs program with arguments (no shell), optional working directory and standard input.
ToolResult runTool(const QString& program, const QStringList& arguments, const QString& workingDirectory = QString(),
                   const QByteArray& input = QByteArray(), int timeoutMs = 120000);

// A tool's exit code and the start of what it printed, for failure messages.
inline std::string describe(const ToolResult& r)
{
    return "exit " + std::to_string(r.exitCode) + "\n--- stdout\n" + r.out.left(4000).toStdString() +
           "\n--- stderr\n" + r.err.left(4000).toStdString();
}

// Skips the current test with a message when the tool is missing; returns its path.
#define REQUIRE_TOOL(var, name)                                                       \
    const QString var = testsupport::findTool(name);                                  \
    if (var.isEmpty())                                                                \
        GTEST_SKIP() << "tool not installed: " << (name)

// Python with its zipfile module ("" when missing).
QString python();

// The content of the archive's entry of that name, as extractToString gives it.
inline QByteArray extractedBytes(IJOVZipFile* archive, const QString& name)
{
    QByteArray out;
    archive->extractToString(name, &out);
    return out;
}

// The archive saved into memory, as saveToStream writes it on an empty device.
QByteArray savedBytes(IJOVZipFile* archive);
// The archive loaded from bytes in memory; the device is gone when this returns, so the archive
// holds copies of what it needs.
JOVZipFile loadedFromBytes(const QByteArray& bytes, const QString& password = QString());

// An object's reference count as AddRef/Release report it.
inline unsigned long refs(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// The message of the JOVException f raises, or "<nothing raised>".
inline QString messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const JOVException& e) {
        return e.message;
    }
    return QStringLiteral("<nothing raised>");
}

// The kind of the JOVException f raises, or NothingRaised.
constexpr int NothingRaised = -100;
inline int kindOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const JOVException& e) {
        return e.kind;
    }
    return NothingRaised;
}

// How f ended: the kind and message of the JOVException it raised, or NothingRaised.
struct Outcome {
    int kind = NothingRaised;
    QString message;
    bool raised() const { return kind != NothingRaised; }
};
inline Outcome outcomeOf(const std::function<void()>& f)
{
    Outcome o;
    try {
        f();
    } catch (const JOVException& e) {
        o.kind = e.kind;
        o.message = e.message;
    }
    return o;
}
inline std::string describe(const Outcome& o)
{
    return o.raised() ? "kind " + std::to_string(o.kind) + ": " + o.message.toStdString() : "nothing raised";
}

// A password callback that gives answer and counts its calls (not reference-counted: it lives on
// the test's stack, longer than the archive that holds it).
struct AnsweringCallback : IJOVZipGetPassWordEvent {
    QString answer;
    int calls = 0;
    KResult QueryInterface(const GUID&, void** out) override
    {
        *out = nullptr;
        return K_E_NOINTERFACE;
    }
    unsigned long AddRef() override { return 1; }
    unsigned long Release() override { return 1; }
    void getPasswordEvent(IJOVZipFileEntry*, QString* password) override
    {
        ++calls;
        *password = answer;
    }
};

// Qt 5's 8-bit conversions (toLocal8Bit, QFile::encodeName) in Latin-1 for the life of the
// object, whatever the test's locale. Qt 6 has no codec for the locale to set: there its 8-bit
// conversions are UTF-8 whatever the locale, and this does nothing.
struct Latin1LocaleCodec {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QTextCodec* previous = QTextCodec::codecForLocale();
    Latin1LocaleCodec() { QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1")); }
    ~Latin1LocaleCodec() { QTextCodec::setCodecForLocale(previous); }
#else
    Latin1LocaleCodec() {}
#endif
    Latin1LocaleCodec(const Latin1LocaleCodec&) = delete;
    Latin1LocaleCodec& operator=(const Latin1LocaleCodec&) = delete;
};

// TZ for the length of a scope.
class TimeZone {
public:
    explicit TimeZone(const char* zone)
    {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone()
    {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

// The library's entry thread count for the life of the object; the default again after it.
class EntryThreads {
public:
    explicit EntryThreads(int threads) { setEntryThreadCount(threads); }
    ~EntryThreads() { setEntryThreadCount(0); }
    EntryThreads(const EntryThreads&) = delete;
    EntryThreads& operator=(const EntryThreads&) = delete;
};

} // namespace testsupport
