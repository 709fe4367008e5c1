#include "addtree.h"
#include "entryfacts.h"
#include "messages.h"
#include "targetpath.h"
#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

constexpr int DirectoryAttribute = 0x10;

// Name filters are matched name by name against the whole listing: past this many (names in
// the listing x names chosen from it) they cost more than compressing on one thread, and the
// files are added one by one instead.
constexpr qint64 FilterWorkLimit = 250000;

// A file name as an addFiles name filter that matches it alone (but for case: the filters
// ignore it, and the batch takes out what they let through besides).
QString filterFor(const QString& fileName)
{
    QString out;
    out.reserve(fileName.size() + 8);
    for (QChar c : fileName) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[')) {
            out += QLatin1Char('[');
            out += c;
            out += QLatin1Char(']');
        } else {
            out += c;
        }
    }
    return out;
}

QString withSlash(const QString& directory)
{
    return directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/');
}

QString parentOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString baseName(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

// A link's text as it is (QFileInfo gives it made absolute).
QString linkText(const QString& path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n < 0 ? QStringLiteral("?") : QFile::decodeName(QByteArray(buffer, static_cast<int>(n)));
}

QString danglingWarning(const QString& name, const QString& path)
{
    return QStringLiteral("%1 is a symbolic link that leads nowhere (to %2): skipped").arg(printable(name), printable(linkText(path)));
}

// The stored method for the batches of --store patterns, and back after, whatever happens.
class StoredMethod {
public:
    StoredMethod(JOVZipFile& archive, bool store) : m_archive(archive), m_store(store)
    {
        if (m_store) {
            m_method = archive.compressionMethod();
            archive.setCompressionMethod(0);
        }
    }
    ~StoredMethod()
    {
        if (m_store) {
            try {
                m_archive.setCompressionMethod(m_method);
            } catch (...) {
            }
        }
    }
    StoredMethod(const StoredMethod&) = delete;
    StoredMethod& operator=(const StoredMethod&) = delete;

private:
    JOVZipFile& m_archive;
    bool m_store;
    int m_method = 8;
};

// A handful of files is done sooner on this thread than handed to the workers.
class ThreadsForBatch {
public:
    explicit ThreadsForBatch(bool one) : m_one(one), m_threads(entryThreadCount())
    {
        if (m_one)
            setEntryThreadCount(1);
    }
    ~ThreadsForBatch()
    {
        if (m_one)
            setEntryThreadCount(m_threads);
    }
    ThreadsForBatch(const ThreadsForBatch&) = delete;
    ThreadsForBatch& operator=(const ThreadsForBatch&) = delete;

private:
    bool m_one;
    int m_threads;
};

// The library's date-time: days since 1899-12-30, the time of day as the fraction.
double dateTimeValue(const QDateTime& local)
{
    return static_cast<double>(QDate(1899, 12, 30).daysTo(local.date()))
           + local.time().msecsSinceStartOfDay() / 86400000.0;
}


// A name of a directory's listing, with what the walk needs of it: one lstat (and a stat for
// a link), and for a file whether it may be read. Far fewer calls than QFileInfo's, which
// counts on a tree of many small files.
struct Listed {
    QString name;
    QByteArray encoded;
    QString key;          // lower case: the listing's order, as addFiles sorts it
    bool isLink = false;
    bool exists = true;   // a link that leads somewhere; always for others
    bool isDir = false;   // what it is, or what a link leads to
    bool isFile = false;
    bool readable = false; // a file the process may open
    bool caseTwin = false;
    bool gone = false;    // went away between the listing and its lstat
    qint64 linkTime = 0, linkSize = 0; // the link's own (lstat)
    qint64 modified = 0, size = 0;     // of the file (what a link leads to)
    quint64 device = 0, inode = 0;
};

// The listing of an open directory (fd, taken over and closed): names the file-name encoding
// gives back as they are (the only ones QDir and addFiles list), "." and ".." left out, sorted
// as addFiles sorts them. false with errno set.
bool listDirectory(int fd, std::vector<Listed>* out)
{
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int reason = errno;
        ::close(fd);
        errno = reason;
        return false;
    }
    errno = 0;
    while (const struct dirent* d = ::readdir(dir)) {
        if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, ".."))
            continue;
        Listed item;
        item.encoded = QByteArray(d->d_name);
        item.name = QFile::decodeName(item.encoded);
        if (QFile::encodeName(item.name) != item.encoded)
            continue;
        item.key = item.name.toLower();
        out->push_back(std::move(item));
    }
    const int readError = errno;
    for (Listed& item : *out) {
        struct stat status;
        if (::fstatat(fd, item.encoded.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            item.gone = true;
            continue;
        }
        item.isLink = S_ISLNK(status.st_mode);
        if (item.isLink) {
            item.linkTime = status.st_mtime;
            item.linkSize = status.st_size;
            item.exists = ::fstatat(fd, item.encoded.constData(), &status, 0) == 0;
        }
        if (!item.exists)
            continue;
        item.isDir = S_ISDIR(status.st_mode);
        item.isFile = S_ISREG(status.st_mode);
        item.modified = status.st_mtime;
        item.size = status.st_size;
        item.device = status.st_dev;
        item.inode = status.st_ino;
        if (item.isFile)
            item.readable = ::faccessat(fd, item.encoded.constData(), R_OK, 0) == 0;
    }
    ::closedir(dir);
    if (readError) {
        errno = readError;
        return false;
    }
    std::stable_sort(out->begin(), out->end(), [](const Listed& a, const Listed& b) { return a.key < b.key; });
    for (size_t i = 1; i < out->size(); ++i)
        if ((*out)[i].key == (*out)[i - 1].key)
            (*out)[i].caseTwin = (*out)[i - 1].caseTwin = true;
    return true;
}

