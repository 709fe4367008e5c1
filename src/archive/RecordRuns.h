#pragma once
// Loaded records tested without entry objects of their own (testEntries): records that stand
// near each other in the archive file go in runs, and a worker reads a run's bytes in one read
// and decodes each record from there through a passing entry without owner, which reads its
// stored bytes from that block. What comes out for each record is what its entry would give:
// the same checks, in the same order, with the same failures; the archive file is asked once per
// run whether it changed.
#include "LoadedDirectory.h"
#include <jovzip/KComPtr.h>
#include <jovzip/IJOVZipFileEntry.h>
#include <QtCore/QString>
#include <exception>
#include <memory>
#include <vector>

namespace jovzip {

class OperationProgress;

struct RecordRun {
    std::vector<int> positions; // in the archive's list, in order
    std::vector<int> records;   // their records; -1 for an entry object
    std::vector<KComPtr<IJOVZipFileEntry>> objects; // the entry objects (null for a record): ones
                                                    // that read their bytes in place, no device made
    std::shared_ptr<ArchiveSource> source;          // the file they read
    qint64 spanStart = -1;      // the file's bytes the run reads at once (spanStart < 0: none,
    qint64 spanEnd = -1;        // each reads its own in place)

    bool isEmpty() const { return positions.empty(); }
    // Whether the record or entry (at position, its local header or for an object its stored
    // bytes at at, ending at end, in source) joins the run: it stands after the others in the
    // same file, close to them, and the run stays small.
    bool takes(const std::shared_ptr<ArchiveSource>& file, qint64 at, qint64 end) const;
    void add(int position, int record, CJOVZipFileEntry* object, const std::shared_ptr<ArchiveSource>& file, qint64 at,
             qint64 end);
};

// What one record of a run gave.
struct RecordOutcome {
    std::exception_ptr error; // null when it checked out
    qint64 worked = 0;        // the bytes its progress steps counted
};

// Decodes and checks every record and entry of run, as the entry's checkPrepared does after
// prepareExtraction (the password: the archive's, no callback being set); the outcomes in the
// run's order (fewer when the operation was cancelled meanwhile). Any thread; loaded may be null
// for a run of objects alone. Returns how many checked out.
int checkRun(const std::shared_ptr<LoadedDirectory>& loaded, const RecordRun& run, const QString& password,
             OperationProgress* progress, std::vector<RecordOutcome>* outcomes);

} // namespace jovzip
