#pragma once
// Library-internal entry points for the library's own tools: the fuzz targets, the seed maker
// and the tests. Not installed, not exported from the shared library: link jovzip_static.
// Everything else those tools do goes through the public API.
#include <jovzip/IJOVZipFile.h>
#include <jovzip/IJOVZipFileEntry.h>
#include <QtCore/QString>

namespace jovzip {

// Loads fileName into archive leaving every entry's stored bytes in the file, read from there
// when they are needed, as loadFromFile and extractZipFiles do. Its own saves and extractions
// replace files by renaming a new one over them, so the old file stays whole and readable
// through its open descriptor; where one writes in place instead, the bytes are copied out
// first; a file changed by others makes reading raise JOVZIP_ERROR_ARCHIVE_FILE_CHANGED.
// Raises like loadFromFile; an archive of another implementation raises an invalid-argument
// failure.
void loadInPlace(IJOVZipFile* archive, const QString& fileName);

// Whether device, which the entry's data() returned, is the entry's own data device (the
// content of a stored, unencrypted entry), which the caller must not delete.
bool isEntryDataDevice(IJOVZipFileEntry* entry, const QIODevice* device);

// The method the entry records and its next content is compressed with, any number (callers
// use IJOVZipFileEntry2::setCompression; this makes entries of methods the library cannot
// write, for tests and seed corpora). The entry must be one of this library's.
void setEntryMethod(IJOVZipFileEntry* entry, int method);

} // namespace jovzip