// What a PATH given on the command line is called in the archive: its path as given, cleaned,
// without a leading "/" or "../"; empty for the base directory itself.
struct GivenName {
    QString absolute;
    QString name;
    bool stripped = false;
};

GivenName givenName(const QString& base, const QString& given)
{
    GivenName g;
    g.absolute = QDir::cleanPath(QDir(base).absoluteFilePath(given));
    g.name = QDir::cleanPath(given);
    while (g.name.startsWith(QLatin1Char('/'))) {
        g.name.remove(0, 1);
        g.stripped = true;
    }
    while (g.name == QLatin1String("..") || g.name.startsWith(QLatin1String("../"))) {
        g.name = g.name.mid(3);
        g.stripped = true;
    }
    if (g.name == QLatin1String("."))
        g.name.clear();
    if (!g.name.isEmpty() && !g.absolute.endsWith(g.name))
        g.name = baseName(g.absolute);
    return g;
}

// Whether the names of two PATHs may meet: one is the base itself, they are the same, or one
// lies below the other. Only then must every name be remembered to add it once.
bool namesMayMeet(const QStringList& names)
{
    for (int i = 0; i < names.size(); ++i)
        for (int j = 0; j < names.size(); ++j)
            if (i != j && (names[i].isEmpty() || names[i] == names[j] || names[j].startsWith(names[i] + QLatin1Char('/'))))
                return true;
    return false;
}

} // namespace

void applyWriteSettings(JOVZipFile& archive, const WriteSettings& settings)
{
    if (settings.stores()) {
        archive.setCompressionMethod(0);
    } else {
        if (settings.method == QLatin1String("lzma"))
            archive.setCompressionMethod(14); // 7-Zip's LZMA, which 7-Zip, Python and bsdtar read
        if (settings.level > 0)
            archive.setCompressionLevel(settings.level);
    }
    if (!settings.storedSuffixes.isEmpty())
        archive.setStoredSuffixes(settings.storedSuffixes);
    // Content that does not shrink is stored, as 7-Zip stores it (Info-ZIP's zip keeps it
    // deflated); neither has an option for it, and nor does the tool (setStoresIncompressible
    // stays on).
}

