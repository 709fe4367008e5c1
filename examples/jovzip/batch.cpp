#include "batch.h"
#include "messages.h"
#include <QtCore/QSet>
#include <algorithm>

std::vector<int> chosenEntries(JOVZipFile& archive, const Selection& sel)
{
    std::vector<int> indices;
    const int n = archive.count();
    indices.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        if (sel.choosesAll() || sel.selects(archive.items(i).name()))
            indices.push_back(i);
    return indices;
}

int reportUnmatched(const Selection& sel, const QString& archiveName)
{
    const QStringList unmatched = sel.unmatchedPatterns();
    for (const QString& pattern : unmatched)
        err(QStringLiteral("no entry of %1 matches %2").arg(archiveName, printable(pattern)));
    return unmatched.size();
}

void keepOnly(JOVZipFile& archive, const std::vector<int>& indices)
{
    const int n = archive.count();
    if (static_cast<int>(indices.size()) == n)
        return;
    // From the last: the list closes up behind each deletion.
    size_t kept = indices.size();
    for (int i = n - 1; i >= 0; --i) {
        if (kept > 0 && indices[kept - 1] == i) {
            --kept;
            continue;
        }
        archive.deleteItem(i);
    }
}

BatchOutcome runBatch(OpenedArchive& opened, const std::vector<int>& indices, Progress& progress, const BatchCall& call)
{
    QSet<QString> names;
    for (int i : indices)
        names.insert(opened.archive.items(i).name());
    keepOnly(opened.archive, indices);
    QList<JOVException> raw;
    BatchOutcome outcome;
    runWatched(opened.archive, progress, [&] { outcome.done = call(opened.archive, &raw); });
    for (const JOVException& f : raw)
        outcome.failures.append({f, entryOfFailure(f, names)});
    return outcome;
}
