// extract: the chosen entries into DIR, or their content to standard output.
//
// Entries that keep their names go to the library in one call (extractFilesContinuing on the
// archive pruned to them: its worker threads, its walk that never passes a symbolic link, its
// times, permissions and links). Entries the tool places itself (-j, --strip-components, a
// new name typed at the question about an existing file) are written one by one through the
// entry (saveToFile, which restores times and permissions too), the folders on their way made
// by the tool, which refuses a link or a file among them as the library does.
//
// Files that exist already are never replaced silently: --overwrite and --keep decide up
// front; otherwise a terminal is asked per file, and without one they are kept, named, and the
// exit status is 1.
#include "archive.h"
#include "batch.h"
#include "commands.h"
#include "entryfacts.h"
#include "messages.h"
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 MaxLinkText = 4096; // longer content is no link text
constexpr qint64 StdoutChunk = 256 * 1024;

QString systemReason(int error) { return QString::fromLocal8Bit(strerror(error)); }

bool lstatOf(const QString& path, struct stat* status)
{
    return ::lstat(QFile::encodeName(path).constData(), status) == 0;
}

// What lies at DIR/relative, looked at without following links below DIR (the folders on the
// way are remembered).
class TargetProbe {
public:
    enum State { Missing, Exists, Blocked }; // Blocked: a link or a file where a folder of the path should be

    explicit TargetProbe(const QString& directory) : m_root(directory + QLatin1Char('/')) {}

    State stateOf(const QString& relative)
    {
        const int last = relative.lastIndexOf(QLatin1Char('/'));
        if (last > 0) {
            const State folder = folderState(relative.left(last));
            if (folder != Exists)
                return folder;
        }
        struct stat status;
        return lstatOf(m_root + relative, &status) ? Exists : Missing;
    }

private:
    State folderState(const QString& folder)
    {
        const auto known = m_folders.constFind(folder);
        if (known != m_folders.constEnd())
            return known.value();
        State state;
        const int last = folder.lastIndexOf(QLatin1Char('/'));
        const State above = last > 0 ? folderState(folder.left(last)) : Exists;
        if (above != Exists) {
            state = above;
        } else {
            struct stat status;
            state = !lstatOf(m_root + folder, &status) ? Missing : S_ISDIR(status.st_mode) ? Exists : Blocked;
        }
        m_folders.insert(folder, state);
        return state;
    }

    QString m_root;
    QHash<QString, State> m_folders;
};

// The folders and last name an entry name gives below the target, as the library's extraction
// takes it: one leading '/' dropped, "." and empty parts left out; refused (false) for a ".."
// part (backslashes separate here too, for archives made on Windows), "//" or a drive letter.
bool partsBelowTarget(const QString& name, QStringList* parts)
{
    QString relative = name;
    if (relative.startsWith(QLatin1Char('/')) || relative.startsWith(QLatin1Char('\\')))
        relative.remove(0, 1);
    if (relative.startsWith(QLatin1Char('/')) || relative.startsWith(QLatin1Char('\\'))
        || (relative.size() >= 2 && relative[1] == QLatin1Char(':') && relative[0].isLetter()))
        return false;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    if (relative.split(separators).contains(QStringLiteral("..")))
        return false;
    *parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts->removeAll(QStringLiteral("."));
    return true;
}

struct Item {
    int index = -1;
    QString name;
    QString target; // below DIR, or absolute (a new name typed)
    bool isDir = false;
    bool isSymlink = false;
    qint64 size = 0;
    bool alone = false;   // placed by the tool, not the library
    bool dropped = false; // not extracted: a file there is kept
};

class Extraction {
public:
    Extraction(OpenedArchive& opened, const Options& o, const QString& directory, TerminalPassword& prompt, Progress& progress)
        : m_opened(opened), m_o(o), m_dir(directory), m_prompt(prompt), m_progress(progress), m_policy(o.existing)
    {
    }

    int run(const std::vector<int>& chosen, int unmatched);

private:
    void mapTargets(const std::vector<int>& chosen);
    void checkTargetWritable();
    void settleExisting();
    void decide(Item& item, TargetProbe& probe, bool collision);
    void extractAlone();
    void extractTogether();
    void extractOne(const Item& item);
    void makeFolders(const Item& item);
    void writeLink(JOVZipFileEntry& entry, const Item& item, const QString& path);
    QString shown(const QString& target) const
    {
        return QDir::isAbsolutePath(target) ? target : QDir::cleanPath(m_dir + QLatin1Char('/') + target);
    }