TreeAdder::TreeAdder(const JOVZipFile& archive, Mode mode, const QString& base, const QStringList& include,
                     const QStringList& exclude, const WriteSettings& write, const SelfFile& self)
    : m_archive(archive),
      m_mode(mode),
      m_base(QDir::cleanPath(QDir(base).absolutePath())),
      m_include(include),
      m_exclude(exclude, PatternList::Anywhere),
      m_store(write.storePatterns),
      m_symlinks(write.symlinks),
      m_including(!include.isEmpty()),
      m_self(self)
{
    if (mode == Mode::Create)
        return;
    const int n = m_archive.count();
    for (int i = 0; i < n; ++i) {
        JOVZipFileEntry entry = m_archive.items(i);
        const QString name = entry.name();
        m_existing.insert(name, i);
        if (mode == Mode::Update) {
            const EntryFacts facts = factsOf(entry);
            // The MS-DOS fields count in two seconds: a file is newer only past that.
            m_existingTime.insert(name, modifiedSeconds(facts) + (hasExactTime(facts) ? 0 : 1));
        }
    }
}

void TreeAdder::problem(const QString& text)
{
    err(text);
    m_problems = true;
}

bool TreeAdder::patternsChoose(const QString& name) const
{
    return (m_include.isEmpty() || m_include.matches(name)) && !m_exclude.matches(name);
}

bool TreeAdder::chooseFile(const QString& name, qint64 modified)
{
    if (isTaken(name))
        return false; // given twice: one entry
    if (!patternsChoose(name))
        return false;
    if (m_mode != Mode::Create) {
        const auto existing = m_existing.constFind(name);
        if (existing != m_existing.constEnd()) {
            if (m_mode == Mode::Update && modified <= m_existingTime.value(name)) {
                ++m_unchanged;
                return false;
            }
            m_replaced.insert(existing.value());
        }
    }
    take(name);
    ++m_filesChosen;
    return true;
}

bool TreeAdder::chooseDirectory(const QString& name)
{
    const QString entry = name + QLatin1Char('/');
    if (isTaken(entry) || (m_mode != Mode::Create && m_existing.contains(entry)))
        return false;
    take(entry);
    ++m_dirsChosen;
    return true;
}

void TreeAdder::walk(const QStringList& paths)
{
    QStringList names;
    for (const QString& given : paths)
        names << givenName(m_base, given).name;
    m_trackNames = namesMayMeet(names);
    for (const QString& given : paths)
        walkPath(given);
}

