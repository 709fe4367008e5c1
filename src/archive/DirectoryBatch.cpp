// A whole directory tree in: addFiles walks a directory depth-first in QDir's order, its
// files compressed on worker threads. (Trees out: TreeExtraction.cpp.) On POSIX systems the
// walk goes from directory descriptor to directory descriptor and opens every file by its own
// name in its directory, so a directory or a file costs the same at any depth, and a tree
// deeper than any path may be is still walked whole.
#include "CJOVZipFile.h"
#include "ArchiveWriter.h"
#include "ArchiveOperation.h"
#include "OrderedJobs.h"
#include "WorkerPool.h"
#include "../entry/CJOVZipFileEntry.h"
#include "../filesystem/FileMetadata.h"
#include "../filesystem/SourceDirectory.h"
#include "../filesystem/SourceFile.h"
#include "../filesystem/SourceLink.h"
#include "../foundation/zipraise.h"
#include <jovcommon/jovcommon.h>
#include <jovzip/KComPtr.h>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <exception>
#include <memory>
#include <set>
#include <vector>

namespace {

constexpr int DirectoryAttribute = 0x10; // MS-DOS "directory" bit, in the external attributes

// One addFiles: the walk runs on the calling thread, which makes every entry and appends it to
// the list in the walk's order; a file's content is compressed by a job (on a worker thread
// when there are several), which touches only that entry. The jobs' outcomes come back in the
// list's order, so the first entry that fails is the one reported, and the archive is left as
// one thread leaves it: the entries before it with their content, the failed one without, none
// after it.
class TreeAddition {
public:
    // A waiting job holds a path (on POSIX systems its directory and its name) and an entry
    // (which is in the list anyway): the walk may run far ahead of a large file.
    static constexpr int Window = 4096;

    // counting: the walk only counts what it would add (the totals of the operation's progress).
    // options: JOVZipAddOption bits; skipped (may be null) receives the paths passed by.
    // writer: entries go to it, each written as it is made, instead of into the archive's list
    // (the archive then only gives its settings).
    TreeAddition(CJOVZipFile* archive, int threads, jovzip::ArchiveOperation* operation, bool counting = false,
                 int options = jaoFollowLinks, QStringList* skipped = nullptr, jovzip::ArchiveWriter* writer = nullptr)
        : m_archive(archive)
        , m_writer(writer)
        , m_jobs(threads, Window)
        , m_operation(operation)
        , m_counting(counting)
        , m_options(options)
        , m_skipped(skipped)
    {
        m_jobs.setProgress(&operation->progress());
#if JOVZIP_POSIX_FILESYSTEM
        if (!counting)
            jovzip::prepareLocalTimes(); // the workers' file times use the zone as it is now
#endif
    }

    // The totals a walk would add: its entries and its files' bytes, as far as the walk goes
    // now (a directory that cannot be read is the real walk's to report).
    void count(const QString& directory, const QString& base, bool recursive, const QString& nameFilters)
    {
        try {
            walk(directory, base, recursive, nameFilters);
        } catch (const JOVException& e) {
            if (e.kind == JOVZIP_ERROR_CANCELLED)
                throw;
        }
        m_operation->progress().addTotals(m_countedBytes, m_countedEntries);
    }

    int add(const QString& directory, const QString& base, bool recursive, const QString& nameFilters)
    {
        try {
            walk(directory, base, recursive, nameFilters);
            while (m_jobs.pending() > 0)
                settle(m_jobs.takeOldest());
        } catch (const Failed&) {
            if (m_operation->progress().cancelled())
                cancelAt();
            failAt(m_failedAt);
        } catch (...) {
            if (m_operation->progress().cancelled())
                cancelAt();
            // The walk failed (an unreadable directory): an entry before that point that failed
            // comes first, as it would have with one thread.
            const std::exception_ptr walk = std::current_exception();
            try {
                while (m_jobs.pending() > 0)
                    settle(m_jobs.takeOldest());
            } catch (const Failed&) {
                failAt(m_failedAt);
            }
            std::rethrow_exception(walk);
        }
        return m_count;
    }

private:
    struct Failed {}; // a job's failure was taken: m_failure, m_failedAt

