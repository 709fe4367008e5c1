#include "ZipNames.h"
#include <jovcommon/jovcommon.h>

namespace jovzip {

QString fileNameToZipName(const QString& fileName)
{
    const QString slash = QStringLiteral("/");
    QString result = stringReplace(fileName, QStringLiteral("\\"), slash);

    int at = result.indexOf(QLatin1String(":/"));
    if (at >= 0)
        result = result.mid(at + 2); // C:/dir -> dir

    at = result.indexOf(QLatin1String("//"));
    if (at >= 0) { // //server/share/dir -> dir; a doubled separator anywhere counts as one
        result = result.mid(at + 2);
        for (int component = 0; component < 2; ++component) {
            at = result.indexOf(slash);
            if (at < 0)
                break;
            result = result.mid(at + 1);
        }
    }
    return result;
}

// Qt takes '/' on every system; only Windows users expect to see backslashes.
QString zipNameToFileName(const QString& zipName)
{
#ifdef Q_OS_WIN
    return stringReplace(zipName, QStringLiteral("/"), QStringLiteral("\\"));
#else
    return zipName;
#endif
}

QByteArray encodeEntryText(const QString& text, bool utf8) { return utf8 ? text.toUtf8() : text.toLocal8Bit(); }

// Qt 5's QByteArray overloads end the text at the first NUL.
QString decodeEntryText(const QByteArray& bytes, bool utf8)
{
    return utf8 ? QString::fromUtf8(bytes) : QString::fromLocal8Bit(bytes);
}

QString displayName(const QString& name)
{
    return name.size() > 64 ? name.left(64) + QChar(0x2026) : name;
}

} // namespace jovzip
