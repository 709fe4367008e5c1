// Archives out to a whole tree, and tested: extractFiles and extractFilesContinuing write every
// selected entry below a target directory and nowhere else, testEntries decodes every entry.
// The calling thread takes the entries in order and does everything that names something on
// disk or asks the caller (paths, folders, links, passwords); worker threads decode the files'
// content and write and name them. (Trees in: DirectoryBatch.cpp.)
#include "CJOVZipFile.h"
#include "ForwardReader.h"
#include "ArchiveOperation.h"
#include "OrderedJobs.h"
#include "RecordRuns.h"
#include "WorkerPool.h"
#include "../entry/CJOVZipFileEntry.h"
#include "../filesystem/NewFile.h"
#include "../filesystem/TargetDirectory.h"
#include "../foundation/zipraise.h"
#include "../format/ZipNames.h"
#include <jovcommon/jovcommon.h>
#include <jovzip/KComPtr.h>
#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <cerrno>
#include <deque>
#include <exception>
#include <memory>

namespace {

bool isSeparator(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); }

// The part of a (native) entry name that goes below the target, or a null string when the name
// would leave it: a ".." component, an absolute path or a drive. Backslashes count as
// separators here whatever the system, since archives made on Windows may carry them.
QString pathBelowTarget(const QString& name)
{
    QString relative = name;
    if (!relative.isEmpty() && isSeparator(relative.front()))
        relative.remove(0, 1); // "/x" is written to target/x
    if (!relative.isEmpty() && isSeparator(relative.front()))
        return QString(); // "//server/share" and the like
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (drive.match(relative).hasMatch())
        return QString();
    // A ".." between separators of either kind; one pass, no list of parts (names of deep trees
    // are long, and every entry's is looked at).
    const int n = relative.size();
    for (int start = 0; start <= n;) {
        int end = start;
        while (end < n && !isSeparator(relative.at(end)))
            ++end;
        if (end - start == 2 && relative.at(start) == QLatin1Char('.') && relative.at(start + 1) == QLatin1Char('.'))
            return QString();
        start = end + 1;
    }
    return relative.isNull() ? QStringLiteral("") : relative;
}

// The directories and the last name of a relative path (pathBelowTarget's), without empty and
// "." components. Separators are the system's: on Unix a backslash stays part of a name.
QStringList componentsOf(const QString& relative)
{
    QStringList parts = QDir::fromNativeSeparators(relative).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    return parts;
}

QString extensionOf(const QString& path)
{
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? path : path.mid(dot + 1);
}

constexpr qint64 LongestLinkText = 4096; // PATH_MAX on Linux: no longer link can be made

// The failure of an entry as extractFilesContinuing and testEntries hand it out: naming the entry.
JOVException namingEntry(const JOVException& e, const QString& entryName)
{
    JOVException named(e);
    named.message = jovzip::messageNamingEntry(entryName, e.message);
    return named;
}

// One extraction below a target directory, entry by entry in archive order. Nothing is created
// or written through a symbolic link (TargetDirectory), and a file appears under its name only
// once its content is whole and checks out (NewFile): a failed entry leaves no file, and an
// earlier file of its name as it was.
//
// With several threads, the calling thread plans each entry in turn: it checks the name, makes
// the folders (so directories always come first), makes links, and asks for the password;
// a job on a worker thread then decodes the file's content into a new file in its folder and
// names it. The outcomes come back in archive order, so failures are reported as one thread
// reports them. An entry that would make a folder or a file where a file still being written is
// to be named (the same path, or one below it) waits for that file first: what ends up on disk,
// and every failure, is then what one thread would give. An extraction that ends at its first
// failure names its files on this thread, in archive order, so that no file of an entry after
// the failed one appears (their folders may have been made already).
class Extraction {
public:
    // Items waiting to be taken hold their folder's descriptor, and when files are named in
    // order also the new file's: both are bounded, since descriptors are few.
    static constexpr int Window = 1024;
    static constexpr int WindowNamingInOrder = 256;
    static constexpr int FoldersHeld = 64;

