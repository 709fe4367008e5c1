// Operations whose real implementation has not landed yet: each raises a clear failure.
// Remove a stub here when its operation is implemented in its own file.
#include "CJOVZipFile.h"
#include "../entry/CJOVZipFileEntry.h"
#include "../foundation/zipraise.h"

namespace {
[[noreturn]] void notBuilt(const char* what)
{
    jovzip::raiseText(QStringLiteral("not built yet: ") + QLatin1String(what));
}
} // namespace

int CJOVZipFile::addFiles(QString, QString, bool, QString, int) { notBuilt("addFiles"); }
IJOVZipFileEntry* CJOVZipFile::addFromBuffer(const QString&, void*, int) { notBuilt("addFromBuffer"); }
IJOVZipFileEntry* CJOVZipFile::addFromFile(const QString&, const QString&) { notBuilt("addFromFile"); }
IJOVZipFileEntry* CJOVZipFile::addFromStream(const QString&, QIODevice*) { notBuilt("addFromStream"); }
void CJOVZipFile::extractFiles(QString, QString) { notBuilt("extractFiles"); }
void CJOVZipFile::extractToBuffer(QString, int*, int) { notBuilt("extractToBuffer"); }
void CJOVZipFile::extractToStream(const QString&, QIODevice*) { notBuilt("extractToStream"); }
void CJOVZipFile::extractToString(QString, QByteArray*) { notBuilt("extractToString"); }


