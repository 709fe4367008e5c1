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

// "-" names standard input or output, which the scale issue's pipes will serve.
void refuseStandardStream(const QString& archiveName, Command command);

// Loads ARCHIVE, or with --salvage recovers what can be found of it, and says in the tool's
// words why it cannot when it cannot. prompt (null for list and delete, which decode nothing)
// answers for protected entries when no password was given; it is asked up front for
// --password. quiet: a second load of the same archive (no "recovered N entries" again).
OpenedArchive openArchive(const QString& fileName, const Options& o, TerminalPassword* prompt, bool quiet = false);

// The password a writing command encrypts with: --password-file's, or --password's typed
// twice; empty for none.
QString passwordForWriting(const Options& o);

// Saves the archive over fileName (a new file renamed over it), saying why it cannot.
void saveArchive(JOVZipFile& archive, const QString& fileName, Progress& progress);

// The first line of FILE; throws JOVException when it cannot be had.
QString readPasswordFile(const QString& fileName);

