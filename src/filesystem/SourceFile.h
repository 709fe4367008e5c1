#pragma once
// A file read as an entry's content in a tree walk: opened once and asked once (one fstat) for
// everything the entry records of it (size, type and permissions, modification time), then
// read with positioned reads, so nothing else reaches the file system. A QFile asks the system
// for the file's type and size again whenever they are wanted.
//
// Threads: one SourceFile, like any QIODevice, is used by one thread at a time; several may be
// open on as many threads. localDateTimeOf is safe on any thread once prepareLocalTimes() has
// run on the walking thread.
#include "FileMetadata.h"
#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <QtCore/QString>

namespace jovzip {

struct SourceFacts {
    quint32 unixMode = 0;     // as unixModeOf gives it: a file's or directory's type and rwx bits
    qint64 modifiedUtc = 0;   // seconds since 1970-01-01 00:00 UTC
    double localDateTime = 0; // the same as the local wall-clock day count (jovcommon's doubles)
    qint64 size = 0;
    bool regular = false;     // a regular file (not a directory, pipe, socket or device)
};

// Reads the time zone (as Qt does before each local-time conversion): the conversions of a walk
// then use it without looking at the system's zone files once per file.
void prepareLocalTimes();
// The local wall-clock day count of a moment, as jovcommon's dateTimeToDouble gives it for the
// local time of that moment; 0.0 where the C library cannot say.
double localDateTimeOf(qint64 secondsUtc);

#if JOVZIP_POSIX_FILESYSTEM

class SourceFile : public QIODevice {
public:
    SourceFile() = default;
    ~SourceFile() override;

    // Opens path read-only (links followed, as QFile does): only a regular file (facts() tells
    // what the other is). Failed comes with the system's reason.
    enum class Opened { Ok, NotRegular, Failed };
    Opened openFile(const QString& path, QString* reason);
    // The same for name in the open directory: a walk's files are opened by their own name, at
    // a cost that does not grow with the depth of the tree.
    Opened openFileAt(int directory, const QByteArray& name, QString* reason);
    // What a stat of path (of name in directory) says, for a file that could not be opened;
    // false when it says nothing.
    static bool factsOf(const QString& path, SourceFacts* facts);
    static bool factsAt(int directory, const QByteArray& name, SourceFacts* facts);
    const SourceFacts& facts() const { return m_facts; }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_facts.size; }
    void close() override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 length) override;

private:
    int m_fd = -1;
    SourceFacts m_facts;
};

#endif

} // namespace jovzip
