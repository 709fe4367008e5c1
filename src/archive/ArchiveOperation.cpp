/*
 * Ties a running archive operation to its progress and cancel state. The outermost operation
 * creates that state and registers itself with the archive; one started inside it shares the
 * progress and leaves finishing and unregistering to the outermost.
 */
#include "ArchiveOperation.h"
#include "CJOVZipFile.h"

namespace jovzip {

ArchiveOperation::ArchiveOperation(CJOVZipFile* archive) : m_archive(archive), m_outer(archive->m_operation)
{
    if (m_outer) {
        m_progress = m_outer->m_progress;
        return;
    }
    archive->m_cancelRequest.store(false, std::memory_order_relaxed); // one made while idle is forgotten
    m_progress = std::make_shared<OperationProgress>(archive->progressReport(), &archive->m_cancelRequest);
    m_scope.reset(new ProgressScope(m_progress.get()));
    archive->m_operation = this;
}

ArchiveOperation::~ArchiveOperation()
{
    if (!m_outer)
        m_archive->m_operation = nullptr;
}

qint64 ArchiveOperation::takeCountedHere()
{
    ArchiveOperation* own = this;
    // Only the outermost operation has a scope, so a nested one climbs to it first.
    while (own->m_outer)
        own = own->m_outer;
    return own->m_scope->takeCounted();
}

void ArchiveOperation::settledHere(const QString& name, qint64 expected)
{
    m_progress->setEntryName(name);
    m_progress->entryFinished(expected, takeCountedHere());
    m_progress->poll();
}

void ArchiveOperation::finish()
{
    if (!m_outer)
        m_progress->finish();
}

} // namespace jovzip
