#pragma once
// What archives can do beyond IJOVZipFile. Obtained from an archive with QueryInterface
// (IID_IJOVZipFile2), and reached through JOVZipFile's methods of the same names. New slots are
// only ever appended.
#include "JOVZipEncryption.h"
#include "JOVZipEntryFacts.h"
#include <jovcommon/kunknown.h>
#include <QtCore/QDateTime>
#include <QtCore/QIODevice>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

class JOVException;
class IJOVZipProgressEvent;
class IJOVZipPasswordEvent;

// Options of addFilesWithOptions (or-ed together).
enum JOVZipAddOption : int {
    jaoFollowLinks = 0, // a symbolic link adds what it names (a dangling one is skipped and reported)
    jaoStoreLinks = 1,  // a symbolic link becomes a link entry holding its text, as zip -y and bsdtar make
};

// {5E0B7C2A-41D9-4C6E-8F3B-9A2D71E4C058}
constexpr GUID IID_IJOVZipFile2 = {0x5E0B7C2A, 0x41D9, 0x4C6E, {0x8F, 0x3B, 0x9A, 0x2D, 0x71, 0xE4, 0xC0, 0x58}};

#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
// Threads: as IJOVZipFile (the same object). extractFilesContinuing and testEntries decode
// entries on worker threads as extractFiles does (IJOVZipFile, setEntryThreadCount).
class IJOVZipFile2 : public IUnknown {
public:
    // Recovery of a damaged archive, for what loadFromStream refuses (truncated, a damaged
    // central directory, overlapping entries). Replaces the archive's entries, as loading does,
    // with those a forward walk from the device's position finds: the custom header block or
    // the leading bytes, then every local header in turn with its stored bytes, until the
    // first central record, the end of the device, or the first entry whose header or stored
    // bytes cannot be read whole (that one and everything after it are left out). Where the
    // central directory can still be read, an entry takes its name, comment, attributes and
    // streamed sizes from the record that points at it; otherwise from its local header, and a
    // streamed entry (sizes after its data) without a record is decoded to the end of its data,
    // where its data descriptor must stand (as JOVZipStreamReader reads it); one whose data says
    // nowhere where it ends (stored, LZMA blocks) ends the walk. Returns the number
    // of entries recovered (also count()); raises JOVZIP_ERROR_ILLEGAL_FORMAT when the device
    // holds no zip signature at all, and for device failures. A sequential device is read to
    // its end first. Recovered entries are still checked by their CRC-32 when extracted.
    virtual int salvageFromStream(QIODevice* device) = 0;                               // 3
    // Whether customFileHeader() holds leading bytes that were not a custom header block (a
    // self-extracting stub, a script, anything in front of the first record that is not exactly
    // one "JOV " block): true after loading such an archive. Such bytes are saved back
    // unchanged in front of the records, with every offset counted from the start of the
    // file, so the saved file still runs and every reader finds its entries; a custom header
    // block is saved as the block ("JOV ", its length, the bytes). setCustomFileHeader makes
    // the header a block of the caller's again (this returns false until the next load).
    virtual bool customHeaderIsLeadingBytes() = 0;                                      // 4
    // extractFiles that goes on after an entry fails: every selected entry is tried, the
    // failures are appended to failures (one per failed entry, in archive order, each naming
    // its entry; kind and reason as raised), and the number of entries written (files, links
    // and directories) is returned. A target directory that cannot be opened or made raises
    // before any entry is tried.
    virtual int extractFilesContinuing(QString directory, QString extensionFilter,
                                       QList<JOVException>* failures) = 0;              // 5
    // The cipher of content given from now on while the archive has a password (zeTraditional
    // for a new or loaded archive). Like the password, it is taken when content is given (the
    // add operations, addFiles, an entry's setData and loadFromStream), not when the archive is
    // saved: entries keep the stored bytes they have, and a loaded archive's entries stay as
    // they came however this is set. With AES, each entry gets a fresh salt, so adding content
    // costs a key derivation (PBKDF2, 1,000 rounds: about 0.3 ms) per entry.
    // JOVZipEncryption.h says which tools read what.
    virtual JOVZipEncryption encryption() = 0;                                          // 6
    // Raises JOVZIP_ERROR_INVALID_ARGUMENT for a value that is no JOVZipEncryption.
    virtual void setEncryption(JOVZipEncryption encryption) = 0;                        // 7
    // Decodes every entry that is not a directory and checks its size and CRC-32, writing
    // nothing: the failures are appended to failures (one per failed entry, in archive order,
    // each naming its entry), and the number of entries that checked out is returned. Protected
    // entries take the archive password or the callback's, asked for as extraction asks.
    virtual int testEntries(QList<JOVException>* failures) = 0;                        // 8

