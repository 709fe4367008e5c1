#pragma once
// An archive read as it streams, from a device that cannot seek (standard input, a pipe, a
// socket): the entries in the order their local headers come, each entry's content decoded as
// its bytes arrive and written or checked, the central directory, when it comes, checked against
// what was read. For callers who need the index (names up front, entries by name, editing),
// loadFromStream reads a sequential device whole first and then by its index.
//
// Entries streamed without sizes (flag bit 3, as written to a pipe by JOVZip, zip, Java and
// others) are read too: their data says where it ends (deflate, bzip2, LZMA with end marker, and
// the other methods whose streams end themselves), and the data descriptor after it must hold
// exactly what was read. Stored data, LZMA blocks (method 15) and LZMA without end marker
// written so cannot be read forward: that entry fails with JOVZIP_ERROR_SIZES_NOT_FOUND, and
// the walk ends there. Each entry's stored bytes are kept while it is read (in memory within the
// staging budget, in a temporary file beyond), so that decoding may start over where it must.
//
// Failures are those of extractFilesContinuing and testEntries, per entry, in order, each
// naming its entry; besides them: a central record that disagrees with the entry read there
// (JOVZIP_ERROR_RECORDS_DISAGREE, naming the field), one that lists an entry never read
// (JOVZIP_ERROR_LOCAL_HEADER_MISSING), a directory that lists fewer
// (JOVZIP_ERROR_CENTRAL_DIRECTORY_DAMAGED), and a stream that ends before its directory
// (JOVZIP_ERROR_ARCHIVE_TRUNCATED). A device that holds no zip archive raises nothing by
// itself: it gives JOVZIP_ERROR_ILLEGAL_FORMAT among the failures.
//
// The device is read once: one extractFiles or testEntries per reader.
// Threads: a reader is used by one thread at a time; the password callback runs on it.
#include "jovzip_global.h"
#include "JOVException.h"
#include "IJOVZipGetPassWordEvent.h"
#include "JOVZipHandles.h"
#include <functional>
#include <QtCore/QIODevice>
#include <QtCore/QList>
#include <QtCore/QScopedPointer>
#include <QtCore/QString>

class JOVZipStreamReaderPrivate;

class JOVZIP_EXPORT JOVZipStreamReader {
public:
    // device: open for reading, read from its position; the caller's.
    explicit JOVZipStreamReader(QIODevice* device, const QString& password = QString());
    ~JOVZipStreamReader();
    JOVZipStreamReader(const JOVZipStreamReader&) = delete;
    JOVZipStreamReader& operator=(const JOVZipStreamReader&) = delete;

    // Asked for the password of each protected entry, as an archive's callback is; held without
    // a reference.
    void setOnGetPassword(IJOVZipGetPassWordEvent* event);
    // Every selected entry below directory, as extractFilesContinuing writes it (names that would
    // leave it refused, links made as links, times and modes restored); the number of entries
    // written. A target directory that cannot be made raises before anything is read.
    int extractFiles(const QString& directory, const QString& extensionFilter, QList<JOVException>* failures);
    // Every entry that is not a directory decoded and checked, nothing written; the number that
    // checked out.
    int testEntries(QList<JOVException>* failures);
    // Every entry in turn handed to action while its bytes stream by, for callers who choose
    // and place entries themselves: its facts (name, sizes, times, mode) are as the records
    // give them, and its content can be read through the handle (saveToFile, saveToStream,
    // openReadStream read to its end) within the call only: afterwards the entry has none. An
    // entry whose content action does not read is passed over. What action raises is that
    // entry's failure; action's true counts the entry. Returns the number counted.
    int forEachEntry(const std::function<bool(JOVZipFileEntry& entry)>& action, QList<JOVException>* failures);

private:
    QScopedPointer<JOVZipStreamReaderPrivate> d_ptr;
};
