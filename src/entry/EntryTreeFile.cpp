// The content of a file met in a tree walk, opened by its own name in its directory: what the
// file costs does not grow with the depth of the tree, and no path limit applies.
#include "CJOVZipFileEntry.h"
#include "../filesystem/SourceFile.h"
#include "../foundation/zipraise.h"
#include <jovcommon/jovcommon.h>

using namespace jovzip;

#if JOVZIP_POSIX_FILESYSTEM

void CJOVZipFileEntry::loadFromTreeFileAt(int directory, const QByteArray& name, const QString& path,
                                          EncodeOutput* output)
{
    const auto record = [this](const SourceFacts& facts) {
        m_local.dosDateTime = static_cast<quint32>(DateTimeToFileDate(facts.localDateTime));
        syncCentralWithLocal();
        recordFileMetadata(facts.unixMode, facts.modifiedUtc);
    };
    SourceFile file;
    QString reason;
    switch (file.openFileAt(directory, name, &reason)) {
    case SourceFile::Opened::Ok:
        break;
    case SourceFile::Opened::NotRegular: // the walk passes them by; this one came meanwhile
        record(file.facts());
        raiseError(JOVZIP_ERROR_NOT_A_REGULAR_FILE, {path});
    case SourceFile::Opened::Failed: {
        SourceFacts facts;
        if (SourceFile::factsAt(directory, name, &facts)) // an unreadable file is still described as it is
            record(facts);
        raiseOpenFailure(reason, path);
    }
    }
    record(file.facts());
    compressContent(&file, nullptr, output);
}

#endif
