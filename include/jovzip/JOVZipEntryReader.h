#pragma once
// An entry's content read as a stream: a sequential, read-only device that decodes the stored
// bytes as they are asked for (IJOVZipFileEntry2::openReadStream, JOVZipFileEntry::openReadStream).
// Memory stays bounded whatever the entry's size: the decoder's state and a buffer or two, no
// copy of the content; an archive loaded from a file by name is read in place.
//
// The content is checked as it comes: never more than the recorded size, and at its end the
// size, the CRC-32 and, for AES, the authentication code. The read that would complete the
// content runs that check first; a mismatch, damaged data or stored bytes that cannot be read
// make read() return -1 with the reason in errorString(), and failure() gives it as the
// JOVException extraction would have raised (its kind: JOVZIP_ERROR_CRC32_CHECK,
// JOVZIP_ERROR_AUTHENTICATION_FAILED, JOVZIP_ERROR_ARCHIVE_FILE_CHANGED, ...). Nothing is thrown
// from the QIODevice calls.
//
// AES: the content is handed out as it is decrypted, before the authentication code over all
// of it can be checked (as every streaming AES reader does); an entry that was tampered with
// fails at the end, once its bytes have been read. Read it to its end before trusting any of it,
// or extract it to a file, which only appears once the code checked out.
//
// The reader keeps its entry and its archive alive while it exists, and keeps reading the
// stored bytes it was opened on even if the entry is given new content meanwhile.
// Threads: part of its archive's unit (the archive, its entries and their readers are used
// from one thread at a time); it may be deleted on any thread.
#include "jovzip_global.h"
#include "JOVException.h"
#include <QtCore/QIODevice>
#include <QtCore/QScopedPointer>

class JOVZipEntryReaderPrivate;
class CJOVZipFileEntry;

class JOVZIP_EXPORT JOVZipEntryReader : public QIODevice {
public:
    ~JOVZipEntryReader() override;

    bool isSequential() const override { return true; }
    // True once the content was read to its end (checked) or reading failed.
    bool atEnd() const override;
    qint64 bytesAvailable() const override;
    // The content's size as the entry records it.
    qint64 contentSize() const;

    // Whether reading failed, and how: a JOVException of a documented kind (jovziperrors.h);
    // an empty one (JOVZIP_ERROR_UNSPECIFIED, no message) while it has not.
    bool hasFailed() const;
    JOVException failure() const;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 length) override;
    JOVZipEntryReaderPrivate* d_func() { return d_ptr.data(); }
    const JOVZipEntryReaderPrivate* d_func() const { return d_ptr.data(); }

private:
    friend class CJOVZipFileEntry;
    explicit JOVZipEntryReader(JOVZipEntryReaderPrivate* d); // opened ReadOnly

    QScopedPointer<JOVZipEntryReaderPrivate> d_ptr; // made by the entry, deleted with the object
};
