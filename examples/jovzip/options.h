#pragma once
// The command line: the command, its words (ARCHIVE, PATH..., DIR, PATTERN...) and the
// options, each checked against the commands that take it.
#include <QtCore/QString>
#include <QtCore/QStringList>

enum class Command { None, Create, Add, Update, Delete, Extract, Test, List };

enum class ExistingFiles {
    Ask,       // on a terminal ask per file; otherwise skip, report them and exit 1
    Overwrite, // --overwrite
    Keep       // --keep: never replace, not an error
};

enum class ProgressMode {
    Auto,   // a live line when standard error is a terminal
    Always, // --progress
    Never   // --quiet (which also drops the summary)
};

// How new content is written (applyWriteSettings in addtree.cpp gives it to the archive).
struct WriteSettings {
    int level = -1;             // -0 .. -9, --level N; -1: the library's (6); 0 stores
    QStringList storedSuffixes; // --store .jpg or '*.jpg': stored without trying, case ignored (zip -n)
    QStringList storePatterns;  // --store PATTERN otherwise: the files whose names match are stored
    QString method;             // --method deflate|lzma|store; empty: deflate
    bool symlinks = false;      // --symlinks: links stored as links (zip -y)
    bool stores() const { return level == 0 || method == QLatin1String("store"); }
};

struct Options {
    Command command = Command::None;
    QString commandName;
    QStringList words; // positional words after the command

    QStringList include; // --include / -i (and the old --filter's patterns)
    QStringList exclude; // --exclude / -x
    bool legacyFilter = false;

    QString directory; // -C DIR (create, add, update: names relative to it; extract: target), -d DIR
    bool directoryGiven = false;
    bool toStdout = false; // extract --stdout / -p
    bool junkPaths = false; // extract -j
    int stripComponents = 0; // extract --strip-components N
    ExistingFiles existing = ExistingFiles::Ask;

    QString passwordFile;
    bool askPassword = false; // --password: ask on the terminal
    QString encryption;       // as given; checked at parse time

    ProgressMode progress = ProgressMode::Auto;
    bool salvage = false;
    int threads = 0; // 0: the library's default
    bool verbose = false;   // list -v
    bool namesOnly = false; // list -1

    WriteSettings write;

    bool quiet() const { return progress == ProgressMode::Never; }
};

// A mistake on the command line: the message and the command it was for (for its usage line).
struct UsageError {
    QString message;
    Command command = Command::None;
};

// args[0] is the program. Throws UsageError.
Options parseCommandLine(const QStringList& args);

// One or two lines: how the command is called (all commands for Command::None).
QString shortUsage(Command command);

// The whole --help text.
const char* fullHelp();
