#include "streamread.h"
#include "archive.h"
#include "batch.h"
#include "messages.h"
#include "patterns.h"
#include "targetpath.h"
#include "terminal.h"
#include <jovzip/jovzip.h>
#include <QtCore/QDir>
#include <QtCore/QHash>
#include <QtCore/QPair>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Shown = QStringLiteral("standard input");
constexpr qint64 MaxLinkText = 4096; // longer content is no link text
constexpr qint64 Chunk = 256 * 1024;

// The tool's password prompt for the reader, which asks once per protected entry (it cannot
// go back to try again). Held without a reference: no counting.
class PasswordEvent : public IJOVZipGetPassWordEvent {
public:
    explicit PasswordEvent(PasswordPrompt& prompt) : m_prompt(prompt) {}
    KResult QueryInterface(const GUID&, void** object) override
    {
        if (object)
            *object = nullptr;
        return K_E_NOINTERFACE;
    }
    unsigned long AddRef() override { return 1; }
    unsigned long Release() override { return 1; }
    void getPasswordEvent(IJOVZipFileEntry* entry, QString* password) override
    {
        try { // nothing goes back through the library's call
            QString answer = *password;
            if (m_prompt.answer(entry->name(), 1, &answer))
                *password = answer;
        } catch (...) {
        }
    }

private:
    PasswordPrompt& m_prompt;
};

// Standard input, the reader over it and its password, as openArchive gives a file's.
struct StreamSource {
    std::unique_ptr<QIODevice> input;
    PasswordPrompt prompt;
    PasswordEvent event{prompt};
    std::unique_ptr<JOVZipStreamReader> reader;

    explicit StreamSource(const Options& o)
    {
        if (o.salvage)
            throw UsageError{QStringLiteral("--salvage searches the whole archive and needs it as a file: save standard "
                                            "input to a file first"),
                             o.command};
        QString password;
        if (!o.passwordFile.isEmpty())
            password = readPasswordFile(o.passwordFile);
        if (password.isEmpty() && o.askPassword) {
            QString typed;
            if (!askSecret(QStringLiteral("Password: "), &typed)) {
                throwIfInterrupted();
                throw JOVException(QStringLiteral("--password needs a terminal to ask on: use --password-file FILE"));
            }
            prompt.preset(typed);
        }
        input = openStandardInput();
        reader = std::make_unique<JOVZipStreamReader>(input.get(), password);
        if (password.isEmpty())
            reader->setOnGetPassword(&event);
    }
    qint64 consumed() const { return standardInputConsumed(input.get()); }
};


// The failures of one walk, each with the entry it is about: those raised inside an entry's
// turn by that entry (the reader hands them back as they were), the reader's own (a central
// record that disagrees, the stream cut short) by the name their text holds.
class WalkFailures {
public:
    void seen(const QString& name) { m_seen.insert(name); }
    void raisedBy(const JOVException& e, const QString& name, bool zipCrypto)
    {
        m_by.insert(e.message, name);
        if (zipCrypto)
            m_zipCrypto.insert(name);
    }
    // One line per entry: where the reader adds its own to an entry's (the stream cut short
    // inside it), the last says the most. Returns whether an entry could not be read forward.
    bool report(const QList<JOVException>& failures, FailureReport& report)
    {
        if (m_seen.isEmpty() && failures.size() == 1 && failures.first().kind == JOVZIP_ERROR_ILLEGAL_FORMAT)
            throw JOVException(JOVZIP_ERROR_ILLEGAL_FORMAT,
                               QStringLiteral("%1 is not a zip archive: no zip signature was found in it").arg(Shown));
        QList<QPair<QString, JOVException>> byEntry;
        bool sizesMissing = false;
        for (const JOVException& f : failures) {
            sizesMissing = sizesMissing || f.kind == JOVZIP_ERROR_SIZES_NOT_FOUND;
            const QString name = nameOf(f);
            if (!name.isEmpty() && !m_seen.contains(name))
                ++m_unseen;
            if (!name.isEmpty() && !byEntry.isEmpty() && byEntry.last().first == name)
                byEntry.last().second = f;
            else
                byEntry.append({name, f});
        }
        for (const auto& f : byEntry)
            report.add(f.second, f.first, m_zipCrypto.contains(f.first));
        return sizesMissing;
    }

