// A whole directory tree in: addFiles walks a directory depth-first in QDir's order, its
// files compressed on worker threads. (Trees out: TreeExtraction.cpp.)
#include "CJOVZipFile.h"
#include "OrderedJobs.h"
#include "WorkerPool.h"
#include "../entry/CJOVZipFileEntry.h"
#include "../filesystem/FileMetadata.h"
#include "../filesystem/SourceFile.h"
#include "../filesystem/SourceLink.h"
#include "../foundation/zipraise.h"
#include <jovcommon/jovcommon.h>
#include <jovzip/KComPtr.h>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <cerrno>
#include <exception>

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
    // A waiting job holds a path and an entry (which is in the list anyway): the walk may run
    // far ahead of a large file.
    static constexpr int Window = 4096;

    // options: JOVZipAddOption bits; skipped (may be null) receives the paths passed by.
    TreeAddition(CJOVZipFile* archive, int threads, int options = jaoFollowLinks, QStringList* skipped = nullptr)
        : m_archive(archive), m_jobs(threads, Window), m_options(options), m_skipped(skipped)
    {
#if JOVZIP_POSIX_FILESYSTEM
        jovzip::prepareLocalTimes(); // the workers' file times use the zone as it is now
#endif
    }

    int add(const QString& directory, const QString& base, bool recursive, const QString& nameFilters)
    {
        QSet<QString> ancestors;
        int count = 0;
        try {
            count = addDirectory(directory, base, recursive, nameFilters, ancestors);
            while (m_jobs.pending() > 0)
                settle(m_jobs.takeOldest());
        } catch (const Failed&) {
            failAt(m_failedAt);
        } catch (...) {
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
        return count;
    }

private:
    struct Failed {}; // a job's failure was taken: m_failure, m_failedAt

    void settle(const jovzip::OrderedJobs::Outcome& outcome)
    {
        if (!outcome.error)
            return;
        m_failure = outcome.error;
        m_failedAt = outcome.tag;
        throw Failed();
    }

    void settleReady()
    {
        while (m_jobs.shouldTake())
            settle(m_jobs.takeOldest());
    }

    // The entries made after the failed one go (the jobs still running first), and its failure
    // reaches the caller.
    [[noreturn]] void failAt(int position)
    {
        m_jobs.abandon();
        while (m_archive->count() > position + 1)
            m_archive->deleteItem(m_archive->count() - 1);
        std::rethrow_exception(m_failure);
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
        CJOVZipFileEntry* entry = m_archive->appendNewEntry(treeEntryName(baseDir, path), 0, link.localDateTime,
                                                            QString(), false, true);
        entry->loadFromTreeLink(link);
        ++*count;
        return true;
    }

    void skip(const QString& path)
    {
        if (m_skipped)
            m_skipped->append(QDir::toNativeSeparators(path));
    }

    // ------------------------------------------------------------------------------------------

    void addFile(const QString& path, const QString& entryName, const QString& base)
    {
        CJOVZipFileEntry* entry = m_archive->appendNewEntry(entryName, 0, 0.0, base, false, true);
        // The job holds a reference of its own on the entry for as long as it exists.
        const KComPtr<IJOVZipFileEntry> hold(entry);
        m_jobs.submit(m_archive->count() - 1, [hold, entry, path] {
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
                const QDateTime modified = item.lastModified();
                CJOVZipFileEntry* entry = m_archive->appendNewEntry(entryName, DirectoryAttribute,
                                                                    dateTimeToDouble(modified), QString(), false, true);
                entry->recordFileMetadata(jovzip::unixModeOf(item), modified.toSecsSinceEpoch());
                entry->makeStoredDirectory();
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

    CJOVZipFile* m_archive;
    jovzip::OrderedJobs m_jobs;
    int m_options;
    QStringList* m_skipped;
    std::exception_ptr m_failure;
    int m_failedAt = -1;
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
    TreeAddition addition(this, jovzip::entryThreadCount(), options, skipped);
    return addition.add(source, base, recursive, nameFilters);
}