void TreeAdder::walkPath(const QString& given)
{
    throwIfInterrupted();
    const GivenName g = givenName(m_base, given);
    const QString& absolute = g.absolute;
    const QString& name = g.name;
    if (g.stripped && !m_strippedNoted && !name.isEmpty()) {
        err(QStringLiteral("names are stored without their leading / or ../ (%1 as %2)").arg(printable(given), printable(name)));
        m_strippedNoted = true;
    }
    m_currentBase = withSlash(name.isEmpty() ? absolute : absolute.left(absolute.size() - name.size()));

    const QByteArray encoded = QFile::encodeName(absolute);
    struct stat status;
    if (::lstat(encoded.constData(), &status) != 0) {
        problem(QStringLiteral("%1: no such file or directory").arg(printable(given)));
        return;
    }
    const bool isLink = S_ISLNK(status.st_mode);
    const qint64 linkTime = status.st_mtime, linkSize = status.st_size;
    const bool exists = !isLink || ::stat(encoded.constData(), &status) == 0;
    Node node;
    node.path = absolute;
    node.name = name;
    if (isLink && !name.isEmpty() && (m_symlinks || !exists)) {
        // The link itself (--symlinks), or one that leads nowhere, which the library passes by.
        node.size = linkSize;
        if (m_symlinks) {
            node.isLink = true;
            node.take = chooseFile(name, linkTime);
            if (node.take)
                m_bytesChosen += node.size;
        } else {
            node.dangling = true;
            node.take = !isTaken(name) && patternsChoose(name);
            if (node.take)
                m_danglingMet << danglingWarning(name, absolute);
        }
        m_nodes.push_back(node);
        plan(static_cast<int>(m_nodes.size()) - 1);
        return;
    }
    if (!exists) {
        problem(QStringLiteral("%1: no such file or directory").arg(printable(given)));
        return;
    }
    node.isDir = S_ISDIR(status.st_mode);
    if (node.isDir) {
        if (!name.isEmpty() && (m_exclude.matches(name) || m_exclude.matches(name + QLatin1Char('/'))))
            return;
        const int index = static_cast<int>(m_nodes.size());
        m_nodes.push_back(node);
        QSet<Identity> ancestors;
        const int chosenBelow = walkDirectory(index, ancestors);
        Node& walked = m_nodes[static_cast<size_t>(index)];
        walked.take = !name.isEmpty() && (!m_including || chosenBelow > 0) && chooseDirectory(name);
        plan(index);
    } else if (S_ISREG(status.st_mode)) {
        if (isArchive(status.st_dev, status.st_ino))
            return;
        if (::access(encoded.constData(), R_OK) != 0) {
            problem(QStringLiteral("cannot read %1: %2").arg(printable(given), systemReason(errno)));
            return;
        }
        node.size = status.st_size;
        node.take = chooseFile(name, status.st_mtime);
        node.store = node.take && m_store.matches(name);
        if (node.take)
            m_bytesChosen += node.size;
        m_nodes.push_back(node);
        plan(static_cast<int>(m_nodes.size()) - 1);
    } else {
        problem(QStringLiteral("%1 is neither a file nor a directory: skipped").arg(printable(given)));
    }
}