    void settle(const jovzip::OrderedJobs::Outcome& outcome)
    {
        jovzip::OperationProgress& progress = m_operation->progress();
        progress.raiseIfCancelled(); // m_files still holds the outcome's file
        if (!m_files.front().counted)
            progress.entryFinished(m_files.front().expected, outcome.worked);
        m_files.pop_front();
        if (!m_files.empty())
            progress.setEntryName(m_files.front().name);
        if (!outcome.error) {
            if (m_writer)
                m_writer->settle(outcome.tag);
            progress.poll();
            return;
        }
        m_failure = outcome.error;
        m_failedAt = outcome.tag;
        throw Failed();
    }

    void settleReady()
    {
        while (m_jobs.shouldTake())
            settle(m_jobs.takeOldest());
    }

    // A stop keeps the entries finished in walk order: those of the files whose outcomes were
    // taken, and the directories before the first that was not; the rest go (the jobs still
    // running first).
    [[noreturn]] void cancelAt()
    {
        m_jobs.abandon();
        if (m_writer) {
            if (!m_files.empty())
                m_writer->dropFrom(m_files.front().tag);
            jovzip::raiseError(JOVZIP_ERROR_CANCELLED);
        }
        if (!m_files.empty())
            while (m_archive->count() > m_files.front().tag)
                m_archive->deleteItem(m_archive->count() - 1);
        jovzip::raiseError(JOVZIP_ERROR_CANCELLED);
    }

    // The entries made after the failed one go (the jobs still running first), and its failure
    // reaches the caller.
    [[noreturn]] void failAt(int position)
    {
        m_jobs.abandon();
        if (m_writer) {
            m_writer->dropFrom(position); // the failed entry too: nothing of it was written
            std::rethrow_exception(m_failure);
        }
        while (m_archive->count() > position + 1)
            m_archive->deleteItem(m_archive->count() - 1);
        std::rethrow_exception(m_failure);
    }

    // Named with the trailing slash and stored: other zip tools know a directory by the slash
    // alone, and an empty stored entry is valid where an empty "deflate" one (no deflate data at
    // all) is not. The directory's own time, not the moment of the call: the same tree gives
    // the same archive, run after run.
    void addDirectoryEntry(const QString& entryName, const QDateTime& modified, quint32 unixMode)
    {
        CJOVZipFileEntry* entry = makeEntry(entryName, DirectoryAttribute, dateTimeToDouble(modified), QString());
        entry->recordFileMetadata(unixMode, modified.toSecsSinceEpoch());
        entry->makeStoredDirectory();
        m_operation->progress().entryFinished(0, 0);
        if (m_writer) {
            // In line with the files' jobs: written once those before it are.
            m_files.push_back({lastTag(), 0, entryName, true});
            m_jobs.submitDone(lastTag(), 0);
            settleReady();
        }
    }

    // The next entry, in the archive's list or the writer's order; lastTag() is its place.
    CJOVZipFileEntry* makeEntry(const QString& name, int attributes, double dateTime, const QString& base)
    {
        if (m_writer)
            return m_writer->newEntry(name, attributes, dateTime, base);
        return m_archive->appendNewEntry(name, attributes, dateTime, base, false, true);
    }
    int lastTag() const { return m_writer ? m_writer->lastPosition() : m_archive->count() - 1; }

    // A link entry, its few bytes of text for content (already counted): made here, or in line
    // with the files' jobs for the writer (which writes it once those before it are).
    void addLinkEntry(const QString& name, const jovzip::SourceLink& link)
    {
        CJOVZipFileEntry* entry = makeEntry(name, 0, link.localDateTime, QString());
        if (!m_writer) {
            entry->loadFromTreeLink(link);
            return;
        }
        jovzip::ArchiveWriter::Slot* slot = m_writer->slot(lastTag());
        const KComPtr<IJOVZipFileEntry> hold(entry);
        m_files.push_back({lastTag(), 0, name, true});
        m_jobs.submit(lastTag(), [hold, entry, slot, link] {
            jovzip::ArchiveWriter::fill(slot, [&](jovzip::EncodeOutput* output) { entry->loadFromTreeLink(link, output); });
            return 0;
        });
        settleReady();
    }