    // Entries the reader failed before their turn came (the walk ends at one).
    int unseen() const { return m_unseen; }

private:
    QString nameOf(const JOVException& f) const
    {
        if (m_by.contains(f.message))
            return m_by.value(f.message);
        const QString found = entryOfFailure(f, m_seen);
        // An entry failed before its turn (its data could not be followed to its end) was never
        // seen: the reader names it first ("ENTRY: text"), and a seen folder of it may match.
        const int colon = f.message.indexOf(QStringLiteral(": "));
        const QString head = colon > 0 ? f.message.left(colon) : QString();
        if (!head.isEmpty() && !m_seen.contains(head)
            && (found.isEmpty() ? !head.contains(QLatin1Char(' ')) : found.endsWith(QLatin1Char('/')) && head.startsWith(found)))
            return head;
        return found;
    }

    int m_unseen = 0;
    QSet<QString> m_seen;
    QHash<QString, QString> m_by; // message -> entry
    QSet<QString> m_zipCrypto;
};

// After the failures: what to do about an entry that cannot be read as it streams.
void hintSizesMissing(bool missing)
{
    if (missing)
        err(QStringLiteral("an entry stored without its sizes up front cannot be read from a pipe (its end is known "
                           "only from the directory at the archive's end): save the archive to a file and give its name"));
}

// The reader's walk with Ctrl-C: a stop ends the read under way (the entry fails and leaves
// nothing); it is said as the stop it was.
int walk(JOVZipStreamReader& reader, const std::function<bool(JOVZipFileEntry&)>& action, QList<JOVException>* failures)
{
    const int n = reader.forEachEntry(action, failures);
    throwIfInterrupted();
    return n;
}

class StreamExtraction {
public:
    StreamExtraction(const Options& o, const QString& directory, const Selection& sel, Progress& progress)
        : m_o(o), m_dir(directory), m_sel(sel), m_progress(progress)
    {
    }
    int run(StreamSource& source);

private:
    bool extractEntry(JOVZipFileEntry& entry, const QString& name);
    void makeFolders(const QString& name, const QStringList& parts, int folders);
    void writeLink(JOVZipFileEntry& entry, const QString& name, const QString& path);

    const Options& m_o;
    QString m_dir;
    const Selection& m_sel;
    Progress& m_progress;
    FailureReport m_report;
    QSet<QString> m_madeFolders;
    QSet<QString> m_landed; // targets written in this walk: a later entry there is a collision
    QStringList m_notReplaced, m_collided;
    int m_kept = 0, m_keptDuplicates = 0, m_written = 0;
};

void StreamExtraction::makeFolders(const QString& name, const QStringList& parts, int folders)
{
    QString relative;
    for (int i = 0; i < folders; ++i) {
        relative += (i ? QStringLiteral("/") : QString()) + parts[i];
        if (m_madeFolders.contains(relative))
            continue;
        const QString path = m_dir + QLatin1Char('/') + relative;
        struct stat status;
        if (!lstatOf(path, &status)) {
            if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0 && errno != EEXIST)
                throw JOVException(JOVZIP_ERROR_FILE_WRITE_FAILED,
                                   QStringLiteral("cannot make the folder %1: %2").arg(path, systemReason(errno)), systemReason(errno));
            if (!lstatOf(path, &status))
                throw JOVException(JOVZIP_ERROR_FILE_WRITE_FAILED, QStringLiteral("cannot make the folder %1").arg(path));
        }
        if (S_ISLNK(status.st_mode)) // an entry before may have made it: never written through
            throw JOVException(JOVZIP_ERROR_SYMLINK_IN_PATH,
                               QStringLiteral("%1 would be written through the symbolic link %2: skipped").arg(printable(name), path));
        if (!S_ISDIR(status.st_mode))
            throw JOVException(JOVZIP_ERROR_FILE_WRITE_FAILED, QStringLiteral("cannot write %1: %2 is not a folder").arg(printable(name), path));
        m_madeFolders.insert(relative);
    }
}

void StreamExtraction::writeLink(JOVZipFileEntry& entry, const QString& name, const QString& path)
{
    const QString text = entry.symLinkTarget();
    if (text.size() > MaxLinkText)
        throw JOVException(JOVZIP_ERROR_FILE_WRITE_FAILED, QStringLiteral("cannot write %1: a link of %2 bytes").arg(printable(name)).arg(text.size()));
    const QByteArray temporary = QFile::encodeName(path) + ".jovzip-link-" + QByteArray::number(::getpid());
    if (::symlink(QFile::encodeName(text).constData(), temporary.constData()) != 0
        || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const int reason = errno;
        ::unlink(temporary.constData());
        throw JOVException(JOVZIP_ERROR_FILE_WRITE_FAILED, QStringLiteral("cannot write %1: %2").arg(printable(name), systemReason(reason)),
                           systemReason(reason));
    }
}