// One directory's listing, as addFiles lists it (its order, hidden files included, pipes,
// sockets and devices passed by); returns how many entries were chosen below it. A directory
// whose whole content goes in keeps nothing of it: its batch is the directory itself.
int TreeAdder::walkDirectory(int index, QSet<Identity>& ancestors)
{
    const QString path = m_nodes[static_cast<size_t>(index)].path;
    const QString name = m_nodes[static_cast<size_t>(index)].name;
    const QByteArray encodedPath = QFile::encodeName(path);
    const int fd = ::access(encodedPath.constData(), R_OK | X_OK) == 0
                       ? ::open(encodedPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                       : -1;
    if (fd < 0) {
        problem(QStringLiteral("cannot read the directory %1: %2").arg(printable(path), systemReason(errno)));
        return 0; // its entry, without contents; not plain: addFiles would stop at it
    }
    // A link back up the tree: its entry, never its contents again, as addFiles does.
    struct stat status;
    const Identity identity = ::fstat(fd, &status) == 0 ? Identity(status.st_dev, status.st_ino) : Identity(0, 0);
    if (ancestors.contains(identity)) {
        ::close(fd);
        m_nodes[static_cast<size_t>(index)].plain = true;
        return 0;
    }
    std::vector<Listed> items;
    if (!listDirectory(fd, &items)) {
        problem(QStringLiteral("cannot read the directory %1: %2").arg(printable(path), systemReason(errno)));
        return 0;
    }
    ancestors.insert(identity);

    int chosenBelow = 0;
    int listed = 0;
    bool plain = true;
    qint64 bytes = 0;
    std::vector<int> children;
    for (const Listed& item : items) {
        throwIfInterrupted();
        ++listed;
        if (item.gone) { // went away meanwhile
            plain = false;
            continue;
        }
        const QString childPath = withSlash(path) + item.name;
        const QString childName = name.isEmpty() ? item.name : name + QLatin1Char('/') + item.name;
        if (item.isLink && (m_symlinks || !item.exists)) {
            // The link itself, or one that leads nowhere: the library stores it as a link, or
            // passes it by and lists it as skipped.
            Node child;
            child.path = childPath;
            child.name = childName;
            child.caseTwin = item.caseTwin;
            child.size = item.linkSize;
            if (m_symlinks) {
                child.isLink = true;
                child.take = chooseFile(childName, item.linkTime);
                if (child.take) {
                    ++chosenBelow;
                    bytes += child.size;
                    m_bytesChosen += child.size;
                }
            } else {
                child.dangling = true;
                child.size = 0;
                child.take = !isTaken(childName) && patternsChoose(childName);
                if (child.take)
                    m_danglingMet << danglingWarning(childName, childPath);
            }
            if (!child.take)
                plain = false;
            children.push_back(static_cast<int>(m_nodes.size()));
            m_nodes.push_back(child);
            continue;
        }
        if (!item.isDir && !item.isFile)
            continue; // no content of their own; zip passes them by too
        Node child;
        child.path = childPath;
        child.name = childName;
        child.isDir = item.isDir;
        child.caseTwin = item.caseTwin;
        if (child.isDir) {
            if (m_exclude.matches(childName) || m_exclude.matches(childName + QLatin1Char('/'))) {
                plain = false;
                continue;
            }
            const int at = static_cast<int>(m_nodes.size());
            m_nodes.push_back(child);
            const int below = walkDirectory(at, ancestors);
            Node& walked = m_nodes[static_cast<size_t>(at)];
            walked.take = (!m_including || below > 0) && chooseDirectory(childName);
            if (!walked.take || !walked.plain)
                plain = false;
            chosenBelow += below + (walked.take ? 1 : 0);
            bytes += walked.size;
            children.push_back(at);
        } else {
            if (isArchive(item.device, item.inode)) {
                plain = false;
                continue;
            }
            if (!item.readable) {
                problem(QStringLiteral("cannot read %1: Permission denied").arg(printable(childName)));
                plain = false;
                continue;
            }
            child.size = item.size;
            child.take = chooseFile(childName, item.modified);
            child.store = child.take && m_store.matches(childName);
            if (child.take) {
                ++chosenBelow;
                bytes += child.size;
                m_bytesChosen += child.size;
            }
            if (!child.take || child.store)
                plain = false;
            children.push_back(static_cast<int>(m_nodes.size()));
            m_nodes.push_back(child);
        }
    }
    ancestors.remove(identity);
    if (plain) // everything below goes in by one addFiles: nothing of it need be kept
        m_nodes.resize(static_cast<size_t>(index) + 1);
    Node& self_ = m_nodes[static_cast<size_t>(index)];
    self_.descend = true;
    self_.plain = plain;
    self_.listed = listed;
    self_.size = bytes;
    self_.hasContents = !children.empty();
    if (!plain)
        self_.children = std::move(children);
    return chosenBelow;
}

void TreeAdder::plan(int index)
{
    const Node& node = m_nodes[static_cast<size_t>(index)];
    if (node.take)
        addBatch(parentOf(node.path), {index}, -1, node.store); // its own entry, from its parent's listing
    if (node.isDir && node.descend)
        planContents(index);
}

void TreeAdder::planContents(int index)
{
    const Node& node = m_nodes[static_cast<size_t>(index)];
    if (!node.hasContents)
        return;
    if (node.plain) {
        Batch batch;
        batch.directory = node.path;
        batch.base = m_currentBase;
        batch.recursive = true;
        batch.owner = index;
        batch.bytes = node.size;
        m_batches.push_back(batch);
        return;
    }
    // The chosen children in listing order, in runs of the same method: within the directory
    // the entries keep the order addFiles gives them.
    std::vector<int> run;
    bool runStores = false;
    for (int child : node.children) {
        const Node& c = m_nodes[static_cast<size_t>(child)];
        if (!c.take)
            continue;
        if (!run.empty() && c.store != runStores) {
            addBatch(node.path, run, node.listed, runStores);
            run.clear();
        }
        runStores = c.store;
        run.push_back(child);
    }
    if (!run.empty())
        addBatch(node.path, run, node.listed, runStores);
    const std::vector<int> children = node.children; // planContents may grow m_nodes' batches only
    for (int child : children) {
        const Node& c = m_nodes[static_cast<size_t>(child)];
        if (c.isDir && c.descend)
            planContents(child);
    }
}

void TreeAdder::addBatch(const QString& directory, const std::vector<int>& nodes, int listed, bool store)
{
    if (!m_batches.empty()) {
        Batch& last = m_batches.back();
        if (!last.recursive && last.directory == directory && last.base == m_currentBase && last.store == store) {
            last.nodes.insert(last.nodes.end(), nodes.begin(), nodes.end());
            for (int n : nodes)
                if (!m_nodes[static_cast<size_t>(n)].isDir)
                    last.bytes += m_nodes[static_cast<size_t>(n)].size;
            return;
        }
    }
    Batch batch;
    batch.directory = directory;
    batch.base = m_currentBase;
    batch.nodes = nodes;
    batch.listed = listed;
    batch.store = store;
    for (int n : nodes)
        if (!m_nodes[static_cast<size_t>(n)].isDir)
            batch.bytes += m_nodes[static_cast<size_t>(n)].size;
    m_batches.push_back(batch);
}

void TreeAdder::reportSkipped(const QStringList& paths, const QString& base)
{
    for (const QString& path : paths) {
        const QString absolute = QDir::fromNativeSeparators(path);
        const QString name = absolute.startsWith(base) ? absolute.mid(base.size()) : absolute;
        const QFileInfo link(absolute);
        // A warning, as zip's "name not matched": the other files went in.
        if (link.isSymLink() && !link.exists())
            err(danglingWarning(name, absolute));
        else
            err(QStringLiteral("%1 changed while it was being added (a link gone or replaced): skipped").arg(printable(name)));
    }
}

void TreeAdder::warnDangling() const
{
    for (const QString& warning : m_danglingMet)
        err(warning);
}

int TreeAdder::entriesNow() { return m_writer ? m_writer->count() : m_archive.count(); }

int TreeAdder::addFiles(const QString& directory, const QString& base, bool recursive, const QString& filters,
                        QStringList* skipped)
{
    const int options = m_symlinks ? jaoStoreLinks : jaoFollowLinks;
    if (m_writer)
        return m_writer->addFiles(directory, base, recursive, filters, options, skipped);
    return m_archive.addFilesWithOptions(directory, base, recursive, filters, options, skipped);
}

// The writer's queued files (addFromFile) compressed and written: their jobs take the method
// the settings have when they run, so a batch's stored method waits for them before it goes
// back. addFiles waits for the queue first; a filter that names nothing ("/" is in no file's
// name) makes it add nothing.
void TreeAdder::settleQueue(const QString& directory)
{
    if (m_writer)
        m_writer->addFiles(directory, directory, false, QStringLiteral("/"), 0, nullptr);
}

int TreeAdder::addByFilters(const QString& directory, const QString& base, const QStringList& filters)
{
    QStringList skipped;
    const int added = addFiles(directory, base, false, filters.join(QLatin1Char('|')), &skipped);
    reportSkipped(skipped, base);
    return added;
}

// One entry the filters cannot choose alone; counts it where the writer queued it.
void TreeAdder::addOne(const Node& node, const QString& why)
{
    if (node.dangling) { // never seen by the library
        err(danglingWarning(node.name, node.path));
    } else if (node.isLink) {
        // The library stores links from a listing only: a name its filters cannot say.
        problem(QStringLiteral("%1: a link whose name %2 cannot be stored as a link: skipped").arg(printable(node.name), why));
    } else if (node.isDir) {
        if (m_writer) {
            // Of the current time: only a listing gives the library a directory's own.
            m_writer->addDirectory(node.name);
            ++m_queued;
        } else {
            JOVZipFileEntry entry = m_archive.add(node.name + QLatin1Char('/'));
            entry.setAttriButes(DirectoryAttribute);
            entry.setDateTime(dateTimeValue(QFileInfo(node.path).lastModified()));
        }
    } else if (m_writer) {
        m_writer->addFromFile(node.name, node.path);
        ++m_queued;
    } else {
        m_archive.addFromFile(node.name, node.path);
    }
}

namespace {

// The names of directory that differ from another of its names in case only, where that other
// one is not among chosen: a filter for the one would bring the other too.
QSet<QString> caseClashes(const QString& directory, const QSet<QString>& chosen)
{
    QHash<QString, QStringList> byKey;
    QDir listing(directory);
    for (const QString& n : listing.entryList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                              QDir::Unsorted))
        byKey[n.toLower()] << n;
    QSet<QString> clashes;
    for (const QStringList& names : qAsConst(byKey)) {
        if (names.size() < 2)
            continue;
        bool all = true;
        for (const QString& n : names)
            all = all && chosen.contains(n);
        if (!all)
            for (const QString& n : names)
                clashes.insert(n);
    }
    return clashes;
}

} // namespace