    OpenedArchive& m_opened;
    const Options& m_o;
    QString m_dir;
    TerminalPassword& m_prompt;
    Progress& m_progress;
    ExistingFiles m_policy;
    std::vector<Item> m_items;
    QSet<QString> m_madeFolders;
    FailureReport m_report;
    QStringList m_notReplaced; // files that were there before
    QStringList m_collided;    // entries placed (-j, --strip-components) where an earlier one went
    int m_kept = 0;
    int m_written = 0;
};

void Extraction::mapTargets(const std::vector<int>& chosen)
{
    const bool placing = m_o.junkPaths || m_o.stripComponents > 0;
    for (int index : chosen) {
        JOVZipFileEntry entry = m_opened.archive.items(index);
        const EntryFacts f = factsOf(entry, placing);
        Item item;
        item.index = index;
        item.name = f.name;
        item.isDir = f.isDirectory;
        item.isSymlink = f.isSymlink;
        item.size = f.size;
        item.alone = placing;
        QStringList parts;
        const bool safe = partsBelowTarget(Selection::bare(f.name), &parts) && !parts.isEmpty();
        if (!placing) {
            // The library refuses an unsafe name itself; it is no file of DIR's to ask about.
            item.target = safe ? parts.join(QLatin1Char('/')) : QString();
            m_items.push_back(item);
            continue;
        }
        if (!safe) {
            m_report.add(JOVException(JOVZIP_ERROR_PATH_OUTSIDE_TARGET,
                                      QStringLiteral("%1 would be written outside %2: skipped").arg(printable(f.name), m_dir)),
                         f.name);
            continue;
        }
        if (m_o.junkPaths) {
            if (item.isDir)
                continue; // -j makes no folders, as unzip -j
            parts = parts.mid(parts.size() - 1);
        } else {
            if (parts.size() <= m_o.stripComponents)
                continue;
            parts = parts.mid(m_o.stripComponents);
        }
        item.target = parts.join(QLatin1Char('/'));
        m_items.push_back(item);
    }
}

// A folder nothing can be written into is said once, not once per entry.
void Extraction::checkTargetWritable()
{
    const QFileInfo target(m_dir);
    if (target.exists() && !target.isDir())
        throw JOVException(JOVZIP_ERROR_OPEN_FAILED, QStringLiteral("cannot extract into %1: it is not a directory").arg(m_dir));
    QString existing = QDir::cleanPath(QDir(m_dir).absolutePath());
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/"))
        existing = QFileInfo(existing).path();
    if (::access(QFile::encodeName(existing).constData(), W_OK | X_OK) == 0)
        return;
    const int reason = errno;
    // Into an existing folder whose subfolders all exist and are writable, it may still work.
    bool makesSomethingThere = !target.exists();
    for (const Item& item : m_items) {
        if (makesSomethingThere)
            break;
        if (item.dropped || item.target.isEmpty() || QDir::isAbsolutePath(item.target))
            continue;
        const QString first = item.target.section(QLatin1Char('/'), 0, 0);
        struct stat status;
        makesSomethingThere = !lstatOf(m_dir + QLatin1Char('/') + first, &status) || !S_ISDIR(status.st_mode)
                              || item.target == first;
    }
    if (!makesSomethingThere)
        return;
    if (target.exists())
        throw JOVException(JOVZIP_ERROR_OPEN_FAILED, QStringLiteral("cannot write into %1: %2").arg(m_dir, systemReason(reason)),
                           systemReason(reason));
    throw JOVException(JOVZIP_ERROR_OPEN_FAILED,
                       QStringLiteral("cannot create %1: cannot write into %2: %3").arg(m_dir, existing, systemReason(reason)),
                       systemReason(reason));
}

