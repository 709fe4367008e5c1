// test: every chosen entry decoded and checked (its CRC-32, an AES entry's authentication
// code), nothing written; the failures said once per cause, as unzip -t does.
#include "archive.h"
#include "batch.h"
#include "commands.h"
#include "messages.h"
#include "streamread.h"

int testCommand(const Options& o)
{
    if (o.words.isEmpty())
        throw UsageError{QStringLiteral("test needs ARCHIVE"), o.command};
    const QString archiveName = o.words[0];
    if (chooseRoute(archiveName, o.command) == ArchiveRoute::StandardInput)
        return testFromStandardInput(o);
    // callback() captures a bare this pointer, so the prompt must outlive any archive holding that
    // callback; declared before opened, it is destroyed after it.
    PasswordPrompt prompt;
    OpenedArchive opened = openArchive(archiveName, o, &prompt);
    const Selection sel(o.words.mid(1) + o.include, o.exclude);
    const std::vector<int> chosen = chosenEntries(opened.archive, sel);
    const int unmatched = reportUnmatched(sel, archiveName);

    qint64 bytes = 0;
    // Keyed by name because failures are looked up by f.entry below; entries sharing a name share
    // the mark.
    QSet<QString> zipCrypto; // whose damage may be a wrong password
    for (int i : chosen) {
        const JOVZipEntryFacts entry = opened.archive.entryFacts(i);
        if (!entry.isDirectory)
            bytes += entry.uncompressedSize;
        if (entry.encryption == zeeTraditional)
            zipCrypto.insert(entry.name);
    }
    Progress progress(o.progress);
    // Without totals here, feed() takes them from what the library reports.
    progress.begin(QStringLiteral("testing"));
    const BatchOutcome outcome = runBatch(opened, chosen, progress, [](JOVZipFile& archive, QList<JOVException>* failures) {
        return archive.testEntries(failures);
    });
    // Clears the progress line before the report and the summary are printed; the destructor would
    // do so only on return.
    progress.end();

    FailureReport report(QStringLiteral("FAILED: "));
    for (const EntryFailure& f : outcome.failures)
        report.add(f.failure, f.entry, zipCrypto.contains(f.entry));
    report.print();
    // Folders count in n, though bytes leaves them out.
    const int n = static_cast<int>(chosen.size());
    if (report.count() > 0) {
        err(QStringLiteral("%1: %2 of %3 entries failed").arg(archiveName, grouped(report.count()), grouped(n)));
        return ExitFailure;
    }
    if (!o.quiet())
        print(QStringLiteral("%1: %2 OK, %3 of content\n").arg(archiveName, counted(n, "entry", "entries"), humanSize(bytes)));
    // A pattern that matched nothing still fails the command, even after the OK line: the chosen
    // entries passed, but not everything asked for was there.
    return unmatched ? ExitFailure : ExitOk;
}
