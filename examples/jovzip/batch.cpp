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
        if (sel.choosesAll() || sel.selects(archive.entryFacts(i).name))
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
    keepOnly(opened.archive, indices);
    QList<JOVException> raw;
    BatchOutcome outcome;
    runWatched(opened.archive, progress, [&] { outcome.done = call(opened.archive, &raw); });
    // The chosen names are looked up in the archive (pruned to them) rather than held: a
    // million entries cost no table of names here.
    JOVZipFile& kept = opened.archive;
    const auto isName = [&kept](const QString& name) {
        const int at = kept.indexOf(name);
        if (at < 0)
            return false;
        if (kept.entryFacts(at).name == name)
            return true;
        // Another name of the same key (indexOf ignores the case of extensions): by search.
        for (int i = 0; i < kept.count(); ++i)
            if (kept.entryFacts(i).name == name)
                return true;
        return false;
    };
    const auto fewNames = [&kept]() {
        QStringList names;
        if (kept.count() <= 2000)
            for (int i = 0; i < kept.count(); ++i)
                names.append(kept.entryFacts(i).name);
        return names;
    };
    for (const JOVException& f : raw)
        outcome.failures.append({f, entryOfFailure(f, isName, fewNames)});
    return outcome;
}
