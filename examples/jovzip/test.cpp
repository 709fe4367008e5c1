// test: every chosen entry decoded and checked (its CRC-32, an AES entry's authentication
// code), nothing written; the failures said once per cause, as unzip -t does.
#include "archive.h"
#include "batch.h"
#include "commands.h"
#include "messages.h"

int testCommand(const Options& o)
{
    if (o.words.isEmpty())
        throw UsageError{QStringLiteral("test needs ARCHIVE"), o.command};
    const QString archiveName = o.words[0];
    refuseStandardStream(archiveName, o.command);
    TerminalPassword prompt;
    OpenedArchive opened = openArchive(archiveName, o, &prompt);
    const Selection sel(o.words.mid(1) + o.include, o.exclude);
    const std::vector<int> chosen = chosenEntries(opened.archive, sel);
    const int unmatched = reportUnmatched(sel, archiveName);

    qint64 bytes = 0;
    int files = 0;
    for (int i : chosen) {
        JOVZipFileEntry entry = opened.archive.items(i);
        if (!entry.name().endsWith(QLatin1Char('/'))) {
            bytes += entry.uncompressedSize64();
            ++files;
        }
    }
    Progress progress(o.progress);
    // One call over all of them: the library reports nothing until it returns (the API
    // issue's progress callback goes into this call).
    progress.note(QStringLiteral("testing %1 entries (%2) ...").arg(grouped(files), humanSize(bytes)));
    const BatchOutcome outcome = runBatch(opened, o, chosen, prompt, [](JOVZipFile& archive, QList<JOVException>* failures) {
        return archive.testEntries(failures);
    });
    progress.end();

    FailureReport report(QStringLiteral("FAILED: "));
    for (const EntryFailure& f : outcome.failures)
        report.add(f.failure, f.entry);
    report.print();
    const int n = static_cast<int>(chosen.size());
    if (report.count() > 0) {
        err(QStringLiteral("%1: %2 of %3 entries failed").arg(archiveName, grouped(report.count()), grouped(n)));
        return ExitFailure;
    }
    if (!o.quiet())
        print(QStringLiteral("%1: %2 OK, %3 of content\n").arg(archiveName, counted(n, "entry", "entries"), humanSize(bytes)));
    return unmatched ? ExitFailure : ExitOk;
}
