/*
 * Raises the error for a 64-bit value that the interface's type cannot hold, wording it from two
 * translatable tables: what the value is, and what to use instead.
 */
#include "InterfaceValue.h"
#include "../foundation/zipraise.h"
#include "../format/ZipNames.h"
#include <jovcommon/jovcommon.h>
#include <QtCore/QCoreApplication>

namespace jovzip {

namespace {
// Indexed by InterfaceValue, so both tables keep its order: ByteArrayContent is 2 and picks
// "content" with the openReadStream advice.
const char* const ValueWords[] = {
    QT_TRANSLATE_NOOP("JOVZip", "compressed size"),
    QT_TRANSLATE_NOOP("JOVZip", "uncompressed size"),
    QT_TRANSLATE_NOOP("JOVZip", "content"),
};
const char* const UseInstead[] = {
    QT_TRANSLATE_NOOP("JOVZip", "use its 64-bit form"),
    QT_TRANSLATE_NOOP("JOVZip", "use its 64-bit form"),
    QT_TRANSLATE_NOOP("JOVZip", "read it as a stream (openReadStream)"),
};
} // namespace

void raiseValueTooLarge(InterfaceValue what, quint64 value, const QString& entryName)
{
    const int i = static_cast<int>(what);
    raiseError(JOVZIP_ERROR_VALUE_TOO_LARGE, {displayName(entryName), getJOVi18nStr(ValueWords[i]),
                                              QString::number(value), getJOVi18nStr(UseInstead[i])});
}

} // namespace jovzip
