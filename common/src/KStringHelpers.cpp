#include "jovcommon/jovcommon.h"
#include <QtCore/QDir>

QString stringReplace(const QString& text, const QString& from, const QString& to)
{
    if (from.isEmpty()) // QString::replace would insert `to` between every character
        return text;
    QString result(text);
    return result.replace(from, to, Qt::CaseSensitive);
}

// One value, one placeholder: only the first occurrence is filled, as a printf-style format would.
QString format(const QString& pattern, const QString& value, const QString& placeholder)
{
    if (placeholder.isEmpty())
        return pattern;
    const int at = pattern.indexOf(placeholder);
    if (at < 0)
        return pattern;
    QString result(pattern);
    return result.replace(at, placeholder.size(), value);
}

QString copy(const QString& text, int index, int count)
{
    if (count <= 0)
        return QString();
    if (index < 1)
        index = 1;
    return text.mid(index - 1, count);
}

namespace {
bool isDelimiter(QChar c)
{
    return c == QDir::separator() || c == QLatin1Char('/');
}
} // namespace

// An empty path stays empty: "" means the current directory, and turning it into the root
// would send relative work to "/".
QString includeTrailingPathDelimiter(const QString& path)
{
    if (path.isEmpty() || isDelimiter(path.back()))
        return path;
    return path + QDir::separator();
}

// The root itself ("/") is left alone so that it never becomes the current directory.
QString excludeTrailingPathDelimiter(const QString& path)
{
    if (path.size() <= 1 || !isDelimiter(path.back()))
        return path;
    return path.left(path.size() - 1);
}
