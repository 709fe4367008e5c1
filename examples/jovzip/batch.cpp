#include "batch.h"
#include "messages.h"
#include <QtCore/QHash>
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

BatchOutcome runBatch(OpenedArchive& opened, const Options& o, const std::vector<int>& indices, TerminalPassword& prompt,
                      const BatchCall& call)
{
    QHash<QString, int> position; // entry name -> index in the archive
    QSet<QString> names;
    QSet<QString> encrypted;
    for (int i : indices) {
        JOVZipFileEntry entry = opened.archive.items(i);
        const QString name = entry.name();
        position.insert(name, i);
        names.insert(name);
        if (entry.isEncrypted())
            encrypted.insert(name);
    }
    const auto byPosition = [&position](const EntryFailure& a, const EntryFailure& b) {
        return position.value(a.entry, -1) < position.value(b.entry, -1);
    };

    keepOnly(opened.archive, indices);
    QList<JOVException> raw;
    BatchOutcome outcome;
    outcome.done = call(opened.archive, &raw);
    for (const JOVException& f : raw)
        outcome.failures.append({f, entryOfFailure(f, names)});

    // A second try for a password asked on the terminal; a password file gets none.
    while (opened.password.isEmpty()) {
        std::vector<int> again;
        QList<EntryFailure> kept;
        QString first;
        bool certain = false;
        for (const EntryFailure& f : outcome.failures) {
            if (position.contains(f.entry) && mayBeWrongPassword(f.failure, encrypted.contains(f.entry))) {
                again.push_back(position.value(f.entry));
                if (first.isEmpty())
                    first = f.entry;
                certain = certain || f.failure.kind == JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD;
            } else {
                kept.append(f);
            }
        }
        if (again.empty() || !prompt.reject(first, certain))
            break;
        std::sort(again.begin(), again.end());
        OpenedArchive reloaded = openArchive(opened.fileName, o, &prompt, true);
        keepOnly(reloaded.archive, again);
        raw.clear();
        outcome.done += call(reloaded.archive, &raw);
        for (const JOVException& f : raw)
            kept.append({f, entryOfFailure(f, names)});
        std::stable_sort(kept.begin(), kept.end(), byPosition);
        outcome.failures = kept;
    }
    return outcome;
}
