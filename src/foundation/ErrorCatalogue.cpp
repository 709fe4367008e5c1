/*
 * Builds the wording of failures in three steps: an enum value picks an English source text,
 * getJOVi18nStr looks up its translation, and the arguments go into the translated text. Kinds
 * below JOVZIP_MSG_COUNT have a printf-style placeholder filled through format, later ones
 * numbered placeholders through fillNumbered, which also serves the helpers that word a size, a
 * memory shortage or an entry prefix. Texts are found by position, so the order of both tables
 * must follow the enum values. What reasonText, moreThan and memoryNotHad return is finished text,
 * ready to be an argument of errorMessage.
 */
#include "ErrorCatalogue.h"
#include <jovcommon/jovcommon.h>
#include <QtCore/QCoreApplication>

namespace {

// Translation sources: changing a text orphans its translations. The texts of kinds 0 to 12 are
// the message table's, the missing blanks of 7, 8 and 10 included; 13 keeps the layout of the
// open failure (errorString, CR LF, file name) and 21 that of the temporary-file failure.
const char* const Texts[JOVZIP_ERROR_KIND_COUNT] = {
    QT_TRANSLATE_NOOP("JOVZip", "Can`t handle the compressed file"),
    QT_TRANSLATE_NOOP("JOVZip", "Compressed data errors"),
    QT_TRANSLATE_NOOP("JOVZip", "File %s CRC32 check error"),
    QT_TRANSLATE_NOOP("JOVZip", "File password is incorrect"),
    QT_TRANSLATE_NOOP("JOVZip", "The directory %s does not exist"),
    QT_TRANSLATE_NOOP("JOVZip", "Access index out of bounds"),
    QT_TRANSLATE_NOOP("JOVZip", "Unknown compression method %d"),
    QT_TRANSLATE_NOOP("JOVZip", "Algorithm can only be the ZLIB, and can not beencrypted, and is mainly used for the "
                                "compression of largefiles, and save memory"),
    QT_TRANSLATE_NOOP("JOVZip", "Decompress algorithm only is the ZLIB and can notbe encrypted, and is mainly used for "
                                "the compression of large files, and save memory"),
    QT_TRANSLATE_NOOP("JOVZip", "Extracting data to a file error"),
    QT_TRANSLATE_NOOP("JOVZip", "Compressed file formats are illegal.We can not read file header information"),
    QT_TRANSLATE_NOOP("JOVZip", "Incorrect extraction password"),
    QT_TRANSLATE_NOOP("JOVZip", "Compression password longer than 80 characters"),
    // 13
    QT_TRANSLATE_NOOP("JOVZip", "%1\r\n%2"),
    QT_TRANSLATE_NOOP("JOVZip", "The directory %1 cannot be read"),
    // 15
    QT_TRANSLATE_NOOP("JOVZip", "Reading the archive failed: %1"),
    QT_TRANSLATE_NOOP("JOVZip", "Reading the content of entry %1 failed after %2 of %3 bytes: %4"),
    QT_TRANSLATE_NOOP("JOVZip", "Entry %1: reading its stored data failed: %2"),
    // 18
    QT_TRANSLATE_NOOP("JOVZip", "Writing the archive failed: %1"),
    QT_TRANSLATE_NOOP("JOVZip", "Writing %1 failed: %2"),
    QT_TRANSLATE_NOOP("JOVZip", "Writing the content of entry %1 failed: %2"),
    // 21
    QT_TRANSLATE_NOOP("JOVZip", "Internal Error: create file:%1failed!"),
    QT_TRANSLATE_NOOP("JOVZip", "Entry %1: staging its data failed: %2"),
    // 23
    QT_TRANSLATE_NOOP("JOVZip", "Archive truncated: the local header at %1 is cut short"),
    QT_TRANSLATE_NOOP("JOVZip", "Archive truncated: entry %1 has %2 of its %3 stored bytes"),
    // 25
    QT_TRANSLATE_NOOP("JOVZip", "Entry %1: %2 stored bytes but a recorded compressed size of %3"),
    QT_TRANSLATE_NOOP("JOVZip", "Entry %1 records its sizes after its data, and no central record for it was found"),
    // 27
    QT_TRANSLATE_NOOP("JOVZip", "Too long for the zip format: %1 has %2 bytes, at most %3 fit"),
    // 28 and 29: no longer raised
    QT_TRANSLATE_NOOP("JOVZip", "ZIP64 needed: %1 is %2 bytes (4 GiB or more)"),
    QT_TRANSLATE_NOOP("JOVZip", "Entry %1 is a ZIP64 entry"),
    // 30
    QT_TRANSLATE_NOOP("JOVZip", "Invalid argument to %1"),
    QT_TRANSLATE_NOOP("JOVZip", "The archive device is not open for reading"),
    QT_TRANSLATE_NOOP("JOVZip", "The archive device is not open for writing"),
    QT_TRANSLATE_NOOP("JOVZip", "The archive device must be seekable"),
    QT_TRANSLATE_NOOP("JOVZip", "The device cannot be rewound: %1"),
    QT_TRANSLATE_NOOP("JOVZip", "The content of entry %1 cannot be read from its start"),
    // 36
    QT_TRANSLATE_NOOP("JOVZip", "The entry %1 would be written outside the target directory %2"),
    QT_TRANSLATE_NOOP("JOVZip", "The %1 handle is empty (default-constructed or moved from)"),
    QT_TRANSLATE_NOOP("JOVZip", "The archive is truncated: it has no end of central directory record"),
    QT_TRANSLATE_NOOP("JOVZip", "The archive's central directory is damaged: %1"),
    QT_TRANSLATE_NOOP("JOVZip", "Entry %1 is damaged: no local header at offset %2, where its central record points"),
    // 41
    QT_TRANSLATE_NOOP("JOVZip", "Entry %1 is damaged: its local header and its central record disagree on %2"),
    QT_TRANSLATE_NOOP("JOVZip", "Entries %1 and %2 overlap in the archive: it is damaged or built to attack readers"),
    QT_TRANSLATE_NOOP("JOVZip", "Entry %1 uses compression method %2 (%3), which JOVZip cannot read"),
    QT_TRANSLATE_NOOP("JOVZip", "Entry %1 uses %2, which JOVZip cannot read"),
    QT_TRANSLATE_NOOP("JOVZip", "Entry %1 failed its authentication check: wrong password, or damaged data"),
    // 46
    QT_TRANSLATE_NOOP("JOVZip", "The entry %1 would be written through the symbolic link %2"),
    QT_TRANSLATE_NOOP("JOVZip", "%1 is not a regular file"),
    QT_TRANSLATE_NOOP("JOVZip", "The archive %1 is read-only"),
    QT_TRANSLATE_NOOP("JOVZip", "The content of entry %1 changed while it was being read"),
    QT_TRANSLATE_NOOP("JOVZip", "The archive file %1 changed after it was loaded"),
    // 51
    QT_TRANSLATE_NOOP("JOVZip", "The %2 of entry %1 (%3) does not fit this interface; %4"),
    QT_TRANSLATE_NOOP("JOVZip", "The object behind the handle does not offer %1"),
    QT_TRANSLATE_NOOP("JOVZip", "The archive lists more entries than the %1 an archive can hold"),
    // 54
    QT_TRANSLATE_NOOP("JOVZip", "Not enough memory for %1: %2"),
    QT_TRANSLATE_NOOP("JOVZip", "The content of entry %1 is %2 bytes, but its records give %3"),
    QT_TRANSLATE_NOOP("JOVZip", "The stored data of entry %1 is damaged: %2"),
    QT_TRANSLATE_NOOP("JOVZip", "Internal failure in %1: %2"),
    // 58
    QT_TRANSLATE_NOOP("JOVZip", "The operation was cancelled"),
    // 59
    QT_TRANSLATE_NOOP("JOVZip", "The entry %1 would replace the file %3 that the entry %2 made"),
};

// Indexed by the value of Reason, counted from 0: NotBzip2 is 10 and finds "it is not bzip2 data".
// The array takes its size from its initialisers, so the compiler does not compare it with the
// enum; a reason added, removed or moved there needs the same change at the same place here. The
// texts are fragments without a capital or full stop because they follow a colon, as in "Writing
// %1 failed: %2".
const char* const ReasonTexts[] = {
    QT_TRANSLATE_NOOP("JOVZip", "the device took fewer bytes than it was given"),
    QT_TRANSLATE_NOOP("JOVZip", "the device reported an error without a reason"),
    QT_TRANSLATE_NOOP("JOVZip", "the data ended before its announced size"),
    QT_TRANSLATE_NOOP("JOVZip", "the temporary folder does not exist"),
    QT_TRANSLATE_NOOP("JOVZip", "the archive file changed after it was opened"),
    QT_TRANSLATE_NOOP("JOVZip", "the stored bytes are read in place from the archive file"),
    QT_TRANSLATE_NOOP("JOVZip", "no device could be made for the data"),
    QT_TRANSLATE_NOOP("JOVZip", "the stored data ends before its stream does"),
    QT_TRANSLATE_NOOP("JOVZip", "the deflate data is invalid"),
    QT_TRANSLATE_NOOP("JOVZip", "the bzip2 data is damaged (a block or stream CRC does not match, or it is invalid)"),
    QT_TRANSLATE_NOOP("JOVZip", "it is not bzip2 data"),
    QT_TRANSLATE_NOOP("JOVZip", "its LZMA header does not give 5 properties bytes"),
    QT_TRANSLATE_NOOP("JOVZip", "its LZMA properties are out of range"),
    QT_TRANSLATE_NOOP("JOVZip", "the LZMA data is damaged"),
    QT_TRANSLATE_NOOP("JOVZip", "the LZMA data ends with its end marker before the recorded size"),
    QT_TRANSLATE_NOOP("JOVZip", "the LZMA data goes on past the recorded size where its end marker belongs"),
    QT_TRANSLATE_NOOP("JOVZip", "an LZMA block is damaged"),
    QT_TRANSLATE_NOOP("JOVZip", "it is too short to hold its AES salt, verifier and authentication code"),
    QT_TRANSLATE_NOOP("JOVZip", "the Deflate64 data has a block of the reserved type 3"),
    QT_TRANSLATE_NOOP("JOVZip", "a stored block of the Deflate64 data has a length its complement does not match"),
    QT_TRANSLATE_NOOP("JOVZip", "the code lengths of a Deflate64 block make no valid code"),
    QT_TRANSLATE_NOOP("JOVZip", "the Deflate64 data holds a code its block does not define"),
    QT_TRANSLATE_NOOP("JOVZip", "the Deflate64 data refers back before the start of the content"),
    QT_TRANSLATE_NOOP("JOVZip", "it is not Zstandard data"),
    QT_TRANSLATE_NOOP("JOVZip", "the Zstandard data needs a dictionary that does not come with it"),
    QT_TRANSLATE_NOOP("JOVZip", "the checksum of the Zstandard data does not match"),
    QT_TRANSLATE_NOOP("JOVZip", "the Zstandard data is damaged"),
    QT_TRANSLATE_NOOP("JOVZip", "it is not xz data"),
    QT_TRANSLATE_NOOP("JOVZip", "the xz data uses filters or options liblzma cannot decode"),
    QT_TRANSLATE_NOOP("JOVZip", "the xz data is damaged (or its integrity check does not match)"),
    QT_TRANSLATE_NOOP("JOVZip", "the decoder failed"),
};

// QT_TRANSLATE_NOOP leaves the literal as it is and marks it for Qt's extraction tool; the lookup
// happens at each use, so a message follows the language in force when it is made.
const char* const MoreThan = QT_TRANSLATE_NOOP("JOVZip", "more than %1");
const char* const BytesNotHad = QT_TRANSLATE_NOOP("JOVZip", "%1 bytes could not be had");
const char* const MemoryNotHad = QT_TRANSLATE_NOOP("JOVZip", "the memory it needed could not be had");

// A failure of one entry among many: the entry, then the failure's own message.
const char* const EntryContext = QT_TRANSLATE_NOOP("JOVZip", "%1: %2");

// %1 ... %99 replaced by the arguments in one pass; a placeholder without an argument stays.
// The text between placeholders is copied a run at a time: messages are made for every failure,
// and a damaged archive raises one for each of its entries.
QString fillNumbered(const QString& text, const QStringList& arguments)
{
    // The result is built in a separate string and inserted arguments are not scanned again.
    // "Entry %1: %2" with "a%2b" and "x" gives "Entry a%2b: x", where filling one placeholder
    // after the other would also replace the %2 inside the name.
    QString out;
    // The 64 is headroom for the arguments; longer ones make the string grow.
    out.reserve(text.size() + 64);
    const QChar* const chars = text.constData();
    const int n = text.size();
    int copied = 0; // text before this index is in out
    for (int i = 0; i < n; ++i) {
        // A placeholder is a '%' followed by a digit other than 0. A '%' at the very end, "%0" and
        // "%s" are ordinary text; the length test comes before the look at the next character,
        // which keeps that read inside the text.
        if (chars[i] != QLatin1Char('%') || i + 1 >= n || !chars[i + 1].isDigit() || chars[i + 1] == QLatin1Char('0'))
            continue;
        int number = chars[i + 1].digitValue();
        int end = i + 2;
        // A second digit is taken whenever there is one, so "%12" means argument 12 and not
        // argument 1 followed by a 2. In "%1failed!" the letter ends the number.
        if (end < n && chars[end].isDigit()) {
            number = number * 10 + chars[end].digitValue();
            ++end;
        }
        // Since copied does not move here, the unmatched placeholder goes out unchanged with the
        // next run or the tail.
        if (number > arguments.size())
            continue;
        // For "Entry %1: %2" the first placeholder has i = 6 and end = 8: characters 0 to 5 are
        // copied, then the argument, and the next run starts at 8.
        out.append(chars + copied, i - copied);
        out += arguments.at(number - 1);
        copied = end;
        // One less than end, because the loop's ++i follows; the scan resumes right after the
        // placeholder.
        i = end - 1;
    }
    // The tail after the last filled placeholder, or the whole text when none was filled.
    out.append(chars + copied, n - copied);
    return out;
}

} // namespace

namespace jovzip {

// The pointer is to a string literal, so it stays valid for the whole run and must not be freed.
const char* errorText(int kind)
{
    // Takes an int and tests both ends, because the number may come from outside the enum;
    // negative numbers and JOVZIP_ERROR_KIND_COUNT itself give null.
    if (kind < 0 || kind >= JOVZIP_ERROR_KIND_COUNT)
        return nullptr;
    return Texts[kind];
}

QString errorMessage(JOVZipErrorKind kind, const QStringList& arguments)
{
    const char* text = errorText(kind);
    if (!text) // a programming error; still a failure the caller can read
        return QStringLiteral("Unknown error %1").arg(static_cast<int>(kind));
    // The source text is the lookup key, so translation has to come before filling: a text with an
    // argument already in it would match no translation.
    QString translated = getJOVi18nStr(text);
    // From here the two placeholder styles part. Without an argument an early kind's text comes
    // back with its %s or %d still in it.
    if (static_cast<int>(kind) < JOVZIP_MSG_COUNT) {
        // The table's printf-style placeholder, filled after translation.
        if (arguments.isEmpty())
            return translated;
        // The placeholder is looked for in the translation, since that is the text being filled.
        // One argument is used, the first.
        if (translated.contains(QLatin1String("%s")))
            return format(translated, arguments.first(), QStringLiteral("%s"));
        // The argument for %d is a string as well, so a number must already be turned into text by
        // the caller.
        if (translated.contains(QLatin1String("%d")))
            return format(translated, arguments.first(), QStringLiteral("%d"));
        // Texts without a placeholder, such as "Compressed data errors", end here and their
        // arguments are dropped.
        return translated;
    }
    // Numbers let a text use its arguments out of order: kind 59 names %3, the file, before %2,
    // the other entry, and a translation may reorder them again. Callers must pass them by number,
    // not by place in the sentence.
    return fillNumbered(translated, arguments);
}

// The index is not checked, so the argument must be one of the enumerators.
QString reasonText(Reason reason) { return getJOVi18nStr(ReasonTexts[static_cast<int>(reason)]); }

// Worded to stand where a byte count would: 100 gives "more than 100", which reads on in "The
// content of entry %1 is %2 bytes".
QString moreThan(qint64 bytes) { return fillNumbered(getJOVi18nStr(MoreThan), {QString::number(bytes)}); }

QString memoryNotHad(qint64 bytes)
{
    // Zero or less means the size is unknown, as in raiseForeign, which passes 0 because
    // std::bad_alloc carries no size. A known 4096 gives "4096 bytes could not be had".
    if (bytes <= 0)
        return getJOVi18nStr(MemoryNotHad);
    return fillNumbered(getJOVi18nStr(BytesNotHad), {QString::number(bytes)});
}

// Entry "a.txt" with "Compressed data errors" gives "a.txt: Compressed data errors".
QString messageNamingEntry(const QString& entry, const QString& message)
{
    // The search is for the exact text, so the entry should be given in the same form the message
    // shows it in. Without this test a message that names its entry would carry the name twice.
    if (entry.isEmpty() || message.contains(entry))
        return message;
    // Both arguments go in during one pass, so a "%2" in the entry's name stays part of the name.
    return fillNumbered(getJOVi18nStr(EntryContext), {entry, message});
}

} // namespace jovzip

// Covers every kind, early and later; errorText does the range check and gives null outside it.
// The text is untranslated and its placeholders are unfilled.
const char* zipErrorText(int kind) { return jovzip::errorText(kind); }

// Limited to the message table's kinds.
const char* zipMessageText(int index)
{
    // This tighter bound is needed because errorText would also answer for the later kinds, whose
    // %1 placeholders differ from the printf style of this range.
    if (index < 0 || index >= JOVZIP_MSG_COUNT)
        return nullptr;
    return jovzip::errorText(index);
}