void Extraction::decide(Item& item, TargetProbe& probe, bool collision)
{
    for (;;) {
        switch (m_policy) {
        case ExistingFiles::Overwrite:
            return;
        case ExistingFiles::Keep:
            item.dropped = true;
            ++m_kept;
            return;
        case ExistingFiles::Ask:
            break;
        }
        if (!canAskQuestions()) {
            item.dropped = true;
            (collision ? m_collided : m_notReplaced) << (collision ? item.name : item.target);
            return;
        }
        QString answer;
        if (!askOnTerminal(QStringLiteral("replace %1? [y]es, [n]o, [A]ll, [N]one, [r]ename: ").arg(printable(shown(item.target))),
                           &answer)) {
            m_policy = ExistingFiles::Keep; // input ended: nothing more is replaced
            continue;
        }
        answer = answer.trimmed();
        if (answer == QLatin1String("y") || answer == QLatin1String("yes"))
            return;
        if (answer == QLatin1String("n") || answer == QLatin1String("no")) {
            item.dropped = true;
            ++m_kept;
            return;
        }
        if (answer == QLatin1String("A")) {
            m_policy = ExistingFiles::Overwrite;
            continue;
        }
        if (answer == QLatin1String("N")) {
            m_policy = ExistingFiles::Keep;
            continue;
        }
        if (answer == QLatin1String("r")) {
            QString name;
            if (!askOnTerminal(QStringLiteral("new name (in %1/): ").arg(printable(m_dir)), &name) || name.trimmed().isEmpty())
                continue;
            item.target = QDir::cleanPath(name.trimmed());
            if (!item.alone) { // the tool writes it now, a link as a link
                JOVZipFileEntry entry = m_opened.archive.items(item.index);
                item.isSymlink = factsOf(entry).isSymlink;
            }
            item.alone = true;
            struct stat status;
            const bool exists = QDir::isAbsolutePath(item.target) ? lstatOf(item.target, &status)
                                                                   : probe.stateOf(item.target) == TargetProbe::Exists;
            if (!exists)
                return;
        }
        // anything else: asked again
    }
}

void Extraction::settleExisting()
{
    const bool folderExists = QFileInfo(m_dir).isDir(); // else nothing is in it yet
    TargetProbe probe(m_dir);
    QSet<QString> landing; // where the tool's own placing puts files: a second entry there finds the first
    for (Item& item : m_items) {
        if (item.isDir || item.target.isEmpty())
            continue;
        const bool collision = item.alone && landing.contains(item.target);
        const bool exists = collision || (folderExists && probe.stateOf(item.target) == TargetProbe::Exists);
        if (exists)
            decide(item, probe, collision);
        if (item.alone && !item.dropped)
            landing.insert(item.target);
    }
}

void Extraction::makeFolders(const Item& item)
{
    const QStringList parts = item.target.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const int folders = item.isDir ? parts.size() : parts.size() - 1;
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
        if (S_ISLNK(status.st_mode))
            throw JOVException(JOVZIP_ERROR_SYMLINK_IN_PATH,
                               QStringLiteral("%1 would be written through the symbolic link %2: skipped").arg(printable(item.name), path));
        if (!S_ISDIR(status.st_mode))
            throw JOVException(JOVZIP_ERROR_FILE_WRITE_FAILED,
                               QStringLiteral("cannot write %1: %2 is not a folder").arg(printable(item.name), path));
        m_madeFolders.insert(relative);
    }
}

void Extraction::writeLink(JOVZipFileEntry& entry, const Item& item, const QString& path)
{
    if (item.size > MaxLinkText)
        throw JOVException(JOVZIP_ERROR_FILE_WRITE_FAILED,
                           QStringLiteral("cannot write %1: a link of %2 bytes").arg(printable(item.name)).arg(item.size));
    std::unique_ptr<JOVZipEntryReader> reader(entry.openReadStream());
    const QByteArray text = reader->read(MaxLinkText + 1);
    if (reader->hasFailed())
        throw reader->failure();
    const QByteArray temporary = QFile::encodeName(path) + ".jovzip-link-" + QByteArray::number(::getpid());
    if (::symlink(text.constData(), temporary.constData()) != 0
        || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const int reason = errno;
        ::unlink(temporary.constData());
        throw JOVException(JOVZIP_ERROR_FILE_WRITE_FAILED, QStringLiteral("cannot write %1: %2").arg(printable(item.name), systemReason(reason)),
                           systemReason(reason));
    }
}

void Extraction::extractOne(const Item& item)
{
    const bool absolute = QDir::isAbsolutePath(item.target);
    if (!absolute)
        makeFolders(item);
    if (item.isDir)
        return;
    const QString path = absolute ? item.target : m_dir + QLatin1Char('/') + item.target;
    struct stat status;
    if (lstatOf(path, &status)) {
        if (S_ISDIR(status.st_mode))
            throw JOVException(JOVZIP_ERROR_FILE_WRITE_FAILED,
                               QStringLiteral("cannot write %1: %2 is a folder").arg(printable(item.name), path));
        // A link there goes (the entry never writes through it); a file is replaced by rename.
        if (S_ISLNK(status.st_mode) && ::unlink(QFile::encodeName(path).constData()) != 0)
            throw JOVException(JOVZIP_ERROR_FILE_WRITE_FAILED,
                               QStringLiteral("cannot write %1: %2").arg(printable(item.name), systemReason(errno)), systemReason(errno));
    }
    JOVZipFileEntry entry = m_opened.archive.items(item.index);
    if (item.isSymlink)
        writeLink(entry, item, path);
    else
        entry.saveToFile(path);
}

void Extraction::extractAlone()
{
    qint64 total = 0;
    for (const Item& item : m_items)
        if (item.alone && !item.dropped)
            total += item.size;
    if (total == 0 && std::none_of(m_items.begin(), m_items.end(), [](const Item& i) { return i.alone && !i.dropped; }))
        return;
    m_progress.begin(QStringLiteral("extracting"), total);
    for (const Item& item : m_items) {
        if (!item.alone || item.dropped)
            continue;
        m_progress.update(m_progress.done(), item.name);
        for (;;) {
            try {
                extractOne(item);
                ++m_written;
            } catch (const JOVException& e) {
                // The callback asks again after reject(): a second try of this one entry.
                const bool encrypted = m_opened.archive.items(item.index).isEncrypted();
                if (mayBeWrongPassword(e, encrypted) && m_opened.password.isEmpty()
                    && m_prompt.reject(item.name, e.kind == JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD))
                    continue;
                m_report.add(e, item.name);
            }
            break;
        }
        m_progress.advance(item.size, item.name);
    }
}

void Extraction::extractTogether()
{
    std::vector<int> indices;
    qint64 bytes = 0;
    for (const Item& item : m_items)
        if (!item.alone && !item.dropped) {
            indices.push_back(item.index);
            bytes += item.size;
        }
    if (indices.empty())
        return;
    // One call over all of them: the library reports nothing until it returns (the API
    // issue's progress callback and cancel go into this call).
    m_progress.note(QStringLiteral("extracting %1 entries (%2) into %3 ...").arg(grouped(static_cast<qint64>(indices.size())), humanSize(bytes), m_dir));
    const QString directory = m_dir;
    const BatchOutcome outcome =
        runBatch(m_opened, m_o, indices, m_prompt, [&directory](JOVZipFile& archive, QList<JOVException>* failures) {
            return archive.extractFilesContinuing(directory, QString(), failures);
        });
    m_written += outcome.done;
    for (const EntryFailure& f : outcome.failures)
        m_report.add(f.failure, f.entry);
}

int Extraction::run(const std::vector<int>& chosen, int unmatched)
{
    mapTargets(chosen);
    checkTargetWritable(); // before any question: nothing is asked that could not be done
    settleExisting();
    if (std::any_of(m_items.begin(), m_items.end(), [](const Item& i) { return !i.dropped; }) && !QDir().mkpath(m_dir))
        throw JOVException(QStringLiteral("cannot create the directory %1").arg(m_dir));
    // The tool's own first: the library's call prunes the archive to its entries.
    extractAlone();
    extractTogether();
    m_progress.end();

    m_report.print();
    int status = unmatched || m_report.count() ? ExitFailure : ExitOk;
    if (!m_notReplaced.isEmpty()) {
        err(QStringLiteral("%1 in %2 and not replaced: %3 (--overwrite to replace, --keep to keep without an error)")
                .arg(m_notReplaced.size() == 1 ? QStringLiteral("1 file exists already")
                                               : QStringLiteral("%1 files exist already").arg(grouped(m_notReplaced.size())),
                     m_dir, someNames(m_notReplaced)));
        status = ExitFailure;
    }
    if (!m_collided.isEmpty()) {
        err(QStringLiteral("%1 not extracted: %2 (an entry before lands on the same file; --overwrite lets the later "
                           "replace it)")
                .arg(counted(m_collided.size(), "entry", "entries"), someNames(m_collided)));
        status = ExitFailure;
    }
    const QString kept = m_kept ? QStringLiteral(", %1 kept").arg(counted(m_kept, "existing file", "existing files")) : QString();
    if (m_report.count() > 0)
        err(QStringLiteral("%1: %2 failed, %3 extracted into %4%5")
                .arg(m_opened.fileName, counted(m_report.count(), "entry", "entries"))
                .arg(m_written)
                .arg(m_dir, kept));
    else if (!m_o.quiet())
        print(QStringLiteral("extracted %1: %2 into %3%4\n").arg(m_opened.fileName, counted(m_written, "entry", "entries"), m_dir, kept));
    return status;
}

