// extract: the chosen entries into DIR, or their content to standard output.
//
// Entries go to the library in one call (extractFilesContinuing on the archive pruned to them,
// never saved: its worker threads, its progress and cancel, its walk that never passes a
// symbolic link, its times, permissions and links). Entries the tool places (-j,
// --strip-components, a new name typed at the question about an existing file) are renamed in
// that archive first (setName), so the library writes them where they go and finds two that
// land on one file. Only a target setName cannot take (a path outside DIR typed at the
// question, a name with a backslash) is written by the tool itself, through the entry
// (saveToFile, which restores times and permissions too), the folders on its way made by the
// tool, which refuses a link or a file among them as the library does.
//
// Files that exist already are never replaced silently: --overwrite and --keep decide up
// front; otherwise a terminal is asked per file, and without one they are kept, named, and the
// exit status is 1. Two entries that land on one file are the same question: the later one is
// not written unless --overwrite (or the answer) lets it replace the earlier one's file
// (setOverwritesDuplicates), and without a terminal the library's refusal is said once.
#include "archive.h"
#include "batch.h"
#include "commands.h"
#include "messages.h"
#include "streamread.h"
#include "targetpath.h"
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

struct Item {
    int index = -1;
    QString name;
    QString target; // below DIR, or absolute (a new name typed)
    bool isDir = false;
    bool isSymlink = false;
    bool zipCrypto = false; // damage may be a wrong password
    qint64 size = 0;
    bool renamed = false; // the library writes it under target
    bool alone = false;   // the tool writes it
    bool dropped = false; // not extracted: a file there is kept
};

class Extraction {
public:
    Extraction(OpenedArchive& opened, const Options& o, const QString& directory, PasswordPrompt& prompt, Progress& progress)
        : m_opened(opened), m_o(o), m_dir(directory), m_prompt(prompt), m_progress(progress), m_policy(o.existing)
    {
    }

    int run(const std::vector<int>& chosen, int unmatched);

private:
    void mapTargets(const std::vector<int>& chosen);
    void place(Item& item, const QString& target);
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
    PasswordPrompt& m_prompt;
    Progress& m_progress;
    ExistingFiles m_policy;
    bool m_duplicatesAllowed = false; // an answer let a later entry replace an earlier one's file
    std::vector<Item> m_items;
    QSet<QString> m_madeFolders;
    FailureReport m_report;
    QStringList m_notReplaced; // files that were there before
    QStringList m_collided;    // entries that land where an earlier one went, not written
    int m_kept = 0;
    int m_keptDuplicates = 0; // --keep: later entries of a file an earlier one wrote
    int m_written = 0;
};

// A target the tool chose (-j, --strip-components, a new name): the library writes it under
// that name where setName takes the name as it is; the tool where not.
void Extraction::place(Item& item, const QString& target)
{
    item.target = target;
    item.renamed = true;
    item.alone = QDir::isAbsolutePath(target) || fileNameToZipName(target) != target;
}

void Extraction::mapTargets(const std::vector<int>& chosen)
{
    const bool placing = m_o.junkPaths || m_o.stripComponents > 0;
    for (int index : chosen) {
        const JOVZipEntryFacts entry = m_opened.archive.entryFacts(index); // no entry object made
        Item item;
        item.index = index;
        item.name = entry.name;
        item.isDir = entry.isDirectory;
        item.isSymlink = entry.isSymLink;
        item.zipCrypto = entry.encryption == zeeTraditional;
        item.size = entry.uncompressedSize;
        QStringList parts;
        const bool safe = partsBelowTarget(Selection::bare(item.name), &parts) && !parts.isEmpty();
        if (!placing) {
            // The library refuses an unsafe name itself; it is no file of DIR's to ask about.
            item.target = safe ? parts.join(QLatin1Char('/')) : QString();
            m_items.push_back(item);
            continue;
        }
        if (!safe) {
            m_report.add(JOVException(JOVZIP_ERROR_PATH_OUTSIDE_TARGET,
                                      QStringLiteral("%1 would be written outside %2: skipped").arg(printable(item.name), m_dir)),
                         item.name);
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
        place(item, parts.join(QLatin1Char('/')));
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
            if (collision && !item.alone)
                return; // the library refuses it and names both; said once, at the end
            item.dropped = true;
            (collision ? m_collided : m_notReplaced) << (collision ? item.name : item.target);
            return;
        }
        QString answer;
        if (!askOnTerminal(QStringLiteral("replace %1? [y]es, [n]o, [A]ll, [N]one, [r]ename: ").arg(printable(shown(item.target))),
                           &answer)) {
            throwIfInterrupted();
            m_policy = ExistingFiles::Keep; // input ended: nothing more is replaced
            continue;
        }
        answer = answer.trimmed();
        if (answer == QLatin1String("y") || answer == QLatin1String("yes")) {
            if (collision)
                m_duplicatesAllowed = true;
            return;
        }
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
            if (!askOnTerminal(QStringLiteral("new name (in %1/): ").arg(printable(m_dir)), &name) || name.trimmed().isEmpty()) {
                throwIfInterrupted();
                continue;
            }
            place(item, QDir::cleanPath(name.trimmed()));
            struct stat status;
            const bool exists = QDir::isAbsolutePath(item.target) ? lstatOf(item.target, &status)
                                                                   : probe.stateOf(item.target) == TargetProbe::Exists;
            if (!exists)
                return;
            collision = false;
        }
        // anything else: asked again
    }
}

void Extraction::settleExisting()
{
    const bool folderExists = QFileInfo(m_dir).isDir(); // else nothing is in it yet
    TargetProbe probe(m_dir);
    QSet<QString> landing; // where the entries before put files: a second entry there finds the first
    for (Item& item : m_items) {
        if (item.isDir || item.target.isEmpty())
            continue;
        const bool collision = landing.contains(shown(item.target));
        const bool exists = collision || (folderExists && probe.stateOf(item.target) == TargetProbe::Exists);
        if (exists)
            decide(item, probe, collision);
        if (!item.dropped)
            landing.insert(shown(item.target));
    }
    if (m_policy == ExistingFiles::Overwrite)
        m_duplicatesAllowed = true;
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
    const QByteArray text = QFile::encodeName(entry.symLinkTarget());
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

// The few entries the library cannot write where they go, one by one (before the library's
// call, which prunes the archive to its own entries).
void Extraction::extractAlone()
{
    for (const Item& item : m_items) {
        if (!item.alone || item.dropped)
            continue;
        throwIfInterrupted();
        m_progress.begin(QStringLiteral("extracting"), item.size, 1);
        m_progress.update(0, 0, item.name);
        try {
            extractOne(item);
            ++m_written;
        } catch (const JOVException& e) {
            m_report.add(e, item.name, item.zipCrypto);
        }
    }
}

void Extraction::extractTogether()
{
    std::vector<int> indices;
    // The items by the name the library knows them by, in archive order: names may repeat.
    QHash<QString, QList<const Item*>> byName;
    for (const Item& item : m_items) {
        if (item.alone || item.dropped)
            continue;
        indices.push_back(item.index);
        if (!item.renamed) {
            byName[item.name].append(&item);
            continue;
        }
        JOVZipFileEntry entry = m_opened.archive.items(item.index);
        entry.setName(item.target);
        m_prompt.setShownName(entry.name(), item.name);
        byName[entry.name()].append(&item);
    }
    if (indices.empty())
        return;
    m_opened.archive.setOverwritesDuplicates(m_duplicatesAllowed);
    m_progress.begin(QStringLiteral("extracting"));
    const QString directory = m_dir;
    const BatchOutcome outcome = runBatch(m_opened, indices, m_progress, [&directory](JOVZipFile& archive, QList<JOVException>* failures) {
        return archive.extractFilesContinuing(directory, QString(), failures);
    });
    m_written += outcome.done;
    QHash<QString, int> taken; // failures so far per name: they come in archive order
    for (const EntryFailure& f : outcome.failures) {
        const bool duplicate = f.failure.kind == JOVZIP_ERROR_DUPLICATE_TARGET;
        const QList<const Item*> items = byName.value(f.entry);
        // A duplicate is never the first of its name.
        const int at = taken.value(f.entry) + (duplicate && !taken.contains(f.entry) ? 1 : 0);
        taken.insert(f.entry, at + 1);
        const Item* item = items.isEmpty() ? nullptr : items.value(qMin(at, items.size() - 1));
        const QString name = item ? item->name : f.entry;
        if (duplicate) {
            if (m_policy == ExistingFiles::Keep)
                ++m_keptDuplicates; // the first one's file stays, as --keep keeps files
            else
                m_collided << name;
            continue;
        }
        m_report.add(f.failure, name, item && item->zipCrypto);
    }
}

int Extraction::run(const std::vector<int>& chosen, int unmatched)
{
    mapTargets(chosen);
    checkTargetWritable(); // before any question: nothing is asked that could not be done
    settleExisting();
    if (std::any_of(m_items.begin(), m_items.end(), [](const Item& i) { return !i.dropped; }) && !QDir().mkpath(m_dir))
        throw JOVException(QStringLiteral("cannot create the directory %1").arg(m_dir));
    extractAlone();
    extractTogether();
    m_progress.end();

    m_report.print();
    int status = unmatched || m_report.count() ? ExitFailure : ExitOk;
    if (reportExtracted(m_opened.fileName, m_dir, m_report.count(), m_written, m_o.quiet(), m_notReplaced, m_collided, m_kept,
                        m_keptDuplicates))
        status = ExitFailure;
    return status;
}

// The content of the chosen entries, one after the other, on standard output, read through
// each entry's stream in bounded memory. A failure found at an entry's end (its CRC-32, its
// authentication code) comes after its bytes were written, as with unzip -p. A wrong password
// is asked again inside openReadStream (PasswordPrompt).
int extractToStdout(OpenedArchive& opened, const std::vector<int>& chosen, Progress& progress, int unmatched)
{
    qint64 total = 0;
    int files = 0;
    for (int i : chosen) {
        const JOVZipEntryFacts entry = opened.archive.entryFacts(i);
        if (!entry.isDirectory) {
            total += entry.uncompressedSize;
            ++files;
        }
    }
    progress.begin(QStringLiteral("extracting"), total, files);
    FailureReport report;
    QByteArray buffer(static_cast<int>(StdoutChunk), Qt::Uninitialized);
    for (int i : chosen) {
        JOVZipFileEntry entry = opened.archive.items(i);
        if (entry.isDirectory())
            continue;
        throwIfInterrupted();
        const QString name = entry.name();
        const bool zipCrypto = entry.encryption() == zeeTraditional;
        std::unique_ptr<JOVZipEntryReader> reader;
        try {
            reader.reset(entry.openReadStream());
        } catch (const JOVException& e) {
            throwIfInterrupted();
            report.add(e, name, zipCrypto);
            progress.entryDone(name);
            continue;
        }
        qint64 n;
        while ((n = reader->read(buffer.data(), buffer.size())) > 0) {
            if (!printBytes(buffer.constData(), n))
                throw JOVException(JOVZIP_ERROR_CONTENT_WRITE_FAILED,
                                   QStringLiteral("cannot write to standard output: %1").arg(systemReason(errno)), systemReason(errno));
            progress.advance(n, name);
            throwIfInterrupted();
        }
        if (n < 0)
            report.add(reader->failure(), name, zipCrypto);
        progress.entryDone(name);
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
        if (pattern.matches(Selection::bare(archive.entryFacts(i).name)))
            return true;
    return false;
}

} // namespace

int extractCommand(const Options& o)
{
    if (o.words.isEmpty())
        throw UsageError{QStringLiteral("extract needs ARCHIVE"), o.command};
    const QString archiveName = o.words[0];
    if (chooseRoute(archiveName, o.command) == ArchiveRoute::StandardInput)
        return extractFromStandardInput(o);
    PasswordPrompt prompt;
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
        return extractToStdout(opened, chosen, progress, unmatched);
    Extraction extraction(opened, o, directory, prompt, progress);
    try {
        return extraction.run(chosen, unmatched);
    } catch (Interrupted& stop) {
        stop.left = QStringLiteral("the files extracted before the stop are whole; none was left half written");
        throw;
    }
}