    Extraction(CJOVZipFile* archive, const QString& directory, const QString& extensionFilter, int threads,
               bool namingInOrder)
        : m_archive(archive), m_directory(directory), m_target(directory),
          m_jobs(threads, namingInOrder ? WindowNamingInOrder : Window), m_nameInOrder(namingInOrder && threads > 1)
    {
        const QString filter = extensionFilter.trimmed().remove(QLatin1Char(' '));
        m_selectAll = filter.isEmpty();
        if (m_selectAll)
            return;
        const QStringList items = filter.split(QLatin1Char(';'), Qt::KeepEmptyParts);
        for (const QString& item : items) {
            const QString ext = extensionOf(item);
            if (ext == QLatin1String("*")) {
                m_selectAll = true;
                break;
            }
            m_wanted.insert(ext.toUpper());
        }
    }

    // Every entry in archive order. Without failures, the first failure (in archive order)
    // ends the extraction and is raised; with them, each failure is appended and the next
    // entry tried. The directories get their metadata at the end either way. Returns the
    // number of entries written (files, links and directories).
    int run(QList<JOVException>* failures, jovzip::ArchiveOperation* operation)
    {
        m_failures = failures;
        m_operation = operation;
        m_jobs.setProgress(&operation->progress());
        try {
            const int n = m_archive->count();
            qint64 content = 0;
            for (int i = 0; i < n; ++i)
                content = jovzip::addCounts(content, expectedBytes(i));
            operation->progress().addTotals(content, n);
            for (int i = 0; i < n; ++i) {
                try {
                    // Loaded records become passing entries, gone once their outcome is taken.
                    plan(i, m_archive->entryForOperation(i));
                } catch (const Stop&) {
                    throw;
                } catch (...) {
                    settledHere(i, 0, std::current_exception());
                    if (!m_failures)
                        break; // nothing more is begun; what came before still counts first
                }
                while (m_jobs.shouldTake())
                    take();
            }
            while (m_jobs.pending() > 0)
                take();
        } catch (const Stop&) {
            m_jobs.abandon();
            m_target.finish(); // the directories made so far get their metadata all the same
            std::rethrow_exception(m_failure);
        } catch (...) {
            m_jobs.abandon();
            m_target.finish();
            throw;
        }
        m_target.finish(); // now that everything in them is written
        return m_written;
    }

    // Entry by entry, for the forward reader: each entry is written (or its failure appended to
    // failures) before step() returns, and the directories get their metadata at done(). The
    // totals grow entry by entry: a stream says nothing of what is to come.
    void begin(QList<JOVException>* failures, jovzip::ArchiveOperation* operation)
    {
        m_failures = failures;
        m_operation = operation;
        m_jobs.setProgress(&operation->progress());
    }
    void step(int index)
    {
        m_operation->progress().addTotals(expectedBytes(index), 1);
        try {
            plan(index, KComPtr<IJOVZipFileEntry>(m_archive->entryAt(index)));
        } catch (...) {
            settledHere(index, 0, std::current_exception());
        }
        while (m_jobs.pending() > 0)
            take();
    }
    int done()
    {
        m_target.finish();
        return m_written;
    }

private:
    struct Stop {}; // the failure that ends the extraction was taken: m_failure

    bool selects(const QString& entryName) const
    {
        return m_selectAll || m_wanted.contains(extensionOf(jovzip::zipNameToFileName(entryName)).toUpper());
    }
    // The content an entry's extraction decodes, for the progress totals.
    qint64 expectedBytes(int index) const
    {
        if (m_archive->entryIsDirectory(index) || (!m_selectAll && !selects(m_archive->entryName(index))))
            return 0;
        return m_archive->entryUncompressedSize(index);
    }

