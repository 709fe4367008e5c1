#include "zipraise.h"
#include <jovcommon/jovcommon.h>

namespace jovzip {

namespace {
QString tableText(int index)
{
    const char* text = zipMessageText(index);
    if (!text) // a programming error; still a failure the caller can read
        return QStringLiteral("Unknown error %1").arg(index);
    return getJOVi18nStr(text);
}
} // namespace

void raiseMessage(int index)
{
    zipFileError(tableText(index));
}

void raiseMessage(int index, const QString& argument)
{
    QString text = tableText(index);
    if (text.contains(QLatin1String("%s")))
        text = format(text, argument, QStringLiteral("%s"));
    else if (text.contains(QLatin1String("%d")))
        text = format(text, argument, QStringLiteral("%d"));
    zipFileError(text);
}

void raiseWithCode(const QString& message, int code)
{
    throw JOVException(message, code);
}

void raiseOpenFailure(const QFileDevice& file, const QString& fileName)
{
    raiseWithCode(file.errorString() + QStringLiteral("\r\n") + fileName, static_cast<int>(file.error()));
}

void raiseText(const QString& message)
{
    zipFileError(message);
}

} // namespace jovzip
