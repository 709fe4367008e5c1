#pragma once
#include "jovzip_global.h"
#include "JOVZipHandles.h"
#include <QtCore/QIODevice>
#include <QtCore/QString>

// Factories and loaders. Archives come with one reference, the caller's.
JOVZIP_EXPORT IJOVZipFile* createZipFile(const QString& password);
JOVZIP_EXPORT JOVZipFile createZipFileSPtr(const QString& password);
JOVZIP_EXPORT IJOVZipFile* loadZipFile(const QString& fileName, const QString& password);
JOVZIP_EXPORT JOVZipFile loadZipFileSPtr(const QString& fileName, const QString& password);
JOVZIP_EXPORT IJOVZipFile* loadZipFile(QIODevice* device, const QString& password);
JOVZIP_EXPORT JOVZipFile loadZipFileSPtr(QIODevice* device, const QString& password);
// A free-standing entry with no reference (the caller adds the first). file may be null or an
// archive of another implementation; the entry then has no owner (see IJOVZipFileEntry).
JOVZIP_EXPORT IJOVZipFileEntry* createZipFileEntry(IJOVZipFile* file, const QString& name);

// One-call jobs.
JOVZIP_EXPORT int compressZipFiles(const QString& zipFileName, const QString& directory, const QString& nameFilters);
JOVZIP_EXPORT int extractZipFiles(const QString& zipFileName, const QString& directory, const QString& extensionFilter);
JOVZIP_EXPORT QIODevice* zipText(const QByteArray& data);
JOVZIP_EXPORT QIODevice* unzipText(const QByteArray& data);
JOVZIP_EXPORT bool zipStream(QIODevice* device, const QString& password);
JOVZIP_EXPORT bool unZipStream(QIODevice* device, const QString& password);
JOVZIP_EXPORT bool zipStream(QIODevice* source, QIODevice* target, const QString& password);
JOVZIP_EXPORT bool unZipStream(QIODevice* source, QIODevice* target, const QString& password);

// Names and detection.
JOVZIP_EXPORT QString fileNameToZipName(const QString& fileName);
// The native file form: backslashes on Windows, the name unchanged elsewhere.
JOVZIP_EXPORT QString zipNameToFileName(const QString& zipName);
JOVZIP_EXPORT bool isZipStream(QIODevice* device);
JOVZIP_EXPORT bool isEncryptedZipStream(QIODevice* device);
JOVZIP_EXPORT bool isZipFile(const QString& fileName);
JOVZIP_EXPORT bool isEncryptedZipFile(const QString& fileName);