    // What entry index makes on disk, on this thread; its file's content is left to a job.
    void plan(int index, const KComPtr<IJOVZipFileEntry>& held)
    {
        CJOVZipFileEntry* const entry = static_cast<CJOVZipFileEntry*>(static_cast<IJOVZipFileEntry*>(held));
        const QString entryName = entry->name();
        if (m_pending.empty())
            m_operation->progress().setEntryName(entryName);
        // Checked before anything is made for the entry: nothing is ever created outside target.
        const QString relative = pathBelowTarget(jovzip::zipNameToFileName(entryName));
        if (relative.isNull())
            jovzip::raiseError(JOVZIP_ERROR_PATH_OUTSIDE_TARGET,
                               {entryName, QDir::toNativeSeparators(excludeTrailingPathDelimiter(m_directory))});
        QStringList parts = componentsOf(relative);
        if (entry->isDirectory()) {
            waitForFilesAt(parts);
            m_target.folder(parts, entryName);
            m_target.deferDirectoryMetadata(parts, entry->extractionMetadata());
            settledHere(index, 1, nullptr, entryName);
            return;
        }
        if (parts.isEmpty()) // the target itself
            jovzip::raiseOpenFailure(jovzip::errnoReason(EISDIR), m_target.displayPath({}));
        waitForFilesAt(parts);
        const QString target = targetKeyOf(parts);
        const QString name = parts.takeLast();
        if (!m_selectAll && !m_wanted.contains(extensionOf(relative).toUpper())) {
            // The folders that would hold it are made all the same (never through a link), and
            // as before nothing is said when they cannot be.
            try {
                m_target.folder(parts, entryName);
            } catch (const JOVException&) {
            }
            settledHere(index, 0, nullptr, entryName);
            return;
        }
        const jovzip::TargetDirectory::Folder folder = m_target.folder(parts, entryName);
        refuseDuplicate(target, entryName, folder, name);
        if (entry->isSymlink()) {
            makeLink(entry, folder, name);
            made(target, index);
            settledHere(index, 1, nullptr, entryName);
            return;
        }
        const jovzip::FileMetadata metadata = entry->extractionMetadata();
        // Entries reading the archive file in place need their bytes before it may change (the
        // entry itself included, whose reading starts next); none may be reading meanwhile.
        if (!jovzip::NewFile::keepsOldFilesReadable()) {
            const QString path = m_target.displayPath(folder.components, name);
            if (m_archive->readsInPlaceFrom(path)) {
                while (m_jobs.pending() > 0)
                    take();
                m_archive->releaseInPlaceSource(path);
            }
        }
        const bool deviceForJob = !entry->hasStoredDevice(); // made next, dropped when taken
        const CJOVZipFileEntry::ExtractionTicket ticket = entry->prepareExtraction(); // the password, here
        parts.append(name);
        const quint64 key = keyOf(parts);
        const KComPtr<IJOVZipFileEntry> hold(entry); // the job's own reference
        const auto written = std::make_shared<std::unique_ptr<jovzip::NewFile>>();
        const bool nameHere = m_nameInOrder;
        // The job's work, run again by take() with another password where the callback gives one.
        const Work work = [this, hold, entry, folder, name, metadata, written, nameHere](
                              const CJOVZipFileEntry::ExtractionTicket& given) {
            std::unique_ptr<jovzip::NewFile> file;
            entry->extractPrepared(given, [&] {
                file = m_target.newFile(folder, name, metadata.hasMode);
                return file.get();
            });
            file->setMetadata(metadata);
            if (nameHere)
                *written = std::move(file); // named by take(), in order
            else
                file->commit();
            return 1;
        };
        m_jobs.submit(index, [work, ticket] { return work(ticket); });
        // Consecutive entries of one folder share its descriptor.
        const bool newFolder = folder.directory != m_lastFolder;
        m_lastFolder = folder.directory;
        m_pending.push_back(
            {key, target, written, newFolder, deviceForJob, entryName, entry->uncompressedSize64(), work, ticket, held});
        ++m_writing[key];
        if (newFolder && ++m_foldersHeld > FoldersHeld) {
            while (m_foldersHeld > FoldersHeld)
                take();
        }
    }

    // An entry settled on this thread, kept in line with the jobs (name: its name, where known).
    void settledHere(int index, int written, std::exception_ptr error = nullptr, const QString& name = QString())
    {
        m_jobs.submitDone(index, written, std::move(error));
        Pending settled;
        settled.name = name.isNull() ? m_archive->entryName(index) : name;
        settled.expected = expectedBytes(index);
        m_pending.push_back(std::move(settled));
    }

