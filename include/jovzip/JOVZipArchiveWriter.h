#pragma once
// An archive written as it is made, for callers who make an archive once and never edit it:
// each entry's local header and stored bytes go to the target as the entry is compressed, and
// only the central records (about 50 bytes plus the name per entry) wait in memory until
// finish() writes them. Nothing is staged and copied again: the bytes the process writes are
// the archive's. Entries cannot be read back, changed or deleted through the writer; make an
// archive with createZipFileSPtr for that.
//
//   JOVZipArchiveWriter writer("/tmp/project.zip");     // or a device: a file, a pipe, a socket
//   writer.addFiles("/home/me/project");                // a tree, on the entry threads
//   writer.addFromBuffer("notes.txt", notes);
//   std::unique_ptr<JOVZipArchiveEntryStream> log(writer.openEntry("log.txt"));
//   log->write(chunk);                                   // as many as there are
//   log->close();
//   writer.finish();
//
// Given a file name, the archive is written beside it and renamed over it by finish(), as
// saveToFile does: a failure, or a writer destroyed without finish(), leaves the old file as it
// was and nothing else. Given a device, the archive is written to it from its position. A device
// that can seek gets every entry's sizes in its local header; a sequential one (a pipe,
// standard output, a socket) gets a data descriptor after each entry whose sizes are not known
// before its data (ZIP64 form where they need it), which unzip, 7-Zip, Python, bsdtar and Java's
// ZipInputStream read, and so does a reader walking the archive forward (JOVZipStreamReader).
//
// Entries are compressed as CJOVZipFile's would be (the same methods, levels, password and
// cipher), on as many threads as setEntryThreadCount says: addFiles in the walk's order, and
// addFromFile and addFromBuffer queued in the order of the calls; the archive is byte for byte
// the same whatever the thread count, and on a file it is the one addFiles and saveToFile make
// of the same entries. A failure raises a JOVException; the failed entry leaves nothing, and
// neither do the entries after it in the same addFiles, or queued after it. A queued entry's
// failure is raised by the call that queued it or, with several threads, by a later one that
// waits for the queue (addFiles, addFromStream, addDirectory, openEntry, finish). On a
// sequential device an entry that fails after its first bytes went out cannot be taken back,
// and every later call raises.
//
// Threads: a writer is used by one thread at a time; its entry streams belong to it.
#include "jovzip_global.h"
#include "JOVException.h"
#include "JOVZipEncryption.h"
#include "JOVZipHandles.h"
#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <QtCore/QScopedPointer>
#include <QtCore/QString>

class JOVZipArchiveWriterPrivate;
class JOVZipArchiveEntryStreamPrivate;

// One entry's content written piece by piece (JOVZipArchiveWriter::openEntry): sequential and
// write-only. Content up to 2 MiB is held and written exactly as addFromBuffer writes it; longer
// content is compressed as it comes, straight into the archive. commit(), close() or deleting
// the stream ends the entry; until then the writer takes no other entry. A failure makes write()
// return -1 or commit() false (failure() says why) and leaves no entry.
class JOVZIP_EXPORT JOVZipArchiveEntryStream : public QIODevice {
public:
    ~JOVZipArchiveEntryStream() override; // commits when that was not done yet
    bool isSequential() const override { return true; }
    void close() override;
    bool commit();
    qint64 written() const;
    bool hasFailed() const;
    JOVException failure() const;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 length) override;

private:
    friend class JOVZipArchiveWriter;
    explicit JOVZipArchiveEntryStream(JOVZipArchiveEntryStreamPrivate* d);
    QScopedPointer<JOVZipArchiveEntryStreamPrivate> d_ptr;
};

class JOVZIP_EXPORT JOVZipArchiveWriter {
public:
    // Raises as saveToFile does before anything is written (a read-only file, a missing folder).
    explicit JOVZipArchiveWriter(const QString& fileName, const QString& password = QString());
    // device: open for writing; the caller's, and it must outlive the writer.
    explicit JOVZipArchiveWriter(QIODevice* device, const QString& password = QString());
    ~JOVZipArchiveWriter();
    JOVZipArchiveWriter(const JOVZipArchiveWriter&) = delete;
    JOVZipArchiveWriter& operator=(const JOVZipArchiveWriter&) = delete;

    // The archive whose settings the entries added from now on take: compression method and
    // level, stored suffixes and the rest of IJOVZipFile2's, the progress callback (addFiles
    // reports, as the archive's does), the new-entry time. Its own entries are not the writer's:
    // add them through the writer.
    JOVZipFile settings() const;
    // The cipher of the entries added from now on while there is a password (IJOVZipFile2).
    JOVZipEncryption encryption() const;
    void setEncryption(JOVZipEncryption encryption);
    // The archive comment finish() writes.
    void setComment(const QString& comment);

    // A tree, as IJOVZipFile2::addFilesWithOptions adds it (names relative to baseDirectory,
    // the directory itself when empty; nameFilters, options and skipped as there). Returns the
    // number of entries added.
    int addFiles(const QString& directory, const QString& baseDirectory = QString(), bool recursive = true,
                 const QString& nameFilters = QString(), int options = 0, QStringList* skipped = nullptr);
    // One file under name, with its time and mode.
    void addFromFile(const QString& name, const QString& fileName);
    void addFromBuffer(const QString& name, const QByteArray& data);
    // The device's content: from position 0 to its end when it can seek, else whatever it gives
    // until it ends (a pipe, a socket, another archive's entry reader).
    void addFromStream(const QString& name, QIODevice* device);
    // A directory entry (the name gets its trailing slash), of the current time.
    void addDirectory(const QString& name);
    // An entry whose content the caller writes into the stream returned (which the caller
    // deletes, before the writer).
    JOVZipArchiveEntryStream* openEntry(const QString& name);

    // Writes the central directory and the end record (and renames the file into place). The
    // writer takes nothing after it.
    void finish();
    bool isFinished() const;
    int count() const; // entries written so far

private:
    friend class JOVZipArchiveEntryStream;
    QScopedPointer<JOVZipArchiveWriterPrivate> d_ptr;
};