    void skip(const QString& path)
    {
        if (m_skipped)
            m_skipped->append(QDir::toNativeSeparators(path));
    }

    // A file's job was submitted as entry tag: its outcome is settled in this order.
    void submitted(int tag, const QString& name, qint64 expected)
    {
        if (m_files.empty())
            m_operation->progress().setEntryName(name);
        m_files.push_back({tag, expected, name});
    }

#if JOVZIP_POSIX_FILESYSTEM
    using Source = std::shared_ptr<jovzip::SourceDirectory>;

    // The walk holds the descriptors of the directories it is in down to HeldLevels; deeper,
    // it lets go of a directory while walking one of its subdirectories (one it reached by
    // name, not through a link), and takes it back by that subdirectory's "..": the
    // descriptors open stay few however deep the tree (at most OpenDirectories with the
    // jobs', which each hold their file's directory until they run).
    static constexpr size_t HeldLevels = 32;
    static constexpr int OpenDirectories = 256;

    // A name of a listing, as QDir lists and sorts it.
    struct Item {
        QString name;
        QByteArray encoded;     // the bytes the system listed
        QString key;            // what QDir sorts by: the name in lower case
        bool listedAsDirectory; // a directory itself, not a link to one
        bool link = false;      // a symbolic link itself
    };

    // A directory being walked.
    struct Level {
        Source held;                           // the walk's hold on it (see HeldLevels)
        std::weak_ptr<jovzip::SourceDirectory> open; // open still while a job holds it
        jovzip::DirectoryIdentity identity;
        std::vector<Item> items;
        size_t next = 0;
        int pathLength = 0;   // of m_path, which names it with a trailing slash
        int prefixLength = 0; // of m_prefix, the start of its items' entry names
        bool upward = false;  // it lies above the base directory: names by relativeFilePath
    };

    void walk(const QString& directory, const QString& base, bool recursive, const QString& nameFilters)
    {
        m_base = base;
        m_baseDir = QDir(base);
        if (!nameFilters.isEmpty()) {
            // As QDir matches them: wildcards without regard to case, "*" among them matching all.
            const QStringList patterns = nameFilters.split(QLatin1Char('|'), Qt::KeepEmptyParts, Qt::CaseSensitive);
            m_filtered = !patterns.contains(QStringLiteral("*"));
            if (m_filtered)
                for (const QString& pattern : patterns)
                    m_filters.append(QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                                                        QRegularExpression::CaseInsensitiveOption));
        }
        m_path = includeTrailingPathDelimiter(directory);
        std::unique_ptr<jovzip::SourceDirectory> root = jovzip::SourceDirectory::open(QFile::encodeName(directory));
        if (!root)
            raiseNotOpened(directory, errno);
        enter(share(std::move(root)), m_baseDir.relativeFilePath(m_path), directory);

        while (!m_levels.empty()) {
            Level& level = m_levels.back();
            if (level.next == level.items.size()) {
                leave();
                continue;
            }
            const Item& item = level.items[level.next++];
            if (item.name == QLatin1String(".") || item.name == QLatin1String(".."))
                continue;
            visit(level, item, recursive);
        }
    }

    // An item of the directory level names (the deque's levels stay where they are while others
    // are entered below them).
    void visit(Level& level, const Item& item, bool recursive)
    {
        const Source directory = level.held; // held: leave() takes it back before items follow
        // The one look at the name (links followed) tells a file from a directory; a file's
        // other facts come from the one look at it when it is opened. FIFOs, sockets and
        // devices hold no content of their own; zip passes them by too.
        const jovzip::SourceEntry facts = directory->look(item.encoded);
        const QString name = level.upward ? m_baseDir.relativeFilePath(m_path + item.name) : m_prefix + item.name;
        if (item.link && takeLinkAt(*directory, item, name, facts.exists))
            return;
        if (facts.exists && !facts.directory && !facts.regular)
            return;
        if (!facts.directory) {
            if (m_counting) {
                m_countedBytes += facts.size;
                ++m_countedEntries;
                m_operation->progress().raiseIfCancelled();
                return;
            }
            addFile(directory, item, name, facts.size);
            return;
        }
        if (m_counting)
            ++m_countedEntries;
        else
            addDirectoryEntry(name + QLatin1Char('/'), QDateTime::fromMSecsSinceEpoch(facts.modifiedMsecs),
                              facts.unixMode);
        ++m_count;
        // A symbolic link back up the tree is added as an entry but never descended into.
        if (!recursive || m_ancestors.count(facts.identity) > 0)
            return;
        keepDescriptorsFew();
        const QString path = m_path + item.name;
        std::unique_ptr<jovzip::SourceDirectory> child = directory->openChild(item.encoded);
        if (!child)
            raiseNotOpened(path, errno);
        if (m_ancestors.count(child->identity()) > 0)
            return; // a link put there meanwhile
        if (item.listedAsDirectory && m_levels.size() >= HeldLevels)
            level.held.reset(); // its ".." leads back to it
        m_path = path + QLatin1Char('/');
        enter(share(std::move(child)), name, path);
    }