void TreeAdder::runBatch(const Batch& batch)
{
    const int before = entriesNow();
    int written = 0; // the writer's entries of this batch, by what its calls return
    m_queued = 0;
    {
        const StoredMethod method(m_archive, batch.store);
        if (batch.recursive) {
            QStringList skipped;
            written += addFiles(batch.directory, batch.base, true, QString(), &skipped);
            reportSkipped(skipped, batch.base);
        } else {
            runListedBatch(batch, &written);
        }
        if (m_writer && batch.store && m_queued > 0)
            settleQueue(batch.directory); // before the method goes back
    }
    if (m_writer)
        m_added += written + m_queued;
    else
        m_added += m_archive.count() - before;
    m_bytesAdded += batch.bytes;
}

// Each chosen name as a filter of its own. An archive in memory has what the filters let
// through besides (names that differ in case only) taken out again, and what they missed added
// alone; the writer takes nothing back, so names whose filter would bring another go alone
// from the start, and the files the filters missed (gone meanwhile) are said.
void TreeAdder::runListedBatch(const Batch& batch, int* written)
{
    qint64 listed = batch.listed >= 0 ? batch.listed : static_cast<qint64>(batch.nodes.size());
    if (batch.listed < 0 && batch.nodes.size() > 64) // paths given one by one, many from one directory
        listed = QDir(batch.directory).entryList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System).size();
    const QFileInfo directory(batch.directory);
    const bool listable = directory.isReadable() && directory.isExecutable();
    const bool byFilters = listable && listed * static_cast<qint64>(batch.nodes.size()) <= FilterWorkLimit;
    QSet<QString> clashes;
    if (m_writer && listable) {
        bool twins = batch.listed < 0;
        QSet<QString> chosen;
        for (int index : batch.nodes) {
            const Node& n = m_nodes[static_cast<size_t>(index)];
            twins = twins || n.caseTwin;
            chosen.insert(baseName(n.path));
        }
        if (twins)
            clashes = caseClashes(batch.directory, chosen);
    }
    QHash<QString, int> expected; // entry name -> node
    QStringList filters;
    std::vector<int> alone;
    std::vector<int> linksAlone; // links the big filter cannot take: a listing each
    for (int index : batch.nodes) {
        const Node& n = m_nodes[static_cast<size_t>(index)];
        const QString fileName = baseName(n.path);
        if (fileName.contains(QLatin1Char('|')) || clashes.contains(fileName) || (!listable && (n.isLink || n.dangling))) {
            alone.push_back(index);
            continue;
        }
        if (!byFilters && (n.isLink || n.dangling)) {
            linksAlone.push_back(index);
            continue;
        }
        if (!byFilters && (!n.isDir || !listable)) {
            alone.push_back(index);
            continue;
        }
        if (!n.dangling) // passed by and listed as skipped: no entry to expect
            expected.insert(n.isDir ? n.name + QLatin1Char('/') : n.name, index);
        filters << filterFor(fileName);
    }
    if (!filters.isEmpty()) {
        const int before = entriesNow();
        int got;
        {
            const ThreadsForBatch threads(filters.size() <= 4);
            got = addByFilters(batch.directory, batch.base, filters);
        }
        if (m_writer) {
            *written += got;
            if (got < expected.size())
                reportVanished(expected, got, batch.directory);
        } else {
            QList<int> extra;
            QSet<QString> found;
            for (int i = before; i < m_archive.count(); ++i) {
                const QString name = m_archive.items(i).name();
                if (expected.contains(name) && !found.contains(name))
                    found.insert(name);
                else
                    extra.prepend(i);
            }
            for (int i : extra) // from the last
                m_archive.deleteItem(i);
            for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
                if (!found.contains(it.key()))
                    alone.push_back(it.value());
        }
    }
    for (int index : linksAlone)
        *written += addByFilters(batch.directory, batch.base, {filterFor(baseName(m_nodes[static_cast<size_t>(index)].path))});
    for (int index : alone) {
        throwIfInterrupted();
        const Node& n = m_nodes[static_cast<size_t>(index)];
        addOne(n, clashes.contains(baseName(n.path)) ? QStringLiteral("differs from another's in case only")
                                                     : QStringLiteral("holds '|'"));
    }
}

