/*
 * Puts the tool's words together and sends them out: output through stdio's stdout, errors and
 * notes through stderr after any progress line has been cleared. A failed write to standard output
 * is remembered rather than reported on the spot, so that its errno can still be told at exit. For
 * a library failure, the message is matched against the catalogue text of its kind to recover the
 * names and numbers in it; from these the entry is found and the failure is worded again. Failures
 * of many entries are gathered into groups as they come and printed together later, in the order
 * in which their causes first appeared.
 */
#include "messages.h"
#include <QtCore/QDir>
#include <QtCore/QRegularExpression>
#include <cerrno>
#include <cstdio>

namespace {

std::function<void()> g_clearLine;
int g_outputError = 0; // the first failed write's errno: later calls may find nothing left to fail

// How many entries a grouped line names before "and N more".
constexpr int NamedInGroup = 3;

// Kinds that count as one cause when an entry cannot be written: FailureReport groups them
// together when their reason is the same, so a folder that refuses both opening and writing gives
// one line.
bool isWriteKind(JOVZipErrorKind kind)
{
    return kind == JOVZIP_ERROR_OPEN_FAILED || kind == JOVZIP_ERROR_FILE_WRITE_FAILED
           || kind == JOVZIP_ERROR_CONTENT_WRITE_FAILED;
}

} // namespace

// Five names give "a, b, c and 2 more"; three or fewer are all shown, and an empty list gives an
// empty text. An entry that could not be told is held as an empty name and appears as "?".
QString someNames(const QStringList& entries)
{
    QStringList shown;
    for (int i = 0; i < entries.size() && i < NamedInGroup; ++i)
        shown << printable(entries[i].isEmpty() ? QStringLiteral("?") : entries[i]);
    QString text = shown.join(QStringLiteral(", "));
    if (entries.size() > NamedInGroup)
        text += QStringLiteral(" and %1 more").arg(grouped(entries.size() - NamedInGroup));
    return text;
}

namespace {

// The arguments a catalogue text was filled with, read back from the message: each %N (or the
// old table's %s / %d) becomes a group. Greedy, so a name holding the text that follows its
// placeholder is misread; the caller checks every group against the names it knows.
QStringList argumentsOf(const QString& message, JOVZipErrorKind kind)
{
    // A kind without a catalogue text gives an empty list, as does a message that does not match.
    // Callers therefore check the size of the list before they index it.
    const char* text = zipErrorText(kind);
    if (!text)
        return {};
    const QString templ = QString::fromUtf8(text);
    static const QRegularExpression placeholder(QStringLiteral("%(?:[1-9][0-9]?|s|d)"));
    // The text between placeholders is escaped, since it may hold characters special to a regular
    // expression. A text "A %1 B %2" becomes "^A (.+) B (.+)$", and the message "A x B y" gives
    // "x", "y". Groups come in the order of their place in the text, not of their numbers. Each
    // needs at least one character, so an empty argument makes the whole match fail.
    QString pattern = QStringLiteral("^");
    int at = 0;
    for (QRegularExpressionMatchIterator it = placeholder.globalMatch(templ); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        pattern += QRegularExpression::escape(templ.mid(at, m.capturedStart() - at)) + QStringLiteral("(.+)");
        at = m.capturedEnd();
    }
    pattern += QRegularExpression::escape(templ.mid(at)) + QStringLiteral("$");
    // The dot must match line breaks too, because an entry's name may hold one. Group 0 is the
    // whole message and is dropped below.
    const QRegularExpressionMatch m =
        QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption).match(message);
    return m.hasMatch() ? m.capturedTexts().mid(1) : QStringList();
}

} // namespace

void setLineClearer(std::function<void()> clear) { g_clearLine = std::move(clear); }

void clearStatusLine()
{
    // Calling an empty std::function throws, so this is tested first; with no progress line there
    // is nothing to clear.
    if (g_clearLine)
        g_clearLine();
}

void err(const QString& text)
{
    clearStatusLine();
    // The text is passed as an argument, never as the format: a name may hold a percent sign.
    fprintf(stderr, "jovzip: %s\n", text.toLocal8Bit().constData());
}

void note(const QString& text)
{
    clearStatusLine();
    fputs(text.toLocal8Bit().constData(), stderr);
}

// Standard output is checked once, at exit (flushOutput in main.cpp).
void print(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    // The outcome is not looked at here; printBytes keeps the errno of a failure for the check at
    // exit.
    printBytes(bytes.constData(), bytes.size());
}

