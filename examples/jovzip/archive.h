#pragma once
// Opening the archive a command works on, and the password it is read or written with.
#include "options.h"
#include "terminal.h"
#include <jovzip/jovzip.h>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <memory>

struct OpenedArchive {
    std::unique_ptr<QFile> file; // declared first: outlives the archive, which may read from it
    JOVZipFile archive;
    QString fileName;
    QString password; // given up front (--password-file, --password); empty otherwise
};

// How a command reaches its archive: the one place where create, add, update, delete, extract,
// test and list pick their path. Today there is one: a regular file, loaded by name (its stored
// bytes read in place where they are used) and, for the commands that change it, written anew
// beside it and renamed over it (saveArchive). The scale issue's streaming writer (create -),
// forward reader for pipes (extract -, test -) and append in place (add) become routes here,
// which each command calls first and will branch on; until then "-" is refused.
enum class ArchiveRoute {
    RegularFile,
};
ArchiveRoute chooseRoute(const QString& archiveName, Command command);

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

