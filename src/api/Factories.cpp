// Factories and loaders: the only way for a caller to obtain a new archive object.
#include "../archive/CJOVZipFile.h"
#include "../archive/GuardedZipFile.h"
#include "../entry/CJOVZipFileEntry.h"
#include "../entry/GuardedZipFileEntry.h"
#include "../foundation/Boundary.h"
#include <jovzip/jovzipfunctions.h>

namespace {

// A new archive with its password set and one reference, the caller's. An over-long password
// raises and nothing is handed out.
CJOVZipFile* newArchive(const QString& password)
{
    CJOVZipFile* archive = new jovzip::GuardedZipFile();
    archive->AddRef();
    try {
        archive->setPassword(password);
    } catch (...) {
        archive->Release(); // destroys it
        throw;
    }
    return archive;
}

template <class Load>
IJOVZipFile* loadedArchive(const QString& password, Load load)
{
    CJOVZipFile* archive = newArchive(password);
    try {
        load(archive);
    } catch (...) {
        archive->Release();
        throw;
    }
    return static_cast<IJOVZipFile*>(archive);
}

} // namespace

// Each exported call runs behind the boundary: only JOVException leaves the library.
using jovzip::atBoundary;

IJOVZipFile* createZipFile(const QString& password)
{
    return atBoundary(__func__, [&] { return static_cast<IJOVZipFile*>(newArchive(password)); });
}

JOVZipFile createZipFileSPtr(const QString& password) { return JOVZipFile(createZipFile(password), true); }

IJOVZipFile* loadZipFile(const QString& fileName, const QString& password)
{
    return atBoundary(__func__, [&] {
        return loadedArchive(password, [&fileName](CJOVZipFile* archive) { archive->loadFromFile(fileName); });
    });
}

JOVZipFile loadZipFileSPtr(const QString& fileName, const QString& password)
{
    return JOVZipFile(loadZipFile(fileName, password), true);
}

IJOVZipFile* loadZipFile(QIODevice* device, const QString& password)
{
    return atBoundary(__func__, [&] {
        return loadedArchive(password, [device](CJOVZipFile* archive) { archive->loadFromStream(device); });
    });
}

JOVZipFile loadZipFileSPtr(QIODevice* device, const QString& password)
{
    return JOVZipFile(loadZipFile(device, password), true);
}

IJOVZipFileEntry* createZipFileEntry(IJOVZipFile* file, const QString& name)
{
    return atBoundary(__func__, [&] {
        CJOVZipFile* owner = CJOVZipFile::fromInterface(file); // null for null or a foreign archive
        CJOVZipFileEntry* entry =
            new jovzip::GuardedZipFileEntry(owner, name, 0, 0.0, QString(), jovzip::Method::Deflate);
        entry->followOwnerDefaults();
        return static_cast<IJOVZipFileEntry*>(entry); // no reference: the caller adds the first
    });
}