// Chosen files the writer's filters did not find: gone (or replaced by something else) since
// the walk. Said, and left out.
void TreeAdder::reportVanished(const QHash<QString, int>& expected, int got, const QString& directory)
{
    int said = 0;
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        const Node& n = m_nodes[static_cast<size_t>(it.value())];
        struct stat status;
        const bool there = ::lstat(QFile::encodeName(n.path).constData(), &status) == 0
                           && (n.isDir ? S_ISDIR(status.st_mode) : n.isLink ? S_ISLNK(status.st_mode) : !S_ISDIR(status.st_mode));
        if (!there) {
            problem(QStringLiteral("%1 went away while it was being added: skipped").arg(printable(n.name)));
            ++said;
        }
    }
    if (said == 0)
        problem(QStringLiteral("%1 chosen in %2 could not be found when it was added: skipped")
                    .arg(counted(expected.size() - got, "entry", "entries"), printable(directory)));
}

void TreeAdder::run(Progress& progress)
{
    m_writer = nullptr;
    QList<int> gone = m_replaced.values();
    std::sort(gone.begin(), gone.end(), std::greater<int>());
    for (int index : gone)
        m_archive.deleteItem(index);
    runAll(progress);
}

void TreeAdder::run(JOVZipArchiveWriter& writer, Progress& progress)
{
    m_writer = &writer;
    m_archive = writer.settings();
    runAll(progress);
}

void TreeAdder::runAll(Progress& progress)
{
    progress.begin(QStringLiteral("adding"), m_bytesChosen, m_filesChosen + m_dirsChosen);
    qint64 bytesBefore = 0;
    for (const Batch& batch : m_batches) {
        const int entriesBefore = m_added;
        runWatched(m_archive, progress, [&] { runBatch(batch); }, bytesBefore, entriesBefore);
        bytesBefore += batch.bytes;
        progress.update(bytesBefore, m_added, batch.recursive ? QString() : m_nodes[static_cast<size_t>(batch.nodes.back())].name);
    }
}