    // The directory (at path, m_path already naming it) becomes the walk's deepest level; name
    // is its entry's name without the slash, what relativeFilePath gives for its path.
    void enter(const Source& directory, const QString& name, const QString& path)
    {
        std::vector<jovzip::ListedName> listed;
        if (!directory->list(&listed))
            jovzip::raiseWithReason(JOVZIP_ERROR_DIRECTORY_UNREADABLE, jovzip::errnoReason(errno),
                                    {QDir::toNativeSeparators(path)});
        Level level;
        level.held = directory;
        level.open = directory;
        level.identity = directory->identity();
        level.items.reserve(listed.size());
        for (jovzip::ListedName& entry : listed) {
            Item item;
            item.name = QFile::decodeName(entry.name);
            // QDir lists only the names that the file-name encoding gives back as they are.
            if (QFile::encodeName(item.name) != entry.name)
                continue;
            if (m_filtered && !matchesFilters(item.name))
                continue;
            item.encoded = std::move(entry.name);
            item.key = item.name.toLower();
            item.listedAsDirectory = entry.directory;
            item.link = entry.link || (entry.unknownType && directory->isLink(item.encoded));
            level.items.push_back(std::move(item));
        }
        // QDir's sort, by name without regard to case, directories and files mixed; names the
        // same but for case stay as std::sort leaves them, as in QDir.
        std::sort(level.items.begin(), level.items.end(),
                  [](const Item& a, const Item& b) { return a.key.compare(b.key) < 0; });
        level.pathLength = m_path.size();
        // Within the base directory an item's name is the directory's followed by its own (so
        // a subdirectory's prefix extends its parent's); in a directory above the base (a base
        // inside the tree: a name all "../") relativeFilePath says what each is.
        level.upward = name.endsWith(QLatin1Char('/'));
        if (!level.upward)
            m_prefix = name == QLatin1String(".") ? QString() : name + QLatin1Char('/');
        level.prefixLength = m_prefix.size();
        m_ancestors.insert(level.identity);
        m_levels.push_back(std::move(level));
    }

    // The deepest level is done: the walk goes on in the one above it, taking that one back
    // from the subdirectory's ".." where it let go of it (so the deepest level is always held).
    void leave()
    {
        const Source child = std::move(m_levels.back().held);
        m_ancestors.erase(m_levels.back().identity);
        m_levels.pop_back();
        if (m_levels.empty())
            return;
        Level& level = m_levels.back();
        m_path.truncate(level.pathLength);
        if (!level.upward)
            m_prefix.truncate(level.prefixLength);
        if (level.held)
            return;
        level.held = level.open.lock();
        if (level.held)
            return;
        keepDescriptorsFew();
        std::unique_ptr<jovzip::SourceDirectory> again = child->openParent(level.identity);
        if (!again)
            jovzip::raiseError(JOVZIP_ERROR_DIRECTORY_MISSING, {m_path.left(m_path.size() - 1)});
        level.held = share(std::move(again));
        level.open = level.held;
    }

    bool matchesFilters(const QString& name) const
    {
        for (const QRegularExpression& filter : m_filters)
            if (filter.match(name).hasMatch())
                return true;
        return false;
    }

