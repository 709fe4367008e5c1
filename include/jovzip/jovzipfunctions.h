#pragma once
#include "jovzip_global.h"
#include "JOVZipHandles.h"
#include <QtCore/QIODevice>
#include <QtCore/QString>

// Threads: every function here is thread-safe, on archives, devices and files that no other
// thread uses meanwhile; the staging budget and the entry thread count are process-wide.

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
// compressZipFiles / extractZipFiles: the number of entries, or 0 on any failure (nothing is
// raised). Given an error, the forms with four arguments fill it with the failure on a 0: the
// JOVException the work raised (kind, message, the system's reason), or, for memory that ran
// out, kind JOVZIP_ERROR_UNSPECIFIED with the system's words (an empty JOVException for anything
// else); on success it is left as it was.
// compressZipFiles writes the archive beside zipFileName and renames it over it at the end,
// keeping an existing file's permissions; it refuses a read-only one
// (JOVZIP_ERROR_TARGET_READ_ONLY) before compressing anything.
// zipText / unzipText: a new device at position 0 that the caller deletes; failures raise.
// The archives hold one entry named "=^0^="; unwrapping takes the first entry, whatever its name.
// zipStream / unZipStream: false on failure; the one-device unZipStream raises when the device
// holds no readable archive. Devices stay the caller's and are left at position 0.
// Overwriting: the new content is written from position 0. A KBlockMemoryStream, a QBuffer or a
// QFileDevice (QFile, QSaveFile, QTemporaryFile) is then shortened to exactly the new content;
// any other device type cannot be shortened and keeps the old bytes past the new end (its
// size() stays the larger one). unZipStream decodes and checks the content before writing, so
// a wrong password or damaged data leaves the device as it was.
JOVZIP_EXPORT int compressZipFiles(const QString& zipFileName, const QString& directory, const QString& nameFilters);
JOVZIP_EXPORT int extractZipFiles(const QString& zipFileName, const QString& directory, const QString& extensionFilter);
JOVZIP_EXPORT int compressZipFiles(const QString& zipFileName, const QString& directory, const QString& nameFilters,
                                   JOVException* error);
JOVZIP_EXPORT int extractZipFiles(const QString& zipFileName, const QString& directory,
                                  const QString& extensionFilter, JOVException* error);
// With a progress function (JOVZipHandles.h; IJOVZipProgressEvent.h says when it is called):
// compressZipFiles reports the tree's addition, whose last call (everything done) comes once
// the archive is saved and renamed into place; extractZipFiles reports the extraction. A false
// answer stops the job: 0, with error's kind JOVZIP_ERROR_CANCELLED, and what a failure
// leaves (compressZipFiles: the old archive as it was; extractZipFiles: the files finished).
JOVZIP_EXPORT int compressZipFiles(const QString& zipFileName, const QString& directory, const QString& nameFilters,
                                   JOVException* error, const JOVZipProgressFunction& progress);
JOVZIP_EXPORT int extractZipFiles(const QString& zipFileName, const QString& directory,
                                  const QString& extensionFilter, JOVException* error,
                                  const JOVZipProgressFunction& progress);
JOVZIP_EXPORT QIODevice* zipText(const QByteArray& data);
JOVZIP_EXPORT QIODevice* unzipText(const QByteArray& data);
JOVZIP_EXPORT bool zipStream(QIODevice* device, const QString& password);
JOVZIP_EXPORT bool unZipStream(QIODevice* device, const QString& password);
JOVZIP_EXPORT bool zipStream(QIODevice* source, QIODevice* target, const QString& password);
JOVZIP_EXPORT bool unZipStream(QIODevice* source, QIODevice* target, const QString& password);

// Staging. Intermediate data of up to 16 MiB per entry is kept in memory, within a budget shared
// by the whole process: once the budget is spent, new staging goes to temporary files, and bytes
// return to it when their device is destroyed. A negative value means no budget; the default is
// 4 MiB. Thread-safe.
JOVZIP_EXPORT void setStagingMemoryBudget(qint64 bytes);
JOVZIP_EXPORT qint64 stagingMemoryBudget();
JOVZIP_EXPORT qint64 stagingMemoryInUse(); // bytes currently reserved by memory staging

// Entry threads. The batch operations work on several entries at once: addFiles (and so
// compressZipFiles) compresses files on worker threads, extractFiles, extractFilesContinuing
// and testEntries (and so extractZipFiles) decode entries on them. The calling thread does the
// rest in entry order (the tree walk and the entry list, folders and links, the password
// callback), and the outcome is the one thread's: the same archive, byte for byte, whatever the
// count (only the random filler of the encryption header differs between runs), the same files,
// the same failures in the same order. Memory staging of all threads together stays within the
// staging budget. The library's worker threads are shared by the whole process, kept between
// batches and ended after 30 s without work. 1 runs every entry on the calling thread, as
// earlier versions did; a value below 1 means the default, the machine's ideal thread count
// (QThread::idealThreadCount, but no more than the processors the process may run on). A batch
// never uses more threads than that default: a larger count gives one thread per processor,
// since more would only take turns, each holding its entry's memory. Other operations (add,
// addFromFile, setData, extractToStream, ...) always run on the calling thread. Thread-safe; a
// batch takes the count, and the processors the calling thread may run on, when it starts.
JOVZIP_EXPORT void setEntryThreadCount(int threads);
JOVZIP_EXPORT int entryThreadCount(); // what a batch starting now uses: at least 1, at most the default

// Names and detection.
JOVZIP_EXPORT QString fileNameToZipName(const QString& fileName);
// The native file form: backslashes on Windows, the name unchanged elsewhere.
JOVZIP_EXPORT QString zipNameToFileName(const QString& zipName);
JOVZIP_EXPORT bool isZipStream(QIODevice* device);
JOVZIP_EXPORT bool isEncryptedZipStream(QIODevice* device);
JOVZIP_EXPORT bool isZipFile(const QString& fileName);
JOVZIP_EXPORT bool isEncryptedZipFile(const QString& fileName);
