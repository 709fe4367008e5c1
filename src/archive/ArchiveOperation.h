#pragma once
// One long operation of an archive (a tree added or extracted, entries tested, the archive saved
// or loaded) with its progress and cancellation (foundation/OperationProgress.h): the first
// operation called makes it, the ones it calls in turn (saveToFile's saveToStream) join it,
// and it ends with the one that made it. Its thread counts its own steps in its scope; the
// batches hand the progress to their jobs (OrderedJobs::setProgress).
#include "../foundation/OperationProgress.h"
#include <QtCore/QString>
#include <memory>

class CJOVZipFile;

namespace jovzip {

class ArchiveOperation {
public:
    explicit ArchiveOperation(CJOVZipFile* archive);
    ~ArchiveOperation();
    ArchiveOperation(const ArchiveOperation&) = delete;
    ArchiveOperation& operator=(const ArchiveOperation&) = delete;

    OperationProgress& progress() { return *m_progress; }
    // Whether the caller is told anything (a callback is set): totals worth a walk of their
    // own are taken only then.
    bool reports() const { return m_progress->reports(); }
    // An entry settled on this thread: what its steps here counted since the last one, against
    // expected; then a call if one is due (raises JOVZIP_ERROR_CANCELLED once cancelled).
    void settledHere(const QString& name, qint64 expected);
    // What this thread's steps counted since the last take (outside the jobs' own scopes).
    qint64 takeCountedHere();
    // The last call, for the operation that made it; nothing for one that joined.
    void finish();

private:
    CJOVZipFile* m_archive;
    ArchiveOperation* m_outer;
    std::shared_ptr<OperationProgress> m_progress;
    std::unique_ptr<ProgressScope> m_scope;
};

} // namespace jovzip
