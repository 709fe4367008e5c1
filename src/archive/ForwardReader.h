#pragma once
// An archive read as it streams from a sequential device (a pipe, a socket): entries in the
// order their local headers come, each entry's stored bytes through the decode stages as they
// arrive, and the central directory, when it comes, checked against what was read. Nothing is
// sought: the device is read once, front to back.
//
// Where an entry's stored bytes end:
// - its local header gives the compressed size (everything but streamed entries): read so many;
// - a streamed entry (flag bit 3, no sizes in its header, as written to a pipe) is decoded once
//   to the end of its data, which a deflate, bzip2, LZMA-with-end-marker or other stream says
//   itself; its data descriptor must follow at once (with or without signature, 4- or 8-byte
//   sizes), holding exactly the compressed size read, the content's size and its CRC-32 (0 for
//   AE-2), or the entry is damaged. The descriptor's values are then the entry's records, and
//   the entry is decoded again, now checked as any other, from the bytes kept meanwhile.
// - Stored data, LZMA blocks (method 15) and LZMA without end marker name no end of their own:
//   streamed without sizes they cannot be read forward. Such an entry fails with
//   JOVZIP_ERROR_SIZES_NOT_FOUND, and so does the walk there (nothing after it can be found).
//
// An entry's stored bytes are kept while it is read (in memory within the staging budget, in
// the spill file beyond), so that the decode stages may start over where they need to (a
// second keying of a password, zlib after ISA-L).
//
// Failures are per entry, in order, each naming its entry, as extractFilesContinuing gives
// them: damaged or undecodable data, a wrong password, a central record that disagrees with
// the entry read (JOVZIP_ERROR_RECORDS_DISAGREE), one that lists an entry never read
// (JOVZIP_ERROR_LOCAL_HEADER_MISSING). A stream that ends before its central directory adds
// JOVZIP_ERROR_ARCHIVE_TRUNCATED.
//
// Threads: one thread; the entries it hands to the action are the settings archive's.
#include <QtCore/QIODevice>
#include <QtCore/QList>
#include <QtCore/QString>
#include <functional>
#include <memory>

class CJOVZipFile;
class CJOVZipFileEntry;
class JOVException;

namespace jovzip {

struct DataDescriptor;

// Reads device forward. settings: the archive whose password and password callback protected
// entries take; its entry list holds the entry being read (at index 0) while action runs.
// action: what to do with each entry (true: it counts); what it raises is that entry's failure.
// checked: the entry's content was decoded and found as its data descriptor says already (a
// streamed entry without AES), and need not be checked again. Returns the number of entries
// action counted; failures are appended to failures.
int readForward(QIODevice* device, CJOVZipFile* settings,
                const std::function<bool(int index, CJOVZipFileEntry* entry, bool checked)>& action,
                QList<JOVException>* failures);

// For the recovery walk: a streamed entry without a central record, the device (which can seek)
// standing at its first stored byte: its sizes and CRC-32 found as the forward reader finds
// them (its data decoded to its end, the descriptor after it). False when they cannot be; the
// device is left where it stood either way.
bool findStreamedSizes(QIODevice* device, CJOVZipFileEntry* entry, CJOVZipFile* archive, DataDescriptor* values);

// Extraction below a directory entry by entry, as extractFilesContinuing does it (TreeExtraction.cpp).
class EntryByEntryExtraction {
public:
    EntryByEntryExtraction(CJOVZipFile* archive, const QString& directory, const QString& extensionFilter,
                           QList<JOVException>* failures);
    ~EntryByEntryExtraction();
    // The archive's entry at index, written (or its failure appended) before this returns.
    void extract(int index);
    // The directories' metadata; the number of entries written.
    int finish();
    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace jovzip
