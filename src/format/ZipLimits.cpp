/*
 * Turns a length that does not fit its 16-bit field into an error giving the field, the length and
 * the limit.
 */
#include "ZipLimits.h"
#include "ZipNames.h"
#include "../foundation/zipraise.h"
#include <jovcommon/jovcommon.h>
#include <QtCore/QCoreApplication>

namespace jovzip {

namespace {
// Indexed by ZipField's value, so the phrases must stay in the enum's order and a new field needs
// its phrase at the same position.
const char* const FieldWords[] = {
    QT_TRANSLATE_NOOP("JOVZip", "the name of entry %1"),
    QT_TRANSLATE_NOOP("JOVZip", "the extra field of entry %1"),
    QT_TRANSLATE_NOOP("JOVZip", "the comment of entry %1"),
    QT_TRANSLATE_NOOP("JOVZip", "the content of entry %1"),
    QT_TRANSLATE_NOOP("JOVZip", "the stored data of entry %1"),
    QT_TRANSLATE_NOOP("JOVZip", "the local header offset of entry %1"),
    QT_TRANSLATE_NOOP("JOVZip", "the archive comment"),
    QT_TRANSLATE_NOOP("JOVZip", "the central directory"),
    QT_TRANSLATE_NOOP("JOVZip", "the central directory offset"),
    QT_TRANSLATE_NOOP("JOVZip", "the custom header"),
};
} // namespace

QString describeField(ZipField field, const QString& entryName)
{
    const QString words = getJOVi18nStr(FieldWords[static_cast<int>(field)]);
    // Phrases about the whole archive have no %1, so the entry name is left out of them.
    return words.contains(QLatin1String("%1")) ? words.arg(displayName(entryName)) : words;
}

void checkFieldLength(ZipField field, qint64 length, const QString& entryName)
{
    if (!fitsLengthField(length))
        raiseError(JOVZIP_ERROR_FIELD_TOO_LONG,
                   {describeField(field, entryName), QString::number(length), QString::number(MaxLengthField)});
}

} // namespace jovzip