    // Progress and cancellation (IJOVZipProgressEvent.h). The operations that report, and what
    // their bytes are: addFiles (the files' content read; totals from a first, quick walk of
    // the tree, taken only while a callback is set), extractFiles, extractFilesContinuing and
    // testEntries (the content decoded of the entries selected), saveToFile and saveToStream
    // (the stored bytes copied), loadFromFile and loadFromStream (the stored bytes copied: none
    // for a file, whose entries are read in place; its entries count); the one-call helpers
    // compressZipFiles and extractZipFiles take a function of their own (jovzipfunctions.h).
    // 9: the archive holds a reference on event (null: none) and calls it only within those
    // operations, on their caller's thread.
    virtual void setOnProgress(IJOVZipProgressEvent* event) = 0;
    virtual IJOVZipProgressEvent* getOnProgress() = 0;                                  // 10, adds a reference
    // 11: stops the long operation under way on this archive, as a callback answering false
    // does (JOVZIP_ERROR_CANCELLED, soon after). The one call of an archive that any thread
    // may make at any time; it does nothing when no such operation is under way (a later one
    // is not stopped: a request made while nothing runs is forgotten when the next begins).
    virtual void cancel() = 0;
    // 12: the password callback that learns of a wrong answer (IJOVZipProgressEvent.h). The
    // archive holds a reference on event (null: none); while one is set it is asked instead
    // of the one of setOnGetPassword.
    virtual void setOnPassword(IJOVZipPasswordEvent* event) = 0;
    virtual IJOVZipPasswordEvent* getOnPassword() = 0;                                  // 13, adds a reference
    // 14: the time of entries made from then on by add, addFromBuffer and addFromStream, which
    // have no file to take one from: written as lastModified (both the MS-DOS time and an
    // extended timestamp). A null QDateTime (the default) keeps the MS-DOS time 0, read as
    // 1980-01-01 00:00, and no extended timestamp: the same content gives the same archive.
    virtual void setNewEntryTime(const QDateTime& time) = 0;
    virtual QDateTime newEntryTime() = 0;                                               // 15
    // How new content is written. Like the password, these are taken when content is given
    // (the add operations, addFiles, an entry's setData, loadFromStream and openWriteStream),
    // by the entries this archive made (add, addFiles, addFrom...) unless an entry set its own
    // (IJOVZipFileEntry2::setCompression); loaded entries keep their own method and take the
    // level. Stored bytes already made stay as they are.
    // The method: 0 stored, 8 deflate (the default), 14 LZMA (7-Zip's, Python's and bsdtar's;
    // not Info-ZIP unzip's), 15 this library's LZMA blocks (read by JOVZip alone). Any other
    // raises JOVZIP_ERROR_UNKNOWN_METHOD before anything changes.
    virtual int compressionMethod() = 0;                                                // 16
    virtual void setCompressionMethod(int method) = 0;                                  // 17
    // The level, 1 (fastest) to 9 (smallest), 6 by default; for deflate and LZMA (14). Deflate
    // at each level goes through the fastest of libdeflate, ISA-L and zlib that makes no more
    // than zlib does at that level, the default's and the maximum's choices apart (README,
    // "Deflate libraries"). setLevel's zclFast,
    // zclNormal and zclMaximum are levels 1, 6 and 9. Raises JOVZIP_ERROR_INVALID_ARGUMENT
    // for any other value.
    virtual int compressionLevel() = 0;                                                 // 18
    virtual void setCompressionLevel(int level) = 0;                                    // 19
    // Whether content whose compressed form is not smaller than itself is stored instead
    // (method 0), as 7-Zip does; on by default. Content compressed whole (up to 2 MiB)
    // is compressed once and kept as it is when that did not pay; longer content is compressed
    // streaming and, where it did not pay, read again and stored (a stream writer decides
    // by its first 2 MiB, JOVZipEntryWriter.h). Empty content is always stored while this is on.
    virtual bool storesIncompressible() = 0;                                            // 20
    virtual void setStoresIncompressible(bool store) = 0;                               // 21
    // Name endings whose entries are stored without trying to compress them (".jpg", ".gz",
    // ".zip"...), case ignored, as Info-ZIP's zip -n; none by default. For entries that take the
    // archive's method.
    virtual QStringList storedSuffixes() = 0;                                           // 22
    virtual void setStoredSuffixes(const QStringList& suffixes) = 0;                    // 23
    // addFiles with options (JOVZipAddOption): with jaoStoreLinks a symbolic link becomes a link
    // entry (Unix mode 0120000, the link's text as it is for its content, never followed), else
    // it adds what it names (as addFiles does). A link that names nothing (dangling), or one that
    // vanishes or cannot be read meanwhile, is skipped: its path is appended to skipped (may be
    // null) and the others are added. Names keep a backslash as a character on POSIX systems,
    // where it is one. Returns the number of entries added.
    virtual int addFilesWithOptions(QString directory, QString baseDirectory, bool recursive,
                                    QString nameFilters, int options, QStringList* skipped) = 0; // 24
    // Whether an extraction (extractFiles, extractFilesContinuing) lets an entry replace the
    // file or link an earlier entry of the same extraction made at the same place (two entries
    // of one name, or of names that land on one file). Off by default: the later entry then
    // fails with JOVZIP_ERROR_DUPLICATE_TARGET naming both, and the first one's file stays.
    // Files that were in the target before the extraction are replaced either way.
    virtual bool overwritesDuplicates() = 0;                                            // 25
    virtual void setOverwritesDuplicates(bool overwrite) = 0;                           // 26
    // The facts of the entry at index (JOVZipEntryFacts.h): what its accessors answer, without
    // making the entry object of an archive loaded from a file (items() makes and keeps one).
    // Raises JOVZIP_ERROR_INDEX_OUT_OF_BOUNDS as items() does.
    virtual JOVZipEntryFacts entryFacts(int index) = 0;                                 // 27
};
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif
