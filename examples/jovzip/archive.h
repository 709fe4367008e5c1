#pragma once
// Opening the archive a command works on, and the password it is read or written with.
#include "options.h"
#include "terminal.h"
#include <jovzip/jovzip.h>
#include <QtCore/QFile>
#include <QtCore/QIODevice>
#include <QtCore/QString>
#include <memory>

struct OpenedArchive {
    std::unique_ptr<QFile> file; // declared first: outlives the archive, which may read from it
    std::unique_ptr<QIODevice> input; // standard input, for list -
    JOVZipFile archive;
    QString fileName;
    QString password; // given up front (--password-file, --password); empty otherwise
};

// How a command reaches its archive: the one place where create, add, update, delete, extract,
// test and list pick their path. ARCHIVE "-" is standard output for create and standard input
// for extract, test and list; the other commands change an archive and need its file.
enum class ArchiveRoute {
    LoadedFile,     // loaded by name, its stored bytes read in place where they are used; add,
                    // update and delete save it back (saveToFile: only entries added are
                    // appended in place, any other change is written anew and renamed over it)
    WrittenFile,    // create (and add or update of an archive that does not exist yet): entries
                    // written as they are made (JOVZipArchiveWriter), renamed into place at the end
    StandardOutput, // create -: the same writer on standard output (data descriptors on a pipe)
    StandardInput,  // extract -, test -, list -: read forward as it comes (JOVZipStreamReader)
};
// Throws UsageError for "-" where it cannot be (add, update, delete; a terminal).
ArchiveRoute chooseRoute(const QString& archiveName, Command command);
// How messages name the archive ("standard input" for "-").
QString shownArchiveName(const QString& archiveName, Command command);

// Standard output as an archive's device: a regular file opened without O_APPEND at its
// position (a writer then seeks back and fills every local header in), anything else written
// in order. written(): the archive's bytes so far.
class StandardOutput {
public:
    StandardOutput();
    ~StandardOutput();
    QIODevice* device() const { return m_device.get(); }
    qint64 written() const;

private:
    std::unique_ptr<QIODevice> m_device;
    qint64 m_start = 0;
};

// Standard input as a sequential device for the forward reader: read as it comes, with Ctrl-C
// ending a read that waits (it fails, so the entry under way leaves nothing); consumed() is
// what was read, for the progress line.
std::unique_ptr<QIODevice> openStandardInput();
qint64 standardInputConsumed(QIODevice* device);

// The archive file a writing command must never add to itself: device and inode.
struct SelfFile {
    bool known = false;
    quint64 device = 0;
    quint64 inode = 0;
};
SelfFile selfFileByName(const QString& fileName);
SelfFile selfFileOfStandardOutput();

// Loads ARCHIVE, or with --salvage recovers what can be found of it, and says in the tool's
// words why it cannot when it cannot. prompt (null for list and delete, which decode nothing)
// answers for protected entries when no password file was given (the library asks it, and
// asks again after a wrong answer); it is asked up front for --password.
OpenedArchive openArchive(const QString& fileName, const Options& o, PasswordPrompt* prompt);

// The password a writing command encrypts with: --password-file's, or --password's typed
// twice; empty for none.
QString passwordForWriting(const Options& o);

// Saves the archive over fileName (a new file renamed over it), saying why it cannot; the
// progress line shows the stored bytes copied. Ctrl-C leaves the old file as it was.
void saveArchive(JOVZipFile& archive, const QString& fileName, Progress& progress);

// The first line of FILE; throws JOVException when it cannot be had.
QString readPasswordFile(const QString& fileName);

