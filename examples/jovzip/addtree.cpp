#include "addtree.h"
#include "entryfacts.h"
#include "messages.h"
#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <algorithm>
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

// A link's own time and the length of its text (lstat), for update and the progress line.
bool linkFacts(const QString& path, qint64* modified, qint64* size)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    *modified = status.st_mtime;
    *size = status.st_size;
    return true;
}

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

TreeAdder::TreeAdder(JOVZipFile& archive, Mode mode, const QString& base, const QStringList& include,
                     const QStringList& exclude, const WriteSettings& write, const QString& archivePath)
    : m_archive(archive),
      m_mode(mode),
      m_base(QDir::cleanPath(QDir(base).absolutePath())),
      m_include(include),
      m_exclude(exclude, PatternList::Anywhere),
      m_store(write.storePatterns),
      m_symlinks(write.symlinks),
      m_including(!include.isEmpty())
{
    struct stat status;
    if (::stat(QFile::encodeName(archivePath).constData(), &status) == 0) {
        m_archiveDevice = status.st_dev;
        m_archiveInode = status.st_ino;
        m_archiveSize = status.st_size;
    }
    if (mode == Mode::Create)
        return;
    const int n = archive.count();
    for (int i = 0; i < n; ++i) {
        JOVZipFileEntry entry = archive.items(i);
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

bool TreeAdder::isArchive(const QString& path, qint64 size) const
{
    if (m_archiveSize < 0 || size != m_archiveSize)
        return false;
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && status.st_dev == m_archiveDevice
           && status.st_ino == m_archiveInode;
}

bool TreeAdder::patternsChoose(const QString& name) const
{
    return (m_include.isEmpty() || m_include.matches(name)) && !m_exclude.matches(name);
}

bool TreeAdder::chooseFile(const QString& name, qint64 modified)
{
    if (m_taken.contains(name))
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
    m_taken.insert(name);
    ++m_filesChosen;
    return true;
}

bool TreeAdder::chooseDirectory(const QString& name)
{
    const QString entry = name + QLatin1Char('/');
    if (m_taken.contains(entry) || (m_mode != Mode::Create && m_existing.contains(entry)))
        return false;
    m_taken.insert(entry);
    ++m_dirsChosen;
    return true;
}

void TreeAdder::walk(const QString& given)
{
    throwIfInterrupted();
    const QString absolute = QDir::cleanPath(QDir(m_base).absoluteFilePath(given));
    QString name = QDir::cleanPath(given);
    bool stripped = false;
    while (name.startsWith(QLatin1Char('/'))) {
        name.remove(0, 1);
        stripped = true;
    }
    while (name == QLatin1String("..") || name.startsWith(QLatin1String("../"))) {
        name = name.mid(3);
        stripped = true;
    }
    if (name == QLatin1String("."))
        name.clear();
    if (!name.isEmpty() && !absolute.endsWith(name))
        name = baseName(absolute);
    if (stripped && !m_strippedNoted && !name.isEmpty()) {
        err(QStringLiteral("names are stored without their leading / or ../ (%1 as %2)").arg(printable(given), printable(name)));
        m_strippedNoted = true;
    }
    m_currentBase = withSlash(name.isEmpty() ? absolute : absolute.left(absolute.size() - name.size()));

    const QFileInfo info(absolute);
    Node node;
    node.path = absolute;
    node.name = name;
    if (info.isSymLink() && !name.isEmpty() && (m_symlinks || !info.exists())) {
        // The link itself (--symlinks), or one that leads nowhere, which the library passes by.
        qint64 modified = 0;
        if (!linkFacts(absolute, &modified, &node.size)) {
            problem(QStringLiteral("%1: no such file or directory").arg(printable(given)));
            return;
        }
        if (m_symlinks) {
            node.isLink = true;
            node.take = chooseFile(name, modified);
            if (node.take)
                m_bytesChosen += node.size;
        } else {
            node.dangling = true;
            node.take = !m_taken.contains(name) && patternsChoose(name);
            if (node.take)
                m_danglingMet << danglingWarning(name, absolute);
        }
        m_nodes.push_back(node);
        plan(static_cast<int>(m_nodes.size()) - 1);
        return;
    }
    if (!info.exists()) {
        problem(QStringLiteral("%1: no such file or directory").arg(printable(given)));
        return;
    }
    node.isDir = info.isDir();
    if (node.isDir) {
        if (!name.isEmpty() && (m_exclude.matches(name) || m_exclude.matches(name + QLatin1Char('/'))))
            return;
        const int index = static_cast<int>(m_nodes.size());
        m_nodes.push_back(node);
        QSet<QString> ancestors;
        const int chosenBelow = walkDirectory(index, ancestors);
        Node& walked = m_nodes[static_cast<size_t>(index)];
        walked.take = !name.isEmpty() && (!m_including || chosenBelow > 0) && chooseDirectory(name);
        plan(index);
    } else if (info.isFile()) {
        if (isArchive(absolute, info.size()))
            return;
        if (!info.isReadable()) {
            problem(QStringLiteral("cannot read %1: Permission denied").arg(printable(given)));
            return;
        }
        node.size = info.size();
        node.take = chooseFile(name, info.lastModified().toSecsSinceEpoch());
        node.store = node.take && m_store.matches(name);
        if (node.take)
            m_bytesChosen += node.size;
        m_nodes.push_back(node);
        plan(static_cast<int>(m_nodes.size()) - 1);
    } else {
        problem(QStringLiteral("%1 is neither a file nor a directory: skipped").arg(printable(given)));
    }
}

// One directory's listing, as addFiles lists it (QDir's order, hidden files included, pipes,
// sockets and devices passed by); returns how many entries were chosen below it.
int TreeAdder::walkDirectory(int index, QSet<QString>& ancestors)
{
    const QString path = m_nodes[static_cast<size_t>(index)].path;
    const QString name = m_nodes[static_cast<size_t>(index)].name;
    const QFileInfo self(path);
    if (!self.isReadable() || !self.isExecutable()) {
        problem(QStringLiteral("cannot read the directory %1: Permission denied").arg(printable(path)));
        return 0; // its entry, without contents; not plain: addFiles would stop at it
    }
    // A link back up the tree: its entry, never its contents again, as addFiles does.
    const QString canonical = self.canonicalFilePath();
    if (ancestors.contains(canonical)) {
        m_nodes[static_cast<size_t>(index)].plain = true;
        return 0;
    }
    ancestors.insert(canonical);

    QDir listing(withSlash(path));
    listing.setFilter(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System);
    const QFileInfoList items = listing.entryInfoList();
    int chosenBelow = 0;
    int listed = 0;
    bool plain = true;
    qint64 bytes = 0;
    std::vector<int> children;
    for (const QFileInfo& item : items) {
        throwIfInterrupted();
        const QString fileName = item.fileName();
        if (fileName == QLatin1String(".") || fileName == QLatin1String(".."))
            continue;
        ++listed;
        const QString childPath = withSlash(path) + fileName;
        const QString childName = name.isEmpty() ? fileName : name + QLatin1Char('/') + fileName;
        if (item.isSymLink() && (m_symlinks || !item.exists())) {
            // The link itself, or one that leads nowhere: the library stores it as a link, or
            // passes it by and lists it as skipped.
            Node child;
            child.path = childPath;
            child.name = childName;
            qint64 modified = 0;
            if (!linkFacts(childPath, &modified, &child.size)) { // gone meanwhile
                plain = false;
                continue;
            }
            if (m_symlinks) {
                child.isLink = true;
                child.take = chooseFile(childName, modified);
                if (child.take) {
                    ++chosenBelow;
                    bytes += child.size;
                    m_bytesChosen += child.size;
                }
            } else {
                child.dangling = true;
                child.size = 0;
                child.take = !m_taken.contains(childName) && patternsChoose(childName);
                if (child.take)
                    m_danglingMet << danglingWarning(childName, childPath);
            }
            if (!child.take)
                plain = false;
            children.push_back(static_cast<int>(m_nodes.size()));
            m_nodes.push_back(child);
            continue;
        }
        if (item.exists() && !item.isDir() && !item.isFile())
            continue; // no content of their own; zip passes them by too
        Node child;
        child.path = childPath;
        child.name = childName;
        child.isDir = item.isDir();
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
            if (isArchive(childPath, item.size())) {
                plain = false;
                continue;
            }
            if (!item.isReadable()) {
                problem(QStringLiteral("cannot read %1: Permission denied").arg(printable(childName)));
                plain = false;
                continue;
            }
            child.size = item.size();
            child.take = chooseFile(childName, item.lastModified().toSecsSinceEpoch());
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
    ancestors.remove(canonical);
    Node& self_ = m_nodes[static_cast<size_t>(index)];
    self_.descend = true;
    self_.plain = plain;
    self_.listed = listed;
    self_.size = bytes;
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
    if (node.children.empty())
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

void TreeAdder::addByFilters(const QString& directory, const QString& base, const QStringList& filters)
{
    QStringList skipped;
    m_archive.addFilesWithOptions(directory, base, false, filters.join(QLatin1Char('|')),
                                  m_symlinks ? jaoStoreLinks : jaoFollowLinks, &skipped);
    reportSkipped(skipped, base);
}

void TreeAdder::addOne(const Node& node)
{
    if (node.dangling) { // never seen by the library
        err(danglingWarning(node.name, node.path));
    } else if (node.isLink) {
        // The library stores links from a listing only: a name its filters cannot say.
        problem(QStringLiteral("%1: a link whose name holds '|' cannot be stored as a link: skipped").arg(printable(node.name)));
    } else if (node.isDir) {
        JOVZipFileEntry entry = m_archive.add(node.name + QLatin1Char('/'));
        entry.setAttriButes(DirectoryAttribute);
        entry.setDateTime(dateTimeValue(QFileInfo(node.path).lastModified()));
    } else {
        m_archive.addFromFile(node.name, node.path);
    }
}

void TreeAdder::runBatch(const Batch& batch)
{
    const int before = m_archive.count();
    const StoredMethod method(m_archive, batch.store);
    if (batch.recursive) {
        QStringList skipped;
        m_archive.addFilesWithOptions(batch.directory, batch.base, true, QString(),
                                      m_symlinks ? jaoStoreLinks : jaoFollowLinks, &skipped);
        reportSkipped(skipped, batch.base);
    } else {
        // Each chosen name as a filter of its own; what the filters let through besides (names
        // that differ in case only) is taken out again, and what they missed is added alone.
        qint64 listed = batch.listed >= 0 ? batch.listed : static_cast<qint64>(batch.nodes.size());
        if (batch.listed < 0 && batch.nodes.size() > 64) // paths given one by one, many from one directory
            listed = QDir(batch.directory).entryList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System).size();
        const QFileInfo directory(batch.directory);
        const bool listable = directory.isReadable() && directory.isExecutable();
        const bool byFilters = listable && listed * static_cast<qint64>(batch.nodes.size()) <= FilterWorkLimit;
        QHash<QString, int> expected; // entry name -> node
        QStringList filters;
        std::vector<int> alone;
        std::vector<int> linksAlone; // links the big filter cannot take: a listing each
        for (int index : batch.nodes) {
            const Node& n = m_nodes[static_cast<size_t>(index)];
            const QString fileName = baseName(n.path);
            if (fileName.contains(QLatin1Char('|')) || (!listable && (n.isLink || n.dangling))) {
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
            {
                const ThreadsForBatch threads(filters.size() <= 4);
                addByFilters(batch.directory, batch.base, filters);
            }
            QList<int> extra;
            QSet<QString> found;
            for (int i = before; i < m_archive.count(); ++i) {
                const QString got = m_archive.items(i).name();
                if (expected.contains(got) && !found.contains(got))
                    found.insert(got);
                else
                    extra.prepend(i);
            }
            for (int i : extra) // from the last
                m_archive.deleteItem(i);
            for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
                if (!found.contains(it.key()))
                    alone.push_back(it.value());
        }
        for (int index : linksAlone)
            addByFilters(batch.directory, batch.base, {filterFor(baseName(m_nodes[static_cast<size_t>(index)].path))});
        for (int index : alone)
            addOne(m_nodes[static_cast<size_t>(index)]);
    }
    for (int i = before; i < m_archive.count(); ++i) {
        if (m_archive.items(i).name().endsWith(QLatin1Char('/')))
            ++m_dirsAdded;
        else
            ++m_filesAdded;
    }
    m_bytesAdded += batch.bytes;
}

void TreeAdder::run(Progress& progress)
{
    QList<int> gone = m_replaced.values();
    std::sort(gone.begin(), gone.end(), std::greater<int>());
    for (int index : gone)
        m_archive.deleteItem(index);
    progress.begin(QStringLiteral("adding"), m_bytesChosen, m_filesChosen + m_dirsChosen);
    qint64 bytesBefore = 0;
    for (const Batch& batch : m_batches) {
        const int entriesBefore = m_filesAdded + m_dirsAdded;
        runWatched(m_archive, progress, [&] { runBatch(batch); }, bytesBefore, entriesBefore);
        bytesBefore += batch.bytes;
        const int count = m_archive.count();
        progress.update(bytesBefore, m_filesAdded + m_dirsAdded, count > 0 ? m_archive.items(count - 1).name() : QString());
    }
}
