// list: one line per entry, the time shown being the one extraction gives the file; -v adds
// the CRC-32, the space saved, the mode or attributes, link targets and comments; -1 the
// names alone. Everything comes from the archive's entry facts, which make no entry objects, but
// link targets and the entries' comments (entryfacts.h).
#include "archive.h"
#include "batch.h"
#include "commands.h"
#include "entryfacts.h"
#include "messages.h"

namespace {

// Links are short; anything longer is no link text worth showing.
constexpr qint64 MaxLinkText = 4096;

// Gives "?" instead of failing where the target cannot be had, so one unreadable link costs its
// own target and not the rest of the listing. Encrypted links are not tried, as listCommand opens
// the archive without a password prompt.
QString linkTarget(JOVZipFileEntry& entry, const EntryFacts& facts)
{
    if (facts.encryption != zeeNone || facts.size > MaxLinkText)
        return QStringLiteral("?");
    try {
        return entry.symLinkTarget();
    } catch (const JOVException&) {
        return QStringLiteral("?");
    }
}

// Whole percent, cut toward zero: 1000 bytes stored as 335 give 66500 / 1000, so 66%. Content that
// grew comes out negative: 10 bytes stored as 22 give -120%.
QString savedShare(qint64 length, qint64 stored)
{
    // Keeps the division below from dividing by zero, for an empty file as for a total of nothing.
    if (length <= 0)
        return QStringLiteral("0%");
    const qint64 saved = (length - stored) * 100 / length;
    // The floor keeps the text within the five places of the Saved column: 1 byte stored as 13
    // would be -1200%, and shows as -999%.
    return QStringLiteral("%1%").arg(qMax<qint64>(saved, -999));
}

} // namespace

// Prints what was chosen even when a pattern matched nothing; unmatched then only turns the exit
// status into a failure.
int listCommand(const Options& o)
{
    if (o.words.isEmpty())
        throw UsageError{QStringLiteral("list needs ARCHIVE"), o.command};
    const QString archiveName = o.words[0];
    chooseRoute(archiveName, o.command);
    OpenedArchive opened = openArchive(archiveName, o, nullptr); // listing decodes nothing
    JOVZipFile& archive = opened.archive;
    const Selection sel(o.words.mid(1) + o.include, o.exclude);
    const std::vector<int> chosen = chosenEntries(archive, sel);
    const int unmatched = reportUnmatched(sel, archiveName);

    // Returns before the header and the totals, so the output holds nothing but names, one per
    // line.
    if (o.namesOnly) {
        for (int i : chosen)
            print(archive.entryFacts(i).name + QLatin1Char('\n'));
        return unmatched ? ExitFailure : ExitOk;
    }

    // These widths are repeated in the row formats below and must change together with them; a
    // negative width aligns left. Name comes last and unpadded, as its length has no bound.
    if (o.verbose)
        print(QStringLiteral("%1 %2  %3  %4  %5  %6  %7  %8  %9\n")
                  .arg(QStringLiteral("Length"), 12)
                  .arg(QStringLiteral("Stored"), 12)
                  .arg(QStringLiteral("Saved"), 5)
                  .arg(QStringLiteral("Method"), -7)
                  .arg(QStringLiteral("Encryption"), -10)
                  .arg(QStringLiteral("CRC-32"), -8)
                  .arg(QStringLiteral("Mode"), -10)
                  .arg(QStringLiteral("Date"), -19)
                  .arg(QStringLiteral("Name")));
    else
        print(QStringLiteral("%1 %2  %3  %4  %5  %6\n")
                  .arg(QStringLiteral("Length"), 12)
                  .arg(QStringLiteral("Stored"), 12)
                  .arg(QStringLiteral("Method"), -7)
                  .arg(QStringLiteral("Encryption"), -10)
                  .arg(QStringLiteral("Date"), -19)
                  .arg(QStringLiteral("Name")));
    qint64 total = 0;
    qint64 stored = 0;
    for (int i : chosen) {
        throwIfInterrupted();
        bool commented = false;
        const EntryFacts f = factsOf(archive, i, &commented);
        QString name = printable(f.name);
        if (f.isDirectory && !name.endsWith(QLatin1Char('/')))
            name += QLatin1Char('/');
        // The folder test comes first, so a folder shows "dir" whatever its method; "?" stands for
        // an AES entry whose inner method cannot be read.
        const QString method = f.isDirectory ? QStringLiteral("dir") : f.method < 0 ? QStringLiteral("?") : methodName(f.method);
        if (o.verbose) {
            if (f.isSymlink) {
                JOVZipFileEntry entry = archive.items(i);
                name += QStringLiteral(" -> ") + printable(linkTarget(entry, f));
            }
            // AE-2 records no CRC-32 (the authentication code stands in for it).
            const bool aes = f.encryption == zeeAes128 || f.encryption == zeeAes192 || f.encryption == zeeAes256;
            // Both conditions count: an AES entry that does record a CRC-32 shows it, and an
            // unencrypted empty file shows 00000000.
            const QString crc = aes && f.crc == 0
                                    ? QStringLiteral("-")
                                    : QStringLiteral("%1").arg(f.crc, 8, 16, QLatin1Char('0'));
            // The name must be the last arg(): each call fills the lowest marker left, so a "%1"
            // inside a name put in earlier would be replaced by a later value.
            print(QStringLiteral("%1 %2  %3  %4  %5  %6  %7  %8  %9\n")
                      .arg(f.size, 12)
                      .arg(f.stored, 12)
                      .arg(f.isDirectory ? QString() : savedShare(f.size, f.stored), 5)
                      .arg(method, -7)
                      .arg(encryptionName(f), -10)
                      .arg(crc, -8)
                      .arg(modeString(f), -10)
                      .arg(shownDateTime(f), -19)
                      .arg(name));
            // Stays empty and unread unless the facts report a comment, so other entries cost no
            // entry object here.
            JOVZipFileEntry entry;
            if (commented)
                entry = archive.items(i);
            const QString comment = commented ? entryComment(entry) : QString();
            // The 27 blanks are both size columns and their gaps (12 + 1 + 12 + 2), which puts the
            // comment under Saved.
            if (!comment.isEmpty())
                print(QStringLiteral("%1comment: %2\n").arg(QString(), 27).arg(printable(comment)));
        } else {
            print(QStringLiteral("%1 %2  %3  %4  %5  %6\n")
                      .arg(f.size, 12)
                      .arg(f.stored, 12)
                      .arg(method, -7)
                      .arg(encryptionName(f), -10)
                      .arg(shownDateTime(f), -19)
                      .arg(name));
        }
        total += f.size;
        stored += f.stored;
    }
    // The share comes from the sums, not from averaging the rows: 1000 stored as 500 and 10 stored
    // as 10 give 50000 / 1010, so 49%.
    print(QStringLiteral("%1 %2  %3 saved, %4 entries\n")
              .arg(total, 12)
              .arg(stored, 12)
              .arg(savedShare(total, stored))
              .arg(grouped(static_cast<qint64>(chosen.size()))));
    if (o.verbose) {
        const QString comment = archive.fileComment();
        if (!comment.isEmpty())
            print(QStringLiteral("archive comment: %1\n").arg(printable(comment)));
    }
    return unmatched ? ExitFailure : ExitOk;
}