// The content of the chosen entries, one after the other, on standard output, read through
// each entry's stream in bounded memory. A failure found at an entry's end (its CRC-32, its
// authentication code) comes after its bytes were written, as with unzip -p.
int extractToStdout(OpenedArchive& opened, const std::vector<int>& chosen, TerminalPassword& prompt, Progress& progress,
                    int unmatched)
{
    qint64 total = 0;
    for (int i : chosen)
        total += opened.archive.items(i).uncompressedSize64();
    progress.begin(QStringLiteral("extracting"), total);
    FailureReport report;
    QByteArray buffer(static_cast<int>(StdoutChunk), Qt::Uninitialized);
    for (int i : chosen) {
        JOVZipFileEntry entry = opened.archive.items(i);
        const EntryFacts f = factsOf(entry, false);
        if (f.isDirectory)
            continue;
        std::unique_ptr<JOVZipEntryReader> reader;
        for (;;) {
            try {
                reader.reset(entry.openReadStream());
            } catch (const JOVException& e) {
                if (e.kind == JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD && opened.password.isEmpty() && prompt.reject(f.name))
                    continue;
                report.add(e, f.name);
            }
            break;
        }
        if (!reader)
            continue;
        qint64 n;
        while ((n = reader->read(buffer.data(), buffer.size())) > 0) {
            if (!printBytes(buffer.constData(), n))
                throw JOVException(JOVZIP_ERROR_CONTENT_WRITE_FAILED,
                                   QStringLiteral("cannot write to standard output: %1").arg(systemReason(errno)), systemReason(errno));
            progress.advance(n, f.name);
        }
        if (n < 0)
            report.add(reader->failure(), f.name);
    }
    progress.end();
    report.print();
    return unmatched || report.count() ? ExitFailure : ExitOk;
}

// Whether a word after ARCHIVE names entries (then it is a PATTERN) rather than DIR.
bool namesEntries(JOVZipFile& archive, const QString& word)
{
    if (hasWildcards(word))
        return true;
    const PatternList pattern(QStringList{word});
    const int n = archive.count();
    for (int i = 0; i < n; ++i)
        if (pattern.matches(Selection::bare(archive.items(i).name())))
            return true;
    return false;
}

} // namespace

int extractCommand(const Options& o)
{
    if (o.words.isEmpty())
        throw UsageError{QStringLiteral("extract needs ARCHIVE"), o.command};
    const QString archiveName = o.words[0];
    refuseStandardStream(archiveName, o.command);
    TerminalPassword prompt;
    OpenedArchive opened = openArchive(archiveName, o, &prompt);

    // extract ARCHIVE [DIR] [PATTERN...]: the first word is DIR unless it names entries of the
    // archive or holds a wildcard; -d DIR (or -C DIR) says so outright.
    QStringList words = o.words.mid(1);
    QString directory = QStringLiteral(".");
    if (o.directoryGiven)
        directory = o.directory;
    else if (!o.toStdout && !words.isEmpty() && !namesEntries(opened.archive, words.first()))
        directory = words.takeFirst();
    while (directory.size() > 1 && directory.endsWith(QLatin1Char('/')))
        directory.chop(1);

    const Selection sel(words + o.include, o.exclude);
    const std::vector<int> chosen = chosenEntries(opened.archive, sel);
    const int unmatched = reportUnmatched(sel, archiveName);

    // Content on standard output: a progress line there would run into it.
    Options shown = o;
    if (o.toStdout && isatty(STDOUT_FILENO) == 1 && o.progress == ProgressMode::Auto)
        shown.progress = ProgressMode::Never;
    Progress progress(shown.progress);
    if (o.toStdout)
        return extractToStdout(opened, chosen, prompt, progress, unmatched);
    Extraction extraction(opened, o, directory, prompt, progress);
    return extraction.run(chosen, unmatched);
}