    // Before a directory is opened: where the jobs waiting hold many directories open, the
    // oldest are taken back (their outcomes would be, soon) until they hold fewer.
    void keepDescriptorsFew()
    {
        while (m_openDirectories.load(std::memory_order_relaxed) >= OpenDirectories && m_jobs.pending() > 0)
            settle(m_jobs.takeOldest());
    }

    Source share(std::unique_ptr<jovzip::SourceDirectory> directory)
    {
        m_openDirectories.fetch_add(1, std::memory_order_relaxed);
        std::atomic<int>* open = &m_openDirectories;
        return Source(directory.release(), [open](jovzip::SourceDirectory* d) {
            delete d;
            open->fetch_sub(1, std::memory_order_relaxed);
        });
    }

    // A directory that could not be opened: gone (or never one), or not to be listed.
    [[noreturn]] static void raiseNotOpened(const QString& path, int error)
    {
        if (error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG)
            jovzip::raiseError(JOVZIP_ERROR_DIRECTORY_MISSING, {path});
        // An unreadable directory would list as empty: say so rather than leave its files out.
        jovzip::raiseWithReason(JOVZIP_ERROR_DIRECTORY_UNREADABLE, jovzip::errnoReason(error),
                                {QDir::toNativeSeparators(path)});
    }

    void addFile(const Source& directory, const Item& item, const QString& entryName, qint64 size)
    {
        CJOVZipFileEntry* entry = makeEntry(entryName, 0, 0.0, m_base);
        submitted(lastTag(), entryName, size);
        // The job holds a reference of its own on the entry for as long as it exists, and the
        // directory it opens the file in; the file's path only names it in messages (its own
        // text: the walk's m_path changes meanwhile, and Qt's sharing of it is out of TSan's view).
        const KComPtr<IJOVZipFileEntry> hold(entry);
        jovzip::ArchiveWriter::Slot* slot = m_writer ? m_writer->slot(lastTag()) : nullptr;
        m_jobs.submit(lastTag(), [hold, entry, slot, directory, name = item.encoded, path = m_path + item.name] {
            // The file keeps its modification time and mode, as addFromFile gives them.
            if (!slot) {
                entry->loadFromTreeFileAt(directory->fd(), name, path);
                return 0;
            }
            jovzip::ArchiveWriter::fill(slot, [&](jovzip::EncodeOutput* output) {
                entry->loadFromTreeFileAt(directory->fd(), name, path, output);
            });
            return 0;
        });
        ++m_count;
        settleReady();
        m_operation->progress().poll();
    }

    // What the walk does with a symbolic link in directory: true when it is done with it (stored
    // as a link entry, or skipped as one that names nothing), false when the walk follows it.
    bool takeLinkAt(const jovzip::SourceDirectory& directory, const Item& item, const QString& name, bool exists)
    {
        const QString path = m_path + item.name;
        if (!(m_options & jaoStoreLinks)) {
            if (exists)
                return false;
            if (!m_counting)
                skip(path); // dangling: nothing to add, and no reason to stop the others
            return true;
        }
        if (m_counting) {
            ++m_countedEntries;
            return true;
        }
        jovzip::SourceLink link;
        QString reason;
        if (!jovzip::readSourceLinkAt(directory.fd(), item.encoded, &link, &reason)) { // gone, or no link any more
            skip(path);
            return true;
        }
        // Made here, as directories are: a link's content is its few bytes of text.
        m_operation->progress().entryFinished(0, 0);
        addLinkEntry(name, link);
        ++m_count;
        return true;
    }

    std::atomic<int> m_openDirectories{0}; // first: outlives the jobs and levels that count on it
#else
    void walk(const QString& directory, const QString& base, bool recursive, const QString& nameFilters)
    {
        QSet<QString> ancestors;
        m_count = addDirectory(directory, base, recursive, nameFilters, ancestors);
    }

    // --- links and names (kept apart from the walk) -----------------------------------------

    // The entry name of a path below base: the relative path as it is, '/' separated. A
    // backslash is a character of a POSIX file name, and stays one: made a separator, a\b.txt
    // beside a real a/b.txt would give two entries of one name.
    static QString treeEntryName(const QDir& baseDir, const QString& path)
    {
        return baseDir.relativeFilePath(path);
    }

