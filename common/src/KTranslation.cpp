#include "jovcommon/jovcommon.h"
#include <QtCore/QCoreApplication>

// QCoreApplication::translate is static and answers the source text when no application object
// or no translator exists, so this works in tools and tests without a QCoreApplication.
QString getJOVi18nStr(const char* text)
{
    if (!text)
        return QString();
    return QCoreApplication::translate("JOVZip", text);
}
