#pragma once
// What archives can do beyond IJOVZipFile. Obtained from an archive with QueryInterface
// (IID_IJOVZipFile2), and reached through JOVZipFile's methods of the same names. New slots are
// only ever appended.
#include "JOVZipEncryption.h"
#include <jovcommon/kunknown.h>
#include <QtCore/QIODevice>
#include <QtCore/QList>
#include <QtCore/QString>

class JOVException;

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
    // costs a key derivation (PBKDF2, 1,000 rounds: about a millisecond) per entry.
    // JOVZipEncryption.h says which tools read what.
    virtual JOVZipEncryption encryption() = 0;                                          // 6
    // Raises JOVZIP_ERROR_INVALID_ARGUMENT for a value that is no JOVZipEncryption.
    virtual void setEncryption(JOVZipEncryption encryption) = 0;                        // 7
    // Decodes every entry that is not a directory and checks its size and CRC-32, writing
    // nothing: the failures are appended to failures (one per failed entry, in archive order,
    // each naming its entry), and the number of entries that checked out is returned. Protected
    // entries take the archive password or the callback's, asked for as extraction asks.
    virtual int testEntries(QList<JOVException>* failures) = 0;                        // 8
};
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif
