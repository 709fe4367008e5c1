/*
 * Splits entry names into parts below an extraction target by their text alone, and looks up paths
 * with lstat.
 */
#include "targetpath.h"
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <cstring>

QString systemReason(int error) { return QString::fromLocal8Bit(strerror(error)); }

bool lstatOf(const QString& path, struct stat* status)
{
    return ::lstat(QFile::encodeName(path).constData(), status) == 0;
}

bool partsBelowTarget(const QString& name, QStringList* parts)
{
    QString relative = name;
    if (relative.startsWith(QLatin1Char('/')) || relative.startsWith(QLatin1Char('\\')))
        relative.remove(0, 1);
    // Checked after one slash is gone: "/a" passes as "a", while "//a" and "/C:x" are refused.
    if (relative.startsWith(QLatin1Char('/')) || relative.startsWith(QLatin1Char('\\'))
        || (relative.size() >= 2 && relative[1] == QLatin1Char(':') && relative[0].isLetter()))
        return false;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // "a\..\b" is refused here, yet "a\b" stays one part, since the split below takes '/' only.
    if (relative.split(separators).contains(QStringLiteral("..")))
        return false;
    *parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts->removeAll(QStringLiteral("."));
    return true;
}
