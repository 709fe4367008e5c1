#pragma once
// What the tool says: errors on standard error, one line each ("jovzip: ..."), in its own
// words by the failure's kind; output on standard output, checked once at exit.
#include <jovzip/jovzip.h>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <functional>

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;
constexpr int ExitInterrupted = 130; // only ever seen as death by SIGINT (endByInterrupt)

// A line on standard error, after clearing a progress line that may stand there.
void err(const QString& text);
// Text on standard output, as it is.
void print(const QString& text);
// Text on standard error, as it is (the summary when standard output holds an archive).
void note(const QString& text);
// Bytes on standard output (content, for extract --stdout); false when they could not be written.
bool printBytes(const char* data, qint64 size);
// The errno of the first write to standard output that failed; 0 while none did.
int outputError();

// Set by the progress line while it exists: err() and the prompts clear it first.
void setLineClearer(std::function<void()> clear);
void clearStatusLine();

// A name or message fit for one line of a terminal: CR LF and other control characters
// (which an archive's names may hold, escape sequences among them) become '?' or a space.
QString printable(const QString& text);

// "1,234,567"
QString grouped(qint64 n);
// "a, b, c and 5 more"
QString someNames(const QStringList& names);
// "1 entry", "2 entries": n with the noun's singular or plural.
QString counted(qint64 n, const char* one, const char* many);

// The closing lines of an extraction from shown into dir: existing files not replaced, entries
// that landed where an earlier one went, then the totals (on standard error when failed > 0).
// True when the first two make the exit status 1.
bool reportExtracted(const QString& shown, const QString& dir, int failed, int written, bool quiet,
                     const QStringList& notReplaced, const QStringList& collided, int kept, int keptDuplicates);
// "12 bytes", "3.4 KiB", "120.5 MiB", "1.2 GiB"
QString humanSize(qint64 bytes);

// The entry a failure of the library is about, when its message names a name isName knows (the
// library names the entry in every per-entry failure, in one of its catalogue's texts or as
// "ENTRY: text"); empty when none can be told. The last resort searches the message for each of
// fewNames() (given only when there are few).
QString entryOfFailure(const JOVException& failure, const std::function<bool(const QString&)>& isName,
                       const std::function<QStringList()>& fewNames);
// The same for the names of a set.
QString entryOfFailure(const JOVException& failure, const QSet<QString>& names);

// Failures of many entries, said one line per cause: a wrong password, or the same system
// reason (a full disk, a folder that cannot be written), for many entries is one line; so is
// the same failure of many entries (it says the first in full and names the others).
class FailureReport {
public:
    // prefix goes before every line ("FAILED: " for test).
    explicit FailureReport(const QString& prefix = QString()) : m_prefix(prefix) {}
    // zipCrypto: the entry is under the traditional cipher, whose header lets one wrong
    // password in 256 through to fail as damaged data would.
    void add(const JOVException& failure, const QString& entry, bool zipCrypto = false);
    int count() const { return m_count; }
    void print() const; // to standard error

private:
    struct Group {
        JOVZipErrorKind kind;
        QString reason;
        QString skeleton; // the message without its entry's name
        QStringList entries;
        QString firstMessage;
        bool mayBePassword; // zipcrypto entries whose content failed its check
    };
    QString m_prefix;
    QList<Group> m_groups;
    int m_count = 0;
};

// One failure in the tool's words, by its kind, naming entry where it is known (zipCrypto: as
// for FailureReport::add).
QString describeFailure(const JOVException& failure, const QString& entry, bool zipCrypto = false);
