#pragma once
// Adding files and directory trees to an archive, for create, add and update: the walk over
// the paths given, the choice of what goes in (--include and --exclude, the files update finds
// newer, links), and the library calls that add it.
//
// Names are the paths as given, cleaned ("./a" is "a", "a//b" is "a/b"), without a leading
// "/" or "../" (as zip and tar store them), relative to -C DIR when it is given. Directories
// are walked whatever they are called; --include chooses files (and brings the directories
// that lead to them), --exclude leaves out files and whole directories.
//
// The library adds a whole tree on its worker threads (addFiles, addFilesWithOptions); the walk
// hands it whole subtrees where everything in them goes in, and one directory at a time (the
// chosen names as its name filters) where not, so that choosing costs no parallelism. Files a
// --store pattern names go in batches of their own, under the stored method.
//
// The entries go into an archive in memory (add and update, which save it afterwards) or
// straight into the archive file as they are made (create, JOVZipArchiveWriter: only the
// central records wait). The walk keeps what it met only where it must choose: a directory
// whose whole content goes in is one batch, and what the walk found in it is let go of at once,
// so that a tree of half a million files costs the walk little more than one directory of it.
//
// Symbolic links are followed (as zip does by default), or with --symlinks stored as links
// (zip -y). A link that leads nowhere is handed to the library with the rest, which passes it
// by and lists it among the skipped paths; each is said as a warning, which, as zip's, does
// not make the exit status 1.
#include "archive.h"
#include "options.h"
#include "patterns.h"
#include "terminal.h"
#include <jovzip/jovzip.h>
#include <QtCore/QHash>
#include <QtCore/QPair>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <vector>

// The level, the method and the stored suffixes, for the content given from now on.
void applyWriteSettings(JOVZipFile& archive, const WriteSettings& settings);

class TreeAdder {
public:
    enum class Mode {
        Create, // every chosen file and directory
        Add,    // the same, replacing entries of the same name
        Update  // only files newer than their entry, or not in the archive yet
    };

    // archive: the loaded archive of add and update (its entries are looked at); null for
    // create. base: the directory relative names are taken from (-C DIR, or the current
    // directory). self: the archive itself, never added.
    TreeAdder(const JOVZipFile& archive, Mode mode, const QString& base, const QStringList& include,
              const QStringList& exclude, const WriteSettings& write, const SelfFile& self);

    // Walks the PATHs now; nothing is added before run(). Throws Interrupted after Ctrl-C.
    void walk(const QStringList& paths);
    // Deletes the entries that are replaced, then adds what the walks chose to the archive, the
    // progress line fed by the library's calls. Throws Interrupted after Ctrl-C.
    void run(Progress& progress);
    // The same into a writer (create): its settings() are the archive's.
    void run(JOVZipArchiveWriter& writer, Progress& progress);
    // The links that lead nowhere the walks met, said when nothing is run (run() has the
    // library say them).
    void warnDangling() const;

    Mode mode() const { return m_mode; }
    int added() const { return m_added; }
    int replaced() const { return m_replaced.size(); }
    int unchanged() const { return m_unchanged; }
    qint64 bytesAdded() const { return m_bytesAdded; }
    qint64 bytesChosen() const { return m_bytesChosen; }
    // A path that could not be read or found (reported as it was met).
    bool hadProblems() const { return m_problems; }
    bool choseAnything() const { return m_filesChosen + m_dirsChosen > 0; }

private:
    struct Node {
        QString path;  // in the file system, absolute and clean
        QString name;  // entry name; a directory's without its '/'
        bool isDir = false;
        bool isLink = false;  // --symlinks: the link itself, as a link entry
        bool dangling = false; // a link that leads nowhere, handed to the library to pass by
        bool store = false;   // a --store pattern names it
        bool take = false;    // the entry itself goes in
        bool plain = false;   // directory: addFiles of it, recursively, adds exactly what is chosen
        bool descend = false; // directory: its contents were walked
        bool hasContents = false; // directory: something was listed in it (a plain one keeps no children)
        bool caseTwin = false; // another name of its directory differs from its own in case only
        qint64 size = 0;
        int listed = 0;       // directory: how many names its listing holds
        std::vector<int> children;
    };
    struct Batch {
        QString directory;
        QString base; // names are relative to it
        bool recursive = false;
        bool store = false;     // added under the stored method
        std::vector<int> nodes; // the entries it adds (not recursive): children of directory
        int owner = -1;         // recursive: the directory node whose contents it adds
        int listed = -1;        // how many names the directory's listing holds (-1: not walked)
        qint64 bytes = 0;
    };

    using Identity = QPair<quint64, quint64>; // a directory's device and inode

    void walkPath(const QString& given);
    int walkDirectory(int node, QSet<Identity>& ancestors);
    void runAll(Progress& progress);
    int entriesNow();
    int addFiles(const QString& directory, const QString& base, bool recursive, const QString& filters, QStringList* skipped);
    void settleQueue(const QString& directory);
    void runListedBatch(const Batch& batch, int* written);
    void reportVanished(const QHash<QString, int>& expected, int got, const QString& directory);
    bool patternsChoose(const QString& name) const;
    bool chooseFile(const QString& name, qint64 modified);
    bool chooseDirectory(const QString& name);
    void plan(int node);
    void planContents(int node);
    void addBatch(const QString& directory, const std::vector<int>& nodes, int listed, bool store);
    void runBatch(const Batch& batch);
    int addByFilters(const QString& directory, const QString& base, const QStringList& filters);
    void addOne(const Node& node, const QString& why);
    void reportSkipped(const QStringList& paths, const QString& base);
    void problem(const QString& text);
    bool isArchive(quint64 device, quint64 inode) const { return m_self.known && device == m_self.device && inode == m_self.inode; }
    bool isTaken(const QString& name) const { return m_trackNames && m_taken.contains(name); }
    void take(const QString& name)
    {
        if (m_trackNames)
            m_taken.insert(name);
    }

    JOVZipFile m_archive;             // the loaded archive, or the writer's settings
    JOVZipArchiveWriter* m_writer = nullptr;
    Mode m_mode;
    QString m_base;
    QString m_currentBase; // of the path being walked: names are relative to it
    PatternList m_include;
    PatternList m_exclude;
    PatternList m_store;
    bool m_symlinks;
    bool m_including; // --include given: a directory comes only with a chosen file below it
    SelfFile m_self;
    bool m_trackNames = false; // the PATHs' names may meet: each name is remembered, to add it once

    QHash<QString, int> m_existing;   // add, update: entry name -> index
    QHash<QString, qint64> m_existingTime;
    QSet<QString> m_taken;            // names chosen so far (m_trackNames)
    QSet<int> m_replaced;             // indices of entries to delete before adding
    std::vector<Node> m_nodes;
    std::vector<Batch> m_batches;
    QStringList m_danglingMet; // their warnings, said by warnDangling
    bool m_problems = false;
    bool m_strippedNoted = false;
    int m_filesChosen = 0, m_dirsChosen = 0, m_unchanged = 0;
    int m_added = 0;
    int m_queued = 0; // the writer's entries of the batch under way added one by one
    qint64 m_bytesChosen = 0, m_bytesAdded = 0;
};