    void take()
    {
        const Pending pending = std::move(m_pending.front());
        m_pending.pop_front();
        if (pending.holdsFolder)
            --m_foldersHeld;
        jovzip::OrderedJobs::Outcome outcome = m_jobs.takeOldest();
        jovzip::OperationProgress& progress = m_operation->progress();
        progress.raiseIfCancelled(); // whatever the outcome: the extraction ends here
        if (pending.work && CJOVZipFileEntry::refusedPassword(outcome.error)) {
            CJOVZipFileEntry* entry = pending.entryObject();
            CJOVZipFileEntry::ExtractionTicket ticket = pending.ticket;
            while (CJOVZipFileEntry::refusedPassword(outcome.error) && entry->retryPassword(&ticket)) {
                jovzip::ProgressScope scope(&progress);
                try {
                    outcome.value = pending.work(ticket);
                    outcome.error = nullptr;
                } catch (...) {
                    outcome.error = std::current_exception();
                }
                outcome.worked += scope.takeCounted();
            }
        }
        // What settled here (a link's content) was counted on this thread.
        progress.entryFinished(pending.expected, pending.work ? outcome.worked : m_operation->takeCountedHere());
        if (!m_pending.empty())
            progress.setEntryName(m_pending.front().name);
        if (pending.dropsDevice)
            pending.entryObject()->dropInPlaceDevice(); // its job is done
        if (pending.file) {
            const auto it = m_writing.find(pending.key);
            if (--it.value() == 0)
                m_writing.erase(it);
        }
        if (!outcome.error && pending.file && *pending.file) {
            try {
                (*pending.file)->commit();
            } catch (...) {
                outcome.error = std::current_exception();
            }
            pending.file->reset();
        }
        if (!outcome.error) {
            m_written += outcome.value;
            if (!pending.target.isEmpty())
                made(pending.target, outcome.tag);
            progress.poll();
            return;
        }
        if (m_failures) {
            try {
                std::rethrow_exception(outcome.error);
            } catch (const JOVException& e) {
                m_failures->append(namingEntry(e, pending.name));
                progress.poll();
                return;
            } catch (...) {
            }
        }
        m_failure = outcome.error;
        throw Stop();
    }

    // Paths compared as a case-insensitive file system would, by a hash built one component at a
    // time (a path's text made afresh for each folder on the way cost the cube of the depth over
    // a deep tree): at worst, a collision or a case difference makes an entry wait that need
    // not have.
    static quint64 keyAfter(quint64 parent, const QString& component)
    {
        const quint64 h = qHash(component.toCaseFolded(), uint(parent ^ (parent >> 32)));
        return (parent ^ h) * 0x100000001B3ull + 0x9E3779B97F4A7C15ull;
    }
    static quint64 keyOf(const QStringList& components)
    {
        quint64 key = 0;
        for (const QString& c : components)
            key = keyAfter(key, c);
        return key;
    }

    // Where a file lands, as the file system tells names apart: a case-insensitive one (Windows,
    // macOS) takes "A.txt" and "a.txt" for one file.
    static QString targetKeyOf(const QStringList& components)
    {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
        return keyOf(components, components.size());
#else
        return components.join(QLatin1Char('/'));
#endif
    }

    // A second entry landing on the file or link an earlier one of this extraction made (two
    // entries of one name) fails naming both, unless the caller lets it replace that file. The
    // earlier entry's outcome is known here: waitForFilesAt took it.
    void refuseDuplicate(const QString& target, const QString& entryName,
                         const jovzip::TargetDirectory::Folder& folder, const QString& name)
    {
        const int earlier = madeBy(target);
        if (earlier < 0 || m_archive->overwritesDuplicates())
            return;
        jovzip::raiseError(JOVZIP_ERROR_DUPLICATE_TARGET,
                           {entryName, m_archive->entryName(earlier), m_target.displayPath(folder.components, name)});
    }

    // The files and links made so far, by a 64-bit hash of where they landed (targetKeyOf) and
    // the entry that made them, whose target is made again from its name to tell a true match:
    // a few bytes an entry, not its target's text. Targets whose hashes meet go in m_madeOthers.
    static quint64 targetHash(const QString& target)
    {
        return (quint64(qHash(target, 0)) << 32) | quint64(qHash(target, 0x9E3779B9u));
    }
    QString targetOfEntry(int index) const
    {
        return targetKeyOf(componentsOf(pathBelowTarget(jovzip::zipNameToFileName(m_archive->entryName(index)))));
    }
    void made(const QString& target, int index)
    {
        const quint64 hash = targetHash(target);
        const auto found = m_made.constFind(hash);
        if (found == m_made.constEnd() || targetOfEntry(found.value()) == target)
            m_made.insert(hash, index);
        else
            m_madeOthers.insert(target, index);
    }
    // The entry that made target, or -1.
    int madeBy(const QString& target) const
    {
        const auto found = m_made.constFind(targetHash(target));
        if (found == m_made.constEnd())
            return -1;
        if (targetOfEntry(found.value()) == target)
            return found.value();
        return m_madeOthers.value(target, -1);
    }

    // Waits for the files still being written at components or at any folder on the way there.
    void waitForFilesAt(const QStringList& components)
    {
        quint64 key = 0;
        for (int i = 0; i < components.size() && !m_writing.isEmpty(); ++i) {
            key = keyAfter(key, components.at(i));
            while (m_writing.contains(key))
                take();
        }
    }

    // A symbolic link entry becomes a link with its text as it is. Where it points does not
    // matter: no later entry is ever written through it.
    void makeLink(CJOVZipFileEntry* entry, const jovzip::TargetDirectory::Folder& folder, const QString& name)
    {
        const QString path = m_target.displayPath(folder.components, name);
        if (entry->uncompressedSize64() > LongestLinkText)
            jovzip::raiseOpenFailure(jovzip::errnoReason(ENAMETOOLONG), path);
        QByteArray text;
        {
            QBuffer sink(&text);
            sink.open(QIODevice::WriteOnly);
            entry->extractTo(&sink);
        }
        if (text.isEmpty() || text.contains('\0'))
            jovzip::raiseOpenFailure(jovzip::errnoReason(EINVAL), path);
        jovzip::FileMetadata metadata;
        metadata.setTime(entry->modificationTimeUtc());
        m_target.makeSymlink(folder, name, text, metadata);
    }

    CJOVZipFile* m_archive;
    QString m_directory;
    jovzip::TargetDirectory m_target;
    bool m_selectAll = false;
    QSet<QString> m_wanted;
    jovzip::OrderedJobs m_jobs; // its jobs use the members above until it is gone
    // Per item given to m_jobs, in order: the file it writes (empty for none) and, when files
    // are named in order, the new file its job leaves to be named.
    using Work = std::function<int(const CJOVZipFileEntry::ExtractionTicket&)>;
    struct Pending {
        quint64 key = 0;
        QString target; // where the file lands (targetKeyOf)
        std::shared_ptr<std::unique_ptr<jovzip::NewFile>> file;
        bool holdsFolder = false; // the first of its folder among the waiting items
        bool dropsDevice = false; // the entry's device was made for its job
        QString name;             // the entry's, for the progress
        qint64 expected = 0;      // its content in the progress totals
        Work work;                // its job's work, when it has one
        CJOVZipFileEntry::ExtractionTicket ticket;
        KComPtr<IJOVZipFileEntry> entry; // the entry of a job (a passing one goes with this)
        CJOVZipFileEntry* entryObject() const
        {
            return static_cast<CJOVZipFileEntry*>(static_cast<IJOVZipFileEntry*>(entry));
        }
    };
    const bool m_nameInOrder;
    std::deque<Pending> m_pending;
    QHash<quint64, int> m_writing; // files being written (by keyOf): their items not yet taken
    QHash<quint64, int> m_made;        // files and links made so far (targetHash) -> the entry that made it
    QHash<QString, int> m_madeOthers;  // those whose hash another target had first
    std::shared_ptr<jovzip::DirectoryDescriptor> m_lastFolder;
    int m_foldersHeld = 0;
    QList<JOVException>* m_failures = nullptr;
    jovzip::ArchiveOperation* m_operation = nullptr;
    std::exception_ptr m_failure;
    int m_written = 0;
};

} // namespace

struct jovzip::EntryByEntryExtraction::State {
    State(CJOVZipFile* archive, const QString& directory, const QString& filter)
        : operation(archive), extraction(archive, directory, filter, 1, false)
    {
    }
    jovzip::ArchiveOperation operation;
    Extraction extraction;
};

jovzip::EntryByEntryExtraction::EntryByEntryExtraction(CJOVZipFile* archive, const QString& directory,
                                                       const QString& extensionFilter, QList<JOVException>* failures)
    : m_state(new State(archive, directory, extensionFilter))
{
    m_state->extraction.begin(failures, &m_state->operation);
}

jovzip::EntryByEntryExtraction::~EntryByEntryExtraction() = default;

void jovzip::EntryByEntryExtraction::extract(int index) { m_state->extraction.step(index); }

int jovzip::EntryByEntryExtraction::finish()
{
    const int written = m_state->extraction.done();
    m_state->operation.finish();
    return written;
}

void CJOVZipFile::extractFiles(QString directory, QString extensionFilter)
{
    jovzip::ArchiveOperation operation(this);
    Extraction extraction(this, directory, extensionFilter, jovzip::entryThreadCount(), true);
    extraction.run(nullptr, &operation);
    operation.finish();
}

int CJOVZipFile::extractFilesContinuing(QString directory, QString extensionFilter, QList<JOVException>* failures)
{
    jovzip::ArchiveOperation operation(this);
    QList<JOVException> dropped; // a null failures still gets every entry tried
    Extraction extraction(this, directory, extensionFilter, jovzip::entryThreadCount(), false);
    const int written = extraction.run(failures ? failures : &dropped, &operation);
    operation.finish();
    return written;
}

