#pragma once
// An archive written as it is made, for callers who make an archive once and never edit it
// (compressZipFiles, JOVZipArchiveWriter): each entry's local header, stored bytes and data
// descriptor go to the target as they are encoded, in entry order, and only the central records
// wait in memory (as the bytes they will be written as, about 50 bytes and the name each) until
// finish() writes them with the end record. Nothing is staged first and copied at the end.
//
// How an entry's local header gets its CRC-32 and sizes:
// - content encoded whole in memory (small entries, directories, empty ones) is written once it
//   is encoded, with everything in the header, on any target;
// - on a target that can seek, the header of a streamed entry is written ahead with the values
//   left open and filled in once its stored bytes are written (ZIP64 field reserved where the
//   content's size, or an unknown one, may need it);
// - on a sequential target (a pipe, a socket) a streamed entry gets a data descriptor (flag bit
//   3, zero sizes in the header; the descriptor in its ZIP64 form where the sizes need it, as
//   ZipInputStream reads it). Stored content of known size is read once for its CRC-32 first and
//   written with its sizes (stored data with a descriptor and no sizes cannot be read forward);
//   LZMA blocks are held first for the same reason. Under the traditional cipher every entry
//   with content gets a descriptor and its header checks the time, as Info-ZIP's zip writes to
//   a pipe.
//
// Entries may be encoded on worker threads (the tree walk, DirectoryBatch.cpp): the one whose
// turn it is writes straight into the target; one further on writes into a staging device of
// its own in memory (at most 16 MiB for each thread beyond the first, 64 MiB in all, or the staging
// budget where that is more) and moves to the target the moment its turn comes; where that has
// no room for it, its job waits for its turn rather than write the bytes to disk twice. How an entry is written depends on its content and the target alone, so
// the archive is byte for byte the same at any thread count.
//
// A failed entry leaves nothing: on a target that can seek the writer goes back to where the
// entry began (finish() cuts off what follows); on a sequential one an entry that fails after
// its first bytes went out cannot be taken back, and the writer refuses everything after.
//
// Threads: one calling thread (everything but fill(), which the entry's job runs on any thread).
#include <jovzip/KComPtr.h>
#include <jovzip/IJOVZipFileEntry.h>
#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <vector>

class CJOVZipFile;
class CJOVZipFileEntry;

namespace jovzip {

class EncodeOutput;

class ArchiveWriter {
public:
    // target: open for writing, written from its position. settings: the archive whose password,
    // cipher and other settings new entries take (its own entry list is not touched).
    ArchiveWriter(QIODevice* target, CJOVZipFile* settings);
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    bool sequentialTarget() const { return m_sequential; }

    struct Slot;
    // Makes the next entry in order (its position is lastPosition()), as CJOVZipFile's
    // appendNewEntry makes one, and holds it until it is written.
    CJOVZipFileEntry* newEntry(const QString& name, int attributes, double dateTime, const QString& basePath);
    int lastPosition() const { return m_next - 1; }
    // The slot of a made entry that is not written yet, for its job.
    Slot* slot(int position) const;

    // The content of a slot's entry, on any thread: compress runs the entry's encoding into the
    // output it is given (compressInto, loadFromTreeFileAt). Raises what compress raises.
    static void fill(Slot* slot, const std::function<void(EncodeOutput*)>& compress);
    // Content of unknown length, given piece by piece by the caller (calling thread, once every
    // entry before it is written): see Stream.
    class Stream;
    std::unique_ptr<Stream> openStream(int position);

    // The entry at position is done (its job's outcome taken without failure, or it has no
    // content): written once those before it are. In order, on the calling thread.
    void settle(int position);
    // The entries from position on are given up (a failure): nothing of them stays.
    void dropFrom(int position);
    // Adds a tree as CJOVZipFile::addFilesWithOptions does (DirectoryBatch.cpp), each entry
    // written as it is made, the settings archive's progress reported; the number of entries
    // added.
    int addFiles(const QString& directory, const QString& baseDirectory, bool recursive, const QString& nameFilters,
                 int options, QStringList* skipped);

    // Every entry made is settled: the central directory and the end record (the comment's
    // bytes as given). Raises for a writer that failed on a sequential target.
    void finish(const QByteArray& comment);
    bool finished() const { return m_finished; }
    int entriesWritten() const { return m_entries; }
    // Raises the failure that left a sequential target unusable, if one did.
    void checkUsable() const;

private:
    class Output;
    friend class Output;
    // The writer's turn: the slot at m_head writes the target; nobody else does meanwhile.
    bool tryTakeTurn(int position);
    // Waits for the turn (a job whose bytes may not wait in memory); false when it will never
    // come: the writer failed, or an entry before this one did (this one is dropped then).
    bool waitForTurn(int position);
    void passTurn(bool advance);
    // Entries after position are given up: their jobs stop waiting.
    void cancelAfter(int position);
    // Bytes of entries whose turn has not come yet, held in memory within m_allowance.
    bool reserveWaiting(qint64 bytes);
    void releaseWaiting(qint64 bytes);
    void appendCentral(const QByteArray& record);
    void writeTarget(const char* data, qint64 length);
    void writeWithoutContent(Slot* slot);
    void writeStaged(Slot* slot);
    void broke(std::exception_ptr failure);

    QIODevice* m_target;
    CJOVZipFile* m_settings;
    const bool m_sequential;
    const qint64 m_start;        // the target's position when the writer began
    qint64 m_pos;                // where the next byte goes (a sequential target's count)
    std::deque<std::unique_ptr<Slot>> m_slots; // made, not yet settled; the first is at m_first
    int m_first = 0;
    int m_next = 0;
    mutable std::mutex m_lock;   // m_head, m_turnTaken, m_broken
    int m_head = 0;              // the position whose turn it is
    bool m_turnTaken = false;
    int m_cancelAfter = INT_MAX;  // jobs of later positions waiting for their turn give up
    std::atomic<qint64> m_waiting{0}; // bytes of entries held in memory until their turn
    qint64 m_allowance = 0;           // how many may be: set for each batch
    std::condition_variable m_turnChanged;
    std::exception_ptr m_broken; // a failure that left a sequential target unusable
    bool m_rewound = false;      // a failed entry was taken back: the end is cut off at finish
    std::vector<QByteArray> m_central; // the central records, in blocks
    qint64 m_centralSize = 0;
    int m_entries = 0;
    bool m_finished = false;
};

// An entry's content given piece by piece (write), of a length not known ahead: held up to the
// size content is compressed whole at and then written exactly as a buffer of it would be;
// beyond that encoded as it comes, straight into the target.
class ArchiveWriter::Stream {
public:
    Stream(ArchiveWriter* writer, Slot* slot);
    ~Stream();
    // Both raise; the entry is given up on a failure (the writer drops it).
    void write(const char* data, qint64 length);
    void commit();
    qint64 written() const { return m_total; }

private:
    struct Encoding;
    void writeHere(const char* data, qint64 length);
    void startStreaming();
    void commitHere();
    void check(int status); // an EntryEncoder::Status
    [[noreturn]] void fail();

    ArchiveWriter* m_writer;
    Slot* m_slot;
    QByteArray m_held;
    qint64 m_total = 0;
    bool m_done = false; // committed, or failed and dropped
    std::unique_ptr<Encoding> m_encoding;
};

} // namespace jovzip
