// delete: the entries that match, out of the archive, which is then saved over the old one
// (a new file renamed over it: a failure or a kill leaves the old archive whole). The other
// entries keep their stored bytes as they are; no password is needed.
#include "archive.h"
#include "batch.h"
#include "commands.h"
#include "messages.h"

int deleteCommand(const Options& o)
{
    if (o.words.size() < 2)
        throw UsageError{QStringLiteral("delete needs ARCHIVE and at least one PATTERN"), o.command};
    const QString archiveName = o.words[0];
    chooseRoute(archiveName, o.command);
    OpenedArchive opened = openArchive(archiveName, o, nullptr);
    JOVZipFile& archive = opened.archive;
    const Selection sel(o.words.mid(1), o.exclude);
    const std::vector<int> gone = chosenEntries(archive, sel);
    const int unmatched = reportUnmatched(sel, archiveName);
    if (gone.empty()) {
        err(QStringLiteral("nothing to delete: %1 was left as it was").arg(archiveName));
        return ExitFailure;
    }
    for (auto it = gone.rbegin(); it != gone.rend(); ++it)
        archive.deleteItem(*it);
    Progress progress(o.progress);
    try {
        saveArchive(archive, archiveName, progress);
    } catch (Interrupted& stop) {
        stop.left = QStringLiteral("%1 was left as it was").arg(archiveName);
        throw;
    }
    if (!o.quiet())
        print(QStringLiteral("%1: %2 entries deleted, %3 left\n").arg(archiveName).arg(gone.size()).arg(archive.count()));
    return unmatched ? ExitFailure : ExitOk;
}