int CJOVZipFile::testEntries(QList<JOVException>* failures)
{
    jovzip::ArchiveOperation operation(this);
    jovzip::OperationProgress& progress = operation.progress();
    jovzip::OrderedJobs jobs(jovzip::entryThreadCount(), 1024); // a waiting item holds a job only
    jobs.setProgress(&progress);
    const bool named = progress.reports();
    int passed = 0;
    const int n = count();
    qint64 content = 0;
    for (int i = 0; i < n; ++i)
        content = jovzip::addCounts(content, entryIsDirectory(i) ? 0 : entryUncompressedSize(i));
    progress.addTotals(content, n);

    // What waits for its outcome, in order: an entry object's job, or a run of loaded records
    // (tested without objects) and entries reading their bytes in place, tested together on a
    // worker from one read (RecordRuns.h).
    struct Pending {
        KComPtr<IJOVZipFileEntry> entry; // null for a run
        int position = -1;
        bool dropsDevice = false;        // its device was made for the job
        CJOVZipFileEntry::ExtractionTicket ticket; // for a retry
        std::shared_ptr<std::vector<jovzip::RecordOutcome>> outcomes; // a run's
        jovzip::RecordRun run;
    };
    std::deque<Pending> pending;
    const std::shared_ptr<jovzip::LoadedDirectory> loaded = m_entries.loaded();
    const auto failed = [&](const std::exception_ptr& error, int position) {
        try {
            std::rethrow_exception(error);
        } catch (const JOVException& e) {
            if (failures)
                failures->append(namingEntry(e, entryName(position)));
        }
    };
    const auto settled = [&](int position, qint64 expected, qint64 worked) {
        progress.entryFinished(expected, worked);
        if (named && position + 1 < n)
            progress.setEntryName(entryName(position + 1));
        progress.poll();
    };
    const auto take = [&] {
        jovzip::OrderedJobs::Outcome outcome = jobs.takeOldest();
        Pending item = std::move(pending.front());
        pending.pop_front();
        progress.raiseIfCancelled();
        if (!item.entry) {
            const std::vector<jovzip::RecordOutcome>& outcomes = *item.outcomes;
            for (size_t k = 0; k < item.run.positions.size(); ++k) {
                const int position = item.run.positions[k];
                const jovzip::RecordOutcome& one = outcomes[k];
                settled(position, entryUncompressedSize(position), one.worked);
                if (one.error)
                    failed(one.error, position);
            }
            passed += outcome.value;
            return;
        }
        CJOVZipFileEntry* entry = static_cast<CJOVZipFileEntry*>(static_cast<IJOVZipFileEntry*>(item.entry));
        while (CJOVZipFileEntry::refusedPassword(outcome.error) && entry->retryPassword(&item.ticket)) {
            jovzip::ProgressScope scope(&progress);
            try {
                entry->checkPrepared(item.ticket);
                outcome.value = 1;
                outcome.error = nullptr;
            } catch (...) {
                outcome.error = std::current_exception();
            }
            outcome.worked += scope.takeCounted();
        }
        item.ticket = CJOVZipFileEntry::ExtractionTicket(); // the password goes
        if (item.dropsDevice)
            entry->dropInPlaceDevice();
        settled(item.position, entry->uncompressedSize64(), outcome.worked);
        if (!outcome.error) {
            passed += outcome.value;
            return;
        }
        failed(outcome.error, item.position);
    };
    jovzip::RecordRun run;
    const auto submitRun = [&] {
        if (run.isEmpty())
            return;
        Pending item;
        item.outcomes = std::make_shared<std::vector<jovzip::RecordOutcome>>();
        item.run = std::move(run);
        run = jovzip::RecordRun();
        const std::shared_ptr<std::vector<jovzip::RecordOutcome>> outcomes = item.outcomes;
        const auto job = [loaded, records = item.run, password = m_password, progress = &progress, outcomes] {
            return jovzip::checkRun(loaded, records, password, progress, outcomes.get());
        };
        const int first = item.run.positions.front();
        pending.push_back(std::move(item));
        jobs.submit(first, job);
        while (jobs.shouldTake())
            take();
    };
    for (int i = 0; i < n; ++i) {
        if (jobs.pending() == 0 && run.isEmpty() && named)
            progress.setEntryName(entryName(i));
        if (entryIsDirectory(i)) {
            progress.entryFinished(0, 0);
            continue;
        }
        // A loaded record goes in a run, and so does an entry that reads its bytes in place,
        // unless a password callback is to be asked for it.
        const int record = m_entries.record(i);
        if (record >= 0 && !(asksForPasswords() && loaded->isEncrypted(record))) {
            const jovzip::RecordDamage damage = loaded->damage(record);
            const qint64 at = damage == jovzip::RecordDamage::None ? loaded->localHeaderAt(record) : -1;
            const qint64 end = at < 0 ? -1 : loaded->storedEnd(record);
            if (!run.takes(loaded->source(), at, end))
                submitRun();
            run.add(i, record, nullptr, loaded->source(), at, end);
            continue;
        }
        CJOVZipFileEntry* const object = m_entries.object(i);
        if (object && object->readsInPlaceOnly() && !object->isDamaged() &&
            !(asksForPasswords() && object->CJOVZipFileEntry::isEncrypted())) {
            const qint64 at = object->storedBytesAt();
            const qint64 end = at + object->CJOVZipFileEntry::compressedSize64();
            if (!run.takes(object->inPlaceSource(), at, end))
                submitRun();
            run.add(i, -1, object, object->inPlaceSource(), at, end);
            continue;
        }
        submitRun();
        const KComPtr<IJOVZipFileEntry> held(entryAt(i));
        CJOVZipFileEntry* entry = static_cast<CJOVZipFileEntry*>(static_cast<IJOVZipFileEntry*>(held));
        Pending item;
        item.entry = held;
        item.position = i;
        try {
            item.dropsDevice = !entry->hasStoredDevice();
            const CJOVZipFileEntry::ExtractionTicket ticket = entry->prepareExtraction(); // the password, here
            item.ticket = ticket;
            pending.push_back(item);
            jobs.submit(i, [held, entry, ticket] {
                entry->checkPrepared(ticket);
                return 1;
            });
        } catch (...) {
            pending.push_back(item);
            jobs.submitDone(i, 0, std::current_exception());
        }
        while (jobs.shouldTake())
            take();
    }
    submitRun();
    while (jobs.pending() > 0)
        take();
    operation.finish();
    return passed;
}