    // What the walk does with a symbolic link: true when it is done with it (stored as a link
    // entry, or skipped as one that names nothing), false when the walk follows it.
    bool takeLink(const QFileInfo& item, const QString& path, const QDir& baseDir, int* count)
    {
        if (!item.isSymLink())
            return false;
        if (!(m_options & jaoStoreLinks)) {
            if (item.exists())
                return false;
            skip(path); // dangling: nothing to add, and no reason to stop the others
            return true;
        }
        jovzip::SourceLink link;
        QString reason;
        if (!jovzip::readSourceLink(path, &link, &reason)) { // gone, or no link any more
            skip(path);
            return true;
        }
        // Made here, as directories are: a link's content is its few bytes of text.
        addLinkEntry(treeEntryName(baseDir, path), link);
        ++*count;
        return true;
    }


    // ------------------------------------------------------------------------------------------

    void addFile(const QString& path, const QString& entryName, const QString& base)
    {
        CJOVZipFileEntry* entry = makeEntry(entryName, 0, 0.0, base);
        submitted(lastTag(), entryName, 0); // counted as it is read
        // The job holds a reference of its own on the entry for as long as it exists.
        const KComPtr<IJOVZipFileEntry> hold(entry);
        jovzip::ArchiveWriter::Slot* slot = m_writer ? m_writer->slot(lastTag()) : nullptr;
        m_jobs.submit(lastTag(), [hold, entry, slot, path] {
            if (slot) {
                jovzip::ArchiveWriter::fill(
                    slot, [&](jovzip::EncodeOutput* output) { entry->loadFromTreeFile(path, output); });
                return 0;
            }
            // The file keeps its modification time and mode, as addFromFile gives them.
            entry->loadFromTreeFile(path);
            return 0;
        });
        settleReady();
    }

    // One level of the walk. ancestors holds the canonical paths of the directories being
    // walked, so a symbolic link back up the tree is added as an entry but never descended
    // into again.
    int addDirectory(const QString& directory, const QString& base, bool recursive, const QString& nameFilters,
                     QSet<QString>& ancestors)
    {
        if (!QDir(directory).exists())
            jovzip::raiseError(JOVZIP_ERROR_DIRECTORY_MISSING, {directory});
        // An unreadable directory lists as empty: say so rather than leave its files out unnoticed.
        const QFileInfo self(directory);
        if (!self.isReadable() || !self.isExecutable())
            jovzip::raiseWithReason(JOVZIP_ERROR_DIRECTORY_UNREADABLE, jovzip::errnoReason(EACCES),
                                    {QDir::toNativeSeparators(directory)});

        const QString source = includeTrailingPathDelimiter(directory);
        QDir listing(source);
        if (!nameFilters.isEmpty())
            listing.setNameFilters(nameFilters.split(QLatin1Char('|'), Qt::KeepEmptyParts, Qt::CaseSensitive));
        listing.setFilter(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System);
        // QDir's own sort: by name without regard to case, directories and files mixed.
        const QFileInfoList items = listing.entryInfoList();

        const QString canonical = QFileInfo(source).canonicalFilePath();
        const bool inserted = !canonical.isEmpty() && !ancestors.contains(canonical);
        if (inserted)
            ancestors.insert(canonical);

        const QDir baseDir(base);
        int count = 0;
        for (const QFileInfo& item : items) {
            const QString name = item.fileName();
            if (name == QLatin1String(".") || name == QLatin1String(".."))
                continue;
            const QString path = source + name;
            if (takeLink(item, path, baseDir, &count))
                continue;
            // The listing knows a file from a directory without asking again (only a link is
            // looked at); a file's other facts come from the one look at it when it is opened.
            // FIFOs, sockets and devices hold no content of their own; zip passes them by too.
            if (item.exists() && !item.isDir() && !item.isFile())
                continue;
            if (item.isDir()) {
                // Named with the trailing slash and stored: other zip tools know a directory by
                // the slash alone, and an empty stored entry is valid where an empty "deflate"
                // one (no deflate data at all) is not.
                const QString entryName = treeEntryName(baseDir, path + QLatin1Char('/')) + QLatin1Char('/');
                // The directory's own time, not the moment of the call: the same tree gives the
                // same archive, run after run.
                addDirectoryEntry(entryName, item.lastModified(), jovzip::unixModeOf(item));
                ++count;
                if (recursive) {
                    const QString target = QFileInfo(path).canonicalFilePath();
                    if (!ancestors.contains(target))
                        count += addDirectory(path, base, recursive, nameFilters, ancestors);
                }
            } else {
                addFile(path, treeEntryName(baseDir, path), base);
                ++count;
            }
        }
        if (inserted)
            ancestors.remove(canonical);
        return count;
    }

#endif