// True means that stdio took the bytes, not that they reached the file: buffered data can still
// fail in a later write or in the last flush.
bool printBytes(const char* data, qint64 size)
{
    if (size == 0)
        return true;
    // Cleared so that an errno left by an earlier, unrelated call is not recorded as the reason.
    // If fwrite fails without setting one, EIO stands in, which keeps outputError() nonzero after
    // every failed write here.
    errno = 0;
    if (fwrite(data, 1, static_cast<size_t>(size), stdout) == static_cast<size_t>(size))
        return true;
    if (!g_outputError)
        g_outputError = errno ? errno : EIO;
    return false;
}

int outputError() { return g_outputError; }

QString printable(const QString& text)
{
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral(": "));
    for (QChar& c : out) {
        // The ranges are the C0 controls, DEL and the C1 controls, which some terminals obey as
        // they do escape sequences. "a", ESC, "[31m" becomes "a?[31m". Other characters, accented
        // letters among them, stay as they are.
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            c = QLatin1Char('?');
    }
    return out;
}

QString grouped(qint64 n)
{
    QString digits = QString::number(n < 0 ? -n : n);
    // Commas go in from the right, so the positions still to come do not shift: 1234567 becomes
    // "1234,567" at 4, then "1,234,567" at 1. The sign is kept apart, or -123456 could count it as
    // a digit.
    for (int at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return n < 0 ? QStringLiteral("-") + digits : digits;
}

QString counted(qint64 n, const char* one, const char* many)
{
    return grouped(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

QString humanSize(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    // Stops at TiB, the last unit in the table, however large the value. 1048576 bytes is 1024.0
    // KiB, divided once more to "1.00 MiB"; 1536 bytes is "1.50 KiB", and from 10 up one decimal
    // is enough.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', value < 10.0 ? 2 : 1).arg(QLatin1String(units[unit]));
}

QString entryOfFailure(const JOVException& failure, const QSet<QString>& names)
{
    // Above 2000 names the list is left empty, which turns off the last search below: it would
    // look through the message once for each name.
    return entryOfFailure(
        failure, [&names](const QString& s) { return names.contains(s); },
        [&names]() { return names.size() <= 2000 ? QStringList(names.values()) : QStringList(); });
}

QString entryOfFailure(const JOVException& failure, const std::function<bool(const QString&)>& isName,
                       const std::function<QStringList()>& fewNames)
{
    const QString& message = failure.message;
    // "ENTRY: text", the form the library gives a failure whose own text does not name it.
    QString best;
    // A name may itself hold ": ", so every such place is tried and the longest head that is a
    // name wins. With entries "a" and "a: b", the message "a: b: text" is about "a: b".
    for (int at = message.indexOf(QStringLiteral(": ")); at > 0; at = message.indexOf(QStringLiteral(": "), at + 1)) {
        const QString head = message.left(at);
        if (head.size() > best.size() && isName(head))
            best = head;
    }
    if (!best.isEmpty())
        return best;
    // The kind's own text with the entry, or the file made for it, as one of its arguments.
    for (const QString& argument : argumentsOf(message, failure.kind)) {
        // Each argument is checked against the known names, so a group that was misread is passed
        // over unless it happens to be a name.
        if (isName(argument))
            return argument;
        // A file path: the entry is the longest tail of it that is a name.
        for (int slash = argument.indexOf(QLatin1Char('/')); slash >= 0; slash = argument.indexOf(QLatin1Char('/'), slash + 1)) {
            // Tails are tried from the first slash on, longest first: "/out/docs/a.txt" gives
            // "out/docs/a.txt", then "docs/a.txt", which is returned if it is an entry.
            const QString tail = argument.mid(slash + 1);
            if (isName(tail))
                return tail;
            // Names of folders may end in a slash that the path of the folder made for them lacks.
            if (isName(tail + QLatin1Char('/')))
                return tail + QLatin1Char('/');
        }
    }
    // Last, by search: affordable for the few entries a small selection holds.
    for (const QString& name : fewNames())
        if (name.size() > best.size() && message.contains(name))
            best = name;
    // The longest name found in the message, so that "a.txt" does not win over "data.txt"; empty
    // when there was none.
    return best;
}

namespace {

// Damage a wrong password can pass for under the traditional cipher: its header checks one byte.
bool checksContent(JOVZipErrorKind kind)
{
    return kind == JOVZIP_ERROR_CRC32_CHECK || kind == JOVZIP_ERROR_DATA_DAMAGED || kind == JOVZIP_ERROR_COMPRESSED_DATA
           || kind == JOVZIP_ERROR_CONTENT_SIZE_MISMATCH;
}

const char WrongPasswordHint[] = " (or a wrong password: one in 256 passes the traditional cipher's check)";

} // namespace

// Each case words the failure only when it has what its sentence needs, the entry or the right
// number of arguments; otherwise it breaks out to the last line, which gives the library's own
// message. Names and values go through printable() before they are put in, and several are given
// to one arg() call, which fills them in a single pass: a "%2" inside a name is not taken for a
// placeholder.
QString describeFailure(const JOVException& failure, const QString& entry, bool zipCrypto)
{
    const QString name = printable(entry);
    // Empty unless it applies, so it can be appended to a sentence without a test. The hint starts
    // with its own space.
    const QString hint = zipCrypto && checksContent(failure.kind) ? QLatin1String(WrongPasswordHint) : QString();
    const QString what = printable(failure.reason.isEmpty() ? failure.message : failure.reason);
    switch (failure.kind) {
    case JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD:
        return entry.isEmpty() ? QStringLiteral("wrong password") : QStringLiteral("wrong password for %1").arg(name);
    case JOVZIP_ERROR_CRC32_CHECK:
        if (!entry.isEmpty())
            return QStringLiteral("%1 is damaged: its content does not match its CRC-32%2").arg(name, hint);
        break;
    case JOVZIP_ERROR_DATA_DAMAGED:
        if (!entry.isEmpty()) {
            const QStringList found = argumentsOf(failure.message, failure.kind); // entry, what the decoder found
            const QString finding = found.size() == 2 ? printable(found[1]) : what;
            return QStringLiteral("%1 is damaged: its stored data cannot be decoded: %2%3").arg(name, finding, hint);
        }
        break;
    case JOVZIP_ERROR_COMPRESSED_DATA:
        if (!entry.isEmpty())
            return QStringLiteral("%1 is damaged: its stored data cannot be decoded%2").arg(name, hint);
        break;
    case JOVZIP_ERROR_CONTENT_SIZE_MISMATCH:
        if (!entry.isEmpty()) {
            const QStringList sizes = argumentsOf(failure.message, failure.kind); // entry, decoded, recorded
            if (sizes.size() == 3)
                return QStringLiteral("%1 is damaged: its content is %2 bytes, its records give %3%4")
                    .arg(name, printable(sizes[1]), printable(sizes[2]), hint);
        }
        break;
    case JOVZIP_ERROR_AUTHENTICATION_FAILED:
        if (!entry.isEmpty())
            return QStringLiteral("%1 failed its AES authentication check: a wrong password, or damaged data").arg(name);
        break;
    case JOVZIP_ERROR_OUT_OF_MEMORY: {
        // Entry or operation, and what could not be had: "N bytes ..." where the amount is known.
        const QStringList need = argumentsOf(failure.message, failure.kind);
        // Only an amount at the very start counts: "1048576 bytes ..." is said as "it needs 1.00
        // MiB". Without one the message still names what the memory was for.
        static const QRegularExpression amount(QStringLiteral("^(\\d+) "));
        const QRegularExpressionMatch m = need.size() == 2 ? amount.match(need[1]) : QRegularExpressionMatch();
        if (m.hasMatch())
            return QStringLiteral("not enough memory for %1: it needs %2").arg(printable(need[0]), humanSize(m.captured(1).toLongLong()));
        if (need.size() == 2)
            return QStringLiteral("not enough memory for %1").arg(printable(need[0]));
        break;
    }
    case JOVZIP_ERROR_DUPLICATE_TARGET: {
        const QStringList both = argumentsOf(failure.message, failure.kind); // entry, earlier entry, file
        if (both.size() == 3)
            return QStringLiteral("%1 not extracted: %2, an entry before it, was written to %3 (--overwrite lets the later "
                                  "replace it)")
                .arg(printable(both[0]), printable(both[1]), printable(both[2]));
        break;
    }
    case JOVZIP_ERROR_CANCELLED:
        return QStringLiteral("cancelled");
    case JOVZIP_ERROR_OPEN_FAILED:
    case JOVZIP_ERROR_FILE_WRITE_FAILED:
    case JOVZIP_ERROR_CONTENT_WRITE_FAILED:
        if (!entry.isEmpty() && !failure.reason.isEmpty())
            return QStringLiteral("cannot write %1: %2").arg(name, printable(failure.reason));
        break;
    default:
        break;
    }
    return printable(failure.message) + hint;
}

void FailureReport::add(const JOVException& failure, const QString& entry, bool zipCrypto)
{
    ++m_count;
    // With the name taken out, the same failure of two entries gives equal skeletons: "a.txt:
    // text" and "b.txt: text" both become "\x01: text". An empty name must not be replaced, since
    // an empty search text matches between all characters.
    QString skeleton = failure.message;
    if (!entry.isEmpty())
        skeleton.replace(entry, QStringLiteral("\x01"));
    const bool password = failure.kind == JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD;
    const bool mayBePassword = zipCrypto && checksContent(failure.kind);
    for (Group& g : m_groups) {
        // Groups that may be a wrong password stay apart from those that cannot be, because the
        // first message of a group, hint included, speaks for all its entries.
        const bool sameKind = g.kind == failure.kind || (isWriteKind(g.kind) && isWriteKind(failure.kind));
        if (!sameKind || g.mayBePassword != mayBePassword)
            continue;
        // Wrong passwords always join, whatever their messages say. Others join by an equal
        // reason, if there is one, or by an equal skeleton.
        if (password || (!failure.reason.isEmpty() && g.reason == failure.reason) || g.skeleton == skeleton) {
            g.entries << entry;
            return;
        }
    }
    // The first failure is worded now and kept; later ones add only their names to the group.
    m_groups.append(
        {failure.kind, failure.reason, skeleton, QStringList{entry}, describeFailure(failure, entry, zipCrypto), mayBePassword});
}

void FailureReport::print() const
{
    for (const Group& g : m_groups) {
        const int n = g.entries.size();
        // A single failure keeps its full message. Wrong passwords and writes with a reason have a
        // plural wording of their own; the rest quote the first message and name the others from
        // the second entry on, hence n - 1 and mid(1).
        if (n == 1)
            err(m_prefix + g.firstMessage);
        else if (g.kind == JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD)
            err(m_prefix + QStringLiteral("wrong password for %1 entries: %2").arg(grouped(n), someNames(g.entries)));
        else if (isWriteKind(g.kind) && !g.reason.isEmpty())
            err(m_prefix + QStringLiteral("cannot write %1 entries: %2 (%3)").arg(grouped(n), printable(g.reason), someNames(g.entries)));
        else
            err(m_prefix + QStringLiteral("%1 (and %2 more entries alike: %3)")
                               .arg(g.firstMessage, grouped(n - 1), someNames(g.entries.mid(1))));
    }
}

// The result does not reflect failed, so the caller has to account for that count itself. quiet
// silences only the closing line of an extraction without failures; the errors are printed
// regardless.
bool reportExtracted(const QString& shown, const QString& dir, int failed, int written, bool quiet,
                     const QStringList& notReplaced, const QStringList& collided, int kept, int keptDuplicates)
{
    bool fails = false;
    if (!notReplaced.isEmpty()) {
        err(QStringLiteral("%1 in %2 and not replaced: %3 (--overwrite to replace, --keep to keep without an error)")
                .arg(notReplaced.size() == 1 ? QStringLiteral("1 file exists already")
                                             : QStringLiteral("%1 files exist already").arg(grouped(notReplaced.size())),
                     dir, someNames(notReplaced)));
        fails = true;
    }
    if (!collided.isEmpty()) {
        err(QStringLiteral("%1 not extracted: %2 (an entry before lands on the same file; --overwrite lets the later "
                           "replace it)")
                .arg(counted(collided.size(), "entry", "entries"), someNames(collided)));
        fails = true;
    }
    // Each part begins with a comma and is empty when its count is 0, so the text can follow the
    // folder's name directly in either closing line.
    QString keptText = kept ? QStringLiteral(", %1 kept").arg(counted(kept, "existing file", "existing files")) : QString();
    if (keptDuplicates)
        keptText += QStringLiteral(", %1 not written over the file of an entry before").arg(counted(keptDuplicates, "entry", "entries"));
    if (failed > 0)
        err(QStringLiteral("%1: %2 failed, %3 extracted into %4%5")
                .arg(shown, counted(failed, "entry", "entries"))
                .arg(written)
                .arg(dir, keptText));
    else if (!quiet)
        print(QStringLiteral("extracted %1: %2 into %3%4\n").arg(shown, counted(written, "entry", "entries"), dir, keptText));
    return fails;
}