// One entry as it streams by: placed (-j, --strip-components), the policy for a file there
// applied (nothing is asked: standard input is the archive), written. false: not written.
bool StreamExtraction::extractEntry(JOVZipFileEntry& entry, const QString& name)
{
    const bool isDir = entry.isDirectory();
    QStringList parts;
    if (!partsBelowTarget(Selection::bare(name), &parts)) {
        m_report.add(JOVException(JOVZIP_ERROR_PATH_OUTSIDE_TARGET,
                                  QStringLiteral("%1 would be written outside %2: skipped").arg(printable(name), m_dir)),
                     name);
        return false;
    }
    if (m_o.junkPaths) {
        if (isDir)
            return false; // -j makes no folders
        parts = parts.mid(parts.size() - 1);
    } else if (m_o.stripComponents > 0) {
        parts = parts.size() <= m_o.stripComponents ? QStringList() : parts.mid(m_o.stripComponents);
    }
    if (parts.isEmpty())
        return false;
    if (isDir) {
        makeFolders(name, parts, parts.size());
        ++m_written;
        return true;
    }
    const QString target = parts.join(QLatin1Char('/'));
    const QString path = m_dir + QLatin1Char('/') + target;
    struct stat status;
    const bool collision = m_landed.contains(target);
    if (collision || lstatOf(path, &status)) {
        if (m_o.existing == ExistingFiles::Keep) {
            ++(collision ? m_keptDuplicates : m_kept);
            return false;
        }
        if (m_o.existing == ExistingFiles::Ask) {
            (collision ? m_collided : m_notReplaced) << (collision ? name : target);
            return false;
        }
    }
    makeFolders(name, parts, parts.size() - 1);
    if (lstatOf(path, &status)) {
        if (S_ISDIR(status.st_mode))
            throw JOVException(JOVZIP_ERROR_FILE_WRITE_FAILED, QStringLiteral("cannot write %1: %2 is a folder").arg(printable(name), path));
        // A link there goes (the entry never writes through it); a file is replaced by rename.
        if (S_ISLNK(status.st_mode) && ::unlink(QFile::encodeName(path).constData()) != 0)
            throw JOVException(JOVZIP_ERROR_FILE_WRITE_FAILED, QStringLiteral("cannot write %1: %2").arg(printable(name), systemReason(errno)),
                               systemReason(errno));
    }
    if (entry.isSymLink())
        writeLink(entry, name, path);
    else
        entry.saveToFile(path);
    m_landed.insert(target);
    ++m_written;
    return true;
}

int StreamExtraction::run(StreamSource& source)
{
    if (!QDir().mkpath(m_dir)) // before anything is read
        throw JOVException(JOVZIP_ERROR_OPEN_FAILED, QStringLiteral("cannot create the directory %1").arg(m_dir));
    m_progress.begin(QStringLiteral("extracting"));
    WalkFailures failed;
    QList<JOVException> failures;
    walk(*source.reader, [&](JOVZipFileEntry& entry) {
        throwIfInterrupted();
        const QString name = entry.name();
        failed.seen(name);
        if (!m_sel.choosesAll() && !m_sel.selects(name))
            return false;
        m_progress.update(source.consumed(), m_written, name);
        const bool zipCrypto = entry.encryption() == zeeTraditional;
        try {
            return extractEntry(entry, name);
        } catch (const JOVException& e) {
            throwIfInterrupted();
            failed.raisedBy(e, name, zipCrypto);
            throw;
        }
    }, &failures);
    m_progress.end();
    const bool sizesMissing = failed.report(failures, m_report);
    const int unmatched = reportUnmatched(m_sel, Shown);

    m_report.print();
    hintSizesMissing(sizesMissing);
    int status = unmatched || m_report.count() ? ExitFailure : ExitOk;
    if (reportExtracted(Shown, m_dir, m_report.count(), m_written, m_o.quiet(), m_notReplaced, m_collided, m_kept,
                        m_keptDuplicates))
        status = ExitFailure;
    return status;
}

// Reads an entry's content to its end (which checks it), each piece handed to sink.
qint64 readThrough(JOVZipFileEntry& entry, const QString& name, Progress& progress, const std::function<void(const char*, qint64)>& sink)
{
    std::unique_ptr<JOVZipEntryReader> reader(entry.openReadStream());
    QByteArray buffer(static_cast<int>(Chunk), Qt::Uninitialized);
    qint64 total = 0, n;
    while ((n = reader->read(buffer.data(), buffer.size())) > 0) {
        sink(buffer.constData(), n);
        total += n;
        progress.advance(n, name);
        throwIfInterrupted();
    }
    if (n < 0)
        throw reader->failure();
    return total;
}