    CJOVZipFile* m_archive;
    jovzip::ArchiveWriter* m_writer;
    jovzip::OrderedJobs m_jobs;
    jovzip::ArchiveOperation* m_operation;
    const bool m_counting;
    qint64 m_countedBytes = 0;
    int m_countedEntries = 0;
    struct File {
        int tag;         // the entry's position
        qint64 expected; // its size as the walk saw it
        QString name;
        bool counted = false; // a directory or link the writer takes in line: its progress is counted
    };
    std::deque<File> m_files; // the jobs submitted, not yet settled
    int m_options;
    QStringList* m_skipped;
    std::exception_ptr m_failure;
    int m_failedAt = -1;
    int m_count = 0;
#if JOVZIP_POSIX_FILESYSTEM
    QString m_base;
    QDir m_baseDir;
    bool m_filtered = false;
    QList<QRegularExpression> m_filters;
    QString m_path;   // the directory being walked, with a trailing slash
    QString m_prefix; // the start of the entry names of its items (below the base directory)
    std::deque<Level> m_levels;
    std::set<jovzip::DirectoryIdentity> m_ancestors; // the levels' directories
#endif
};

} // namespace

int CJOVZipFile::addFiles(QString directory, QString baseDirectory, bool recursive, QString nameFilters,
                          int /*reserved*/)
{
    return addFilesWithOptions(directory, baseDirectory, recursive, nameFilters, jaoFollowLinks, nullptr);
}

int CJOVZipFile::addFilesWithOptions(QString directory, QString baseDirectory, bool recursive, QString nameFilters,
                                     int options, QStringList* skipped)
{
    if (!QDir(directory).exists())
        jovzip::raiseError(JOVZIP_ERROR_DIRECTORY_MISSING, {directory});
    // Both made absolute: QDir::relativeFilePath takes a relative path as relative to the
    // directory itself, so "dir" and "dir/a.txt" would give "dir/a.txt" instead of "a.txt".
    const QString source = QDir(directory).absolutePath();
    const QString base = includeTrailingPathDelimiter(
        baseDirectory.isEmpty() ? source : QDir(baseDirectory).absolutePath());
    jovzip::ArchiveOperation operation(this);
#if JOVZIP_POSIX_FILESYSTEM
    if (operation.reports())
        TreeAddition(this, 1, &operation, true, options).count(source, base, recursive, nameFilters);
#endif
    TreeAddition addition(this, jovzip::entryThreadCount(), &operation, false, options, skipped);
    const int added = addition.add(source, base, recursive, nameFilters);
    operation.finish();
    return added;
}

int jovzip::ArchiveWriter::addFiles(const QString& directory, const QString& baseDirectory, bool recursive,
                                    const QString& nameFilters, int options, QStringList* skipped)
{
    checkUsable();
    if (!QDir(directory).exists())
        jovzip::raiseError(JOVZIP_ERROR_DIRECTORY_MISSING, {directory});
    // Both made absolute, as addFiles makes them.
    const QString source = QDir(directory).absolutePath();
    const QString base = includeTrailingPathDelimiter(
        baseDirectory.isEmpty() ? source : QDir(baseDirectory).absolutePath());
    jovzip::ArchiveOperation operation(m_settings);
#if JOVZIP_POSIX_FILESYSTEM
    if (operation.reports())
        TreeAddition(m_settings, 1, &operation, true, options).count(source, base, recursive, nameFilters);
#endif
    TreeAddition addition(m_settings, jovzip::entryThreadCount(), &operation, false, options, skipped, this);
    const int added = addition.add(source, base, recursive, nameFilters);
    operation.finish();
    return added;
}
