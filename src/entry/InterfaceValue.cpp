#include "InterfaceValue.h"
#include "../foundation/zipraise.h"
#include "../format/ZipNames.h"
#include <jovcommon/jovcommon.h>
#include <QtCore/QCoreApplication>

namespace jovzip {

namespace {
const char* const ValueWords[] = {
    QT_TRANSLATE_NOOP("JOVZip", "compressed size"),
    QT_TRANSLATE_NOOP("JOVZip", "uncompressed size"),
};
} // namespace

void raiseValueTooLarge(InterfaceValue what, quint64 value, const QString& entryName)
{
    raiseError(JOVZIP_ERROR_VALUE_TOO_LARGE, {displayName(entryName), getJOVi18nStr(ValueWords[static_cast<int>(what)]),
                                              QString::number(value)});
}

} // namespace jovzip