// extract - --stdout: the chosen entries' content one after the other, as extract -p gives it.
int streamToStdout(StreamSource& source, const Selection& sel, Progress& progress)
{
    progress.begin(QStringLiteral("extracting"));
    WalkFailures failed;
    QList<JOVException> failures;
    walk(*source.reader, [&](JOVZipFileEntry& entry) {
        throwIfInterrupted();
        const QString name = entry.name();
        failed.seen(name);
        if (entry.isDirectory() || (!sel.choosesAll() && !sel.selects(name)))
            return false;
        const bool zipCrypto = entry.encryption() == zeeTraditional;
        try {
            readThrough(entry, name, progress, [](const char* data, qint64 size) {
                if (!printBytes(data, size))
                    throw JOVException(JOVZIP_ERROR_CONTENT_WRITE_FAILED,
                                       QStringLiteral("cannot write to standard output: %1").arg(systemReason(errno)), systemReason(errno));
            });
        } catch (const JOVException& e) {
            throwIfInterrupted();
            failed.raisedBy(e, name, zipCrypto);
            throw;
        }
        progress.entryDone(name);
        return true;
    }, &failures);
    progress.end();
    FailureReport report;
    const bool sizesMissing = failed.report(failures, report);
    const int unmatched = reportUnmatched(sel, Shown);
    report.print();
    hintSizesMissing(sizesMissing);
    return unmatched || report.count() ? ExitFailure : ExitOk;
}

} // namespace

int extractFromStandardInput(const Options& o)
{
    // extract - [DIR] [PATTERN...]: the entries are not known before they come, so the word
    // after - is DIR unless it holds a wildcard (-d DIR says so outright).
    QStringList words = o.words.mid(1);
    QString directory = QStringLiteral(".");
    if (o.directoryGiven)
        directory = o.directory;
    else if (!o.toStdout && !words.isEmpty() && !hasWildcards(words.first()))
        directory = words.takeFirst();
    while (directory.size() > 1 && directory.endsWith(QLatin1Char('/')))
        directory.chop(1);
    const Selection sel(words + o.include, o.exclude);
    StreamSource source(o);
    Options shown = o;
    if (o.toStdout && isatty(STDOUT_FILENO) == 1 && o.progress == ProgressMode::Auto)
        shown.progress = ProgressMode::Never; // it would run into the content
    Progress progress(shown.progress);
    if (o.toStdout)
        return streamToStdout(source, sel, progress);
    StreamExtraction extraction(o, directory, sel, progress);
    try {
        return extraction.run(source);
    } catch (Interrupted& stop) {
        stop.left = QStringLiteral("the files extracted before the stop are whole; none was left half written");
        throw;
    }
}

int testFromStandardInput(const Options& o)
{
    const Selection sel(o.words.mid(1) + o.include, o.exclude);
    StreamSource source(o);
    Progress progress(o.progress);
    progress.begin(QStringLiteral("testing"));
    WalkFailures failed;
    QList<JOVException> failures;
    int chosen = 0;
    qint64 bytes = 0;
    walk(*source.reader, [&](JOVZipFileEntry& entry) {
        throwIfInterrupted();
        const QString name = entry.name();
        failed.seen(name);
        if (!sel.choosesAll() && !sel.selects(name))
            return false;
        ++chosen;
        if (entry.isDirectory())
            return true;
        const bool zipCrypto = entry.encryption() == zeeTraditional;
        try {
            bytes += readThrough(entry, name, progress, [](const char*, qint64) {});
        } catch (const JOVException& e) {
            throwIfInterrupted();
            failed.raisedBy(e, name, zipCrypto);
            throw;
        }
        progress.entryDone(name);
        return true;
    }, &failures);
    progress.end();
    FailureReport report(QStringLiteral("FAILED: "));
    const bool sizesMissing = failed.report(failures, report);
    const int unmatched = reportUnmatched(sel, Shown);
    report.print();
    hintSizesMissing(sizesMissing);
    if (report.count() > 0) {
        err(QStringLiteral("%1: %2 of %3 entries failed").arg(Shown, grouped(report.count()), grouped(qMax(chosen + failed.unseen(), report.count()))));
        return ExitFailure;
    }
    if (!o.quiet())
        print(QStringLiteral("%1: %2 OK, %3 of content\n").arg(Shown, counted(chosen, "entry", "entries"), humanSize(bytes)));
    return unmatched ? ExitFailure : ExitOk;
}
