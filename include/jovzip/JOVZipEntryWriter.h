#pragma once
// An entry's new content written as a stream: a sequential, write-only device into which the
// caller writes the content piece by piece (IJOVZipFileEntry2::openWriteStream,
// JOVZipFileEntry::openWriteStream). Committing it (commit(), close(), or deleting it) makes the
// content the entry's: compressed by the entry's method and level, encrypted with the archive's
// password and cipher as they were when the writer was opened, within the staging budget. Until
// then the entry keeps its old content.
//
// Content up to 2 MiB is held until the commit and written exactly as setData() writes it;
// longer content is compressed as it comes into a staging device (a temporary file), never held
// whole. Where storing content that does not shrink is on (IJOVZipFile2::storesIncompressible),
// such longer content is stored when its first 2 MiB do not shrink, and compressed otherwise
// (what follows cannot be read again to decide on the whole). Under the traditional cipher
// such longer content is written with a data descriptor
// (flag bit 3), whose encryption header checks the entry's time instead of its CRC-32, as
// Info-ZIP's zip does when it writes to a pipe: every tool reads it.
//
// A failure (a full disk, the cipher) makes write() return -1, or commit() false, with the
// reason in errorString() and as a JOVException in failure(), and leaves the entry without
// content, as a new entry. Nothing is thrown from the QIODevice calls.
//
// The writer keeps its entry and its archive alive while it exists.
// Threads: part of its archive's unit (the archive, its entries and their writers are used from
// one thread at a time); it may be deleted on any thread.
#include "jovzip_global.h"
#include "JOVException.h"
#include <QtCore/QIODevice>
#include <QtCore/QScopedPointer>

class JOVZipEntryWriterPrivate;
class CJOVZipFileEntry;

class JOVZIP_EXPORT JOVZipEntryWriter : public QIODevice {
public:
    // Commits when that was not done yet: a failure then leaves the entry without content.
    ~JOVZipEntryWriter() override;

    bool isSequential() const override { return true; }
    // Commits, then closes; hasFailed() tells whether the commit failed.
    void close() override;

    // Finishes the content and gives it to the entry; false when that failed (failure()).
    // Once committed (or failed), the writer takes no more bytes. True again when repeated
    // after success.
    bool commit();
    // Bytes written so far.
    qint64 written() const;

    bool hasFailed() const;
    JOVException failure() const;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 length) override;
    JOVZipEntryWriterPrivate* d_func() { return d_ptr.data(); }
    const JOVZipEntryWriterPrivate* d_func() const { return d_ptr.data(); }

private:
    friend class CJOVZipFileEntry;
    explicit JOVZipEntryWriter(JOVZipEntryWriterPrivate* d); // opened WriteOnly

    QScopedPointer<JOVZipEntryWriterPrivate> d_ptr; // made by the entry, deleted with the object
};
