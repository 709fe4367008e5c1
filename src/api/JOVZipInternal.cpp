#include "JOVZipInternal.h"
#include "../archive/CJOVZipFile.h"
#include "../entry/CJOVZipFileEntry.h"
#include "../foundation/zipraise.h"

namespace jovzip {

void loadInPlace(IJOVZipFile* archive, const QString& fileName)
{
    CJOVZipFile* ours = CJOVZipFile::fromInterface(archive);
    if (!ours)
        raiseInvalidArgument(__func__); // an archive of another implementation
    ours->loadInPlace(fileName);
}

bool isEntryDataDevice(IJOVZipFileEntry* entry, const QIODevice* device)
{
    return entry && static_cast<CJOVZipFileEntry*>(entry)->isOwnDataDevice(device);
}

void setEntryMethod(IJOVZipFileEntry* entry, int method)
{
    // Entries have no recognition of their own; they come from this library's archives only.
    static_cast<CJOVZipFileEntry*>(entry)->setMethod(method);
}

} // namespace jovzip
