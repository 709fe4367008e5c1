// Whole directory trees in and out: addFiles walks a directory depth-first in QDir's order,
// extractFiles writes every selected entry below a target directory and nowhere else.
#include "CJOVZipFile.h"
#include "../entry/CJOVZipFileEntry.h"
#include "../foundation/zipraise.h"
#include <jovcommon/jovcommon.h>
#include "../filesystem/TargetDirectory.h"
#include "../format/ZipNames.h"
#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <cerrno>

namespace {

constexpr int DirectoryAttribute = 0x10; // MS-DOS "directory" bit, in the external attributes

// One level of the walk. ancestors holds the canonical paths of the directories being walked,
// so a symbolic link back up the tree is added as an entry but never descended into again.
int addDirectory(CJOVZipFile* archive, const QString& directory, const QString& base, bool recursive,
                 const QString& nameFilters, QSet<QString>& ancestors)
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
        // item's facts come from the listing: asking the file system again costs a stat per file.
        // FIFOs, sockets and devices hold no content of their own; zip passes them by too.
        if (item.exists() && !item.isDir() && !item.isFile())
            continue;
        if (item.isDir()) {
            // Named with the trailing slash and stored: other zip tools know a directory by
            // the slash alone, and an empty stored entry is valid where an empty "deflate"
            // one (no deflate data at all) is not.
            const QString entryName = baseDir.relativeFilePath(path + QLatin1Char('/')) + QLatin1Char('/');
            // The directory's own time, not the moment of the call: the same tree gives the same
            // archive, run after run.
            const QDateTime modified = item.lastModified();
            CJOVZipFileEntry* entry = archive->appendNewEntry(
                entryName, DirectoryAttribute, dateTimeToDouble(modified), QString());
            entry->recordFileMetadata(jovzip::unixModeOf(item), modified.toSecsSinceEpoch());
            entry->makeStoredDirectory();
            ++count;
            if (recursive) {
                const QString target = QFileInfo(path).canonicalFilePath();
                if (!ancestors.contains(target))
                    count += addDirectory(archive, path, base, recursive, nameFilters, ancestors);
            }
        } else {
            const QString entryName = baseDir.relativeFilePath(path);
            // The file keeps its modification time and mode, as addFromFile gives them.
            const QDateTime modified = item.lastModified();
            CJOVZipFileEntry* entry = archive->appendNewEntry(entryName, 0, dateTimeToDouble(modified), base);
            entry->recordFileMetadata(jovzip::unixModeOf(item), modified.toSecsSinceEpoch());
            entry->loadFromFile(path);
            ++count;
        }
    }
    if (inserted)
        ancestors.remove(canonical);
    return count;
}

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
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList parts = relative.split(separators);
    for (const QString& part : parts)
        if (part == QLatin1String(".."))
            return QString();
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

// One extraction below a target directory, entry by entry. Nothing is created or written
// through a symbolic link (TargetDirectory), and a file appears under its name only once its
// content is whole and checks out (NewFile): a failed entry leaves no file, and an earlier file
// of its name as it was.
class Extraction {
public:
    Extraction(CJOVZipFile* archive, const QString& directory, const QString& extensionFilter)
        : m_archive(archive), m_directory(directory), m_target(directory)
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

    // true when the entry was written (a file, a link or a directory), false when the filter
    // left it out.
    bool extract(CJOVZipFileEntry* entry)
    {
        const QString entryName = entry->name();
        // Checked before anything is made for the entry: nothing is ever created outside target.
        const QString relative = pathBelowTarget(jovzip::zipNameToFileName(entryName));
        if (relative.isNull())
            jovzip::raiseError(JOVZIP_ERROR_PATH_OUTSIDE_TARGET,
                               {entryName, QDir::toNativeSeparators(excludeTrailingPathDelimiter(m_directory))});
        QStringList parts = componentsOf(relative);
        if (entry->isDirectory()) {
            m_target.folder(parts, entryName);
            m_target.deferDirectoryMetadata(parts, entry->extractionMetadata());
            return true;
        }
        if (parts.isEmpty()) // the target itself
            jovzip::raiseOpenFailure(jovzip::errnoReason(EISDIR), m_target.displayPath({}));
        const QString name = parts.takeLast();
        if (!m_selectAll && !m_wanted.contains(extensionOf(relative).toUpper())) {
            // The folders that would hold it are made all the same (never through a link), and
            // as before nothing is said when they cannot be.
            try {
                m_target.folder(parts, entryName);
            } catch (const JOVException&) {
            }
            return false;
        }
        const jovzip::TargetDirectory::Folder folder = m_target.folder(parts, entryName);
        if (entry->isSymlink()) {
            makeLink(entry, folder, name);
            return true;
        }
        const jovzip::FileMetadata metadata = entry->extractionMetadata();
        // Entries reading the archive file in place need their bytes before it may change (the
        // entry itself included, whose reading starts next).
        if (!jovzip::NewFile::keepsOldFilesReadable())
            m_archive->releaseInPlaceSource(m_target.displayPath(folder.components, name));
        std::unique_ptr<jovzip::NewFile> file;
        entry->extractTo([&] {
            file = m_target.newFile(folder, name, metadata.hasMode);
            return file.get();
        });
        file->setMetadata(metadata);
        file->commit();
        return true;
    }

    // Gives the directories their times and permissions, now that everything in them is written.
    void finish() { m_target.finish(); }

private:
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
};

} // namespace

int CJOVZipFile::addFiles(QString directory, QString baseDirectory, bool recursive, QString nameFilters,
                          int /*reserved*/)
{
    if (!QDir(directory).exists())
        jovzip::raiseError(JOVZIP_ERROR_DIRECTORY_MISSING, {directory});
    // Both made absolute: QDir::relativeFilePath takes a relative path as relative to the
    // directory itself, so "dir" and "dir/a.txt" would give "dir/a.txt" instead of "a.txt".
    const QString source = QDir(directory).absolutePath();
    const QString base = includeTrailingPathDelimiter(
        baseDirectory.isEmpty() ? source : QDir(baseDirectory).absolutePath());
    QSet<QString> ancestors;
    return addDirectory(this, source, base, recursive, nameFilters, ancestors);
}

void CJOVZipFile::extractFiles(QString directory, QString extensionFilter)
{
    Extraction extraction(this, directory, extensionFilter);
    try {
        for (int i = 0; i < m_entries.count(); ++i)
            extraction.extract(m_entries.at(i));
    } catch (...) {
        extraction.finish(); // the directories made so far get their metadata all the same
        throw;
    }
    extraction.finish();
}

int CJOVZipFile::extractFilesContinuing(QString directory, QString extensionFilter, QList<JOVException>* failures)
{
    Extraction extraction(this, directory, extensionFilter);
    int written = 0;
    for (int i = 0; i < m_entries.count(); ++i) {
        CJOVZipFileEntry* entry = m_entries.at(i);
        try {
            if (extraction.extract(entry))
                ++written;
        } catch (const JOVException& e) {
            if (failures) {
                JOVException named(e);
                named.message = jovzip::messageNamingEntry(entry->name(), e.message);
                failures->append(named);
            }
        }
    }
    extraction.finish();
    return written;
}
