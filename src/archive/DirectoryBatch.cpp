// Whole directory trees in and out: addFiles walks a directory depth-first in QDir's order,
// extractFiles writes every selected entry below a target directory and nowhere else.
#include "CJOVZipFile.h"
#include "../entry/CJOVZipFileEntry.h"
#include "../foundation/zipraise.h"
#include <jovcommon/jovcommon.h>
#include "../format/ZipNames.h"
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
        if (item.isDir()) {
            // Named with the trailing slash and stored: other zip tools know a directory by
            // the slash alone, and an empty stored entry is valid where an empty "deflate"
            // one (no deflate data at all) is not.
            const QString entryName = baseDir.relativeFilePath(path + QLatin1Char('/')) + QLatin1Char('/');
            CJOVZipFileEntry* entry = archive->appendNewEntry(
                entryName, DirectoryAttribute, dateTimeToDouble(QDateTime::currentDateTime()), QString());
            entry->makeStoredDirectory();
            ++count;
            if (recursive) {
                const QString target = QFileInfo(path).canonicalFilePath();
                if (!ancestors.contains(target))
                    count += addDirectory(archive, path, base, recursive, nameFilters, ancestors);
            }
        } else {
            const QString entryName = baseDir.relativeFilePath(path);
            // The file keeps its modification time, as addFromFile gives it.
            CJOVZipFileEntry* entry = archive->appendNewEntry(
                entryName, 0, dateTimeToDouble(item.lastModified()), base);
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

QString cleanAbsolute(const QString& path) { return QDir::cleanPath(QDir(path).absolutePath()); }

// cleanDir: the directory as cleanAbsolute gives it.
bool isInside(const QString& path, const QString& cleanDir)
{
    const QString cleanPath = cleanAbsolute(path);
    if (cleanPath == cleanDir)
        return true;
    return cleanPath.startsWith(cleanDir.endsWith(QLatin1Char('/')) ? cleanDir : cleanDir + QLatin1Char('/'));
}

QString extensionOf(const QString& path)
{
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? path : path.mid(dot + 1);
}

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
    const QString filter = extensionFilter.trimmed().remove(QLatin1Char(' '));
    bool selectAll = filter.isEmpty();
    QSet<QString> wanted;
    if (!selectAll) {
        const QStringList items = filter.split(QLatin1Char(';'), Qt::KeepEmptyParts);
        for (const QString& item : items) {
            const QString ext = extensionOf(item);
            if (ext == QLatin1String("*")) {
                selectAll = true;
                break;
            }
            wanted.insert(ext.toUpper());
        }
    }

    const QString target = excludeTrailingPathDelimiter(directory);
    const QString targetPrefix = includeTrailingPathDelimiter(target);
    const QString cleanTarget = cleanAbsolute(target.isEmpty() ? QStringLiteral(".") : target);
    QString knownFolder; // the folder the previous file went to: entries mostly come folder by folder
    for (int i = 0; i < m_entries.count(); ++i) {
        CJOVZipFileEntry* entry = m_entries.at(i);
        const QString entryName = entry->name();
        // Checked before anything is made for the entry: nothing is ever created outside target.
        const QString relative = pathBelowTarget(jovzip::zipNameToFileName(entryName));
        const QString path = targetPrefix + relative;
        if (relative.isNull() || !isInside(path, cleanTarget))
            jovzip::raiseError(JOVZIP_ERROR_PATH_OUTSIDE_TARGET, {entryName, QDir::toNativeSeparators(target)});

        // A name ending in a separator cannot be a file: archives of other tools mark their
        // directories so, with attribute bits of their own besides 0x10.
        const bool isDirectory = entry->attriButes() == DirectoryAttribute
                                 || (!entryName.isEmpty() && isSeparator(entryName.back()));
        if (isDirectory) {
            QDir().mkpath(path);
            continue;
        }
        const QString folder = QFileInfo(path).absolutePath();
        if (folder != knownFolder) {
            if (!QDir(folder).exists())
                QDir().mkpath(folder);
            knownFolder = folder;
        }
        if (selectAll || wanted.contains(extensionOf(path).toUpper()))
            entry->saveToFile(path);
    }
}
