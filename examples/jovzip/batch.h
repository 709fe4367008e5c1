#pragma once
// Choosing the entries a command works on, and running one library call over them (an
// extraction, a test) with the progress line and Ctrl-C.
#include "archive.h"
#include "patterns.h"
#include <jovzip/jovzip.h>
#include <QtCore/QList>
#include <functional>
#include <vector>

// The indices of the entries sel chooses, in archive order.
std::vector<int> chosenEntries(JOVZipFile& archive, const Selection& sel);

// "no entry of ARCHIVE matches PATTERN" for each pattern that chose nothing; how many.
int reportUnmatched(const Selection& sel, const QString& archiveName);

// Deletes every entry but those (ascending indices) from the archive in memory (which is
// never saved): a library call over all its entries then works on those alone.
void keepOnly(JOVZipFile& archive, const std::vector<int>& indices);

struct EntryFailure {
    JOVException failure;
    QString entry; // as the library named it; empty when it cannot be told
};

struct BatchOutcome {
    int done = 0;
    QList<EntryFailure> failures; // in archive order
};

// Runs call over the chosen entries of opened (pruned to them), the progress line fed by it
// and Ctrl-C cancelling it (Interrupted). A wrong password is asked again inside the call, by
// the library (PasswordPrompt).
using BatchCall = std::function<int(JOVZipFile& archive, QList<JOVException>* failures)>;
BatchOutcome runBatch(OpenedArchive& opened, const std::vector<int>& indices, Progress& progress, const BatchCall& call);
