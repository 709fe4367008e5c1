#pragma once
#include "JOVZipCompressionLevel.h"
#include <jovcommon/kunknown.h>
#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <QtCore/QString>

class IJOVZipFileEntry;
class IJOVZipGetPassWordEvent;

// {0C5D3108-B7B9-4FFE-A233-AA19E6A5FCD0}
constexpr GUID IID_IJOVZipFile = {0x0C5D3108, 0xB7B9, 0x4FFE, {0xA2, 0x33, 0xAA, 0x19, 0xE6, 0xA5, 0xFC, 0xD0}};

#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
// An archive in memory. The declaration order is the slot order (the binary interface).
// Files: saveToFile replaces the file by renaming a complete new one over it (permissions kept,
// read-only archives refused); extractFiles never creates or writes through a symbolic link
// and restores times, permissions and links (README, "Files on disk").
// Threads: an archive and its entries are one unit, used from one thread at a time; references
// to either (handles included) may be released on any thread. Calls that only read count as use
// too: an archive loaded from a file makes entry objects and its name index as they are first
// asked for (items(), indexOf(), IJOVZipFile2::entryFacts), so no two threads may call even
// those at once; an entry object, once handed out, is the one every later items() returns. addFiles and extractFiles (and
// IJOVZipFile2's extractFilesContinuing and testEntries) compress or decode entries on the
// library's worker threads for the length of the call (setEntryThreadCount, jovzipfunctions.h):
// each worker touches one entry, its own devices and its own file; the calling thread alone
// walks the tree, changes the entry list, makes folders and links and calls the password
// callback, in entry order. The result is one thread's: the same archive bytes, files and
// failures (the first failing entry in entry order is the one raised; addFiles then leaves the
// entries before it and the failed one without content, none after it). What differs: the
// callback may be asked for a few entries after one that fails, and extractFiles may have made
// the folders of a few entries after the one it stops at.
class IJOVZipFile : public IUnknown {
public:
    virtual int count() = 0;                                                       // 3
    virtual QByteArray customFileHeader() = 0;                                     // 4
    virtual QString fileComment() = 0;                                             // 5
    // 6, adds a reference. The same object every time; an archive loaded from a file makes an
    // entry's object when it is first asked for (IJOVZipFile2::entryFacts reads without one).
    virtual IJOVZipFileEntry* items(int index) = 0;
    // 7 and 11: the level of new content in three steps (JOVZipCompressionLevel.h);
    // IJOVZipFile2::setCompressionLevel has all nine. setLevel raises
    // JOVZIP_ERROR_INVALID_ARGUMENT for a value that is no JOVZipCompressionLevel.
    virtual JOVZipCompressionLevel level() = 0;                                    // 7
    virtual QString password() = 0;                                                // 8
    virtual void setCustomFileHeader(QByteArray header) = 0;                       // 9
    virtual void setFileComment(QString comment) = 0;                              // 10
    virtual void setLevel(JOVZipCompressionLevel level) = 0;                       // 11
    // 12. The traditional zip cipher is keyed with bytes, and the zip format does not say
    // which bytes a password's characters become. New content is encrypted with the password's
    // UTF-8 bytes: Info-ZIP zip and unzip, 7-Zip and bsdtar on Unix key with them, so every tool
    // opens the archive. Earlier versions of JOVZip keyed with the low byte of each UTF-16 unit
    // and cannot open what this version writes with a password outside ASCII (ASCII passwords
    // give the same keys either way). Extraction tries the low bytes first, then the UTF-8
    // bytes, so archives of both kinds open; the CRC-32 of the content decides when both pass
    // the encryption header's one-byte check. Which cipher encrypts new content is the
    // archive's encryption setting (IJOVZipFile2::setEncryption; traditional unless set); AES
    // keys with the password's UTF-8 bytes alone, as every AES writer does.
    virtual void setPassword(QString password) = 0;
    virtual IJOVZipFileEntry* add(QString name) = 0;                               // 13, adds a reference
    virtual int addFiles(QString directory, QString baseDirectory, bool recursive,
                         QString nameFilters, int reserved) = 0;                   // 14
    virtual IJOVZipFileEntry* addFromBuffer(const QString& name, void* data, int size) = 0; // 15, adds a reference
    virtual IJOVZipFileEntry* addFromFile(const QString& name, const QString& fileName) = 0; // 16, adds NO reference
    virtual IJOVZipFileEntry* addFromStream(const QString& name, QIODevice* device) = 0;   // 17, adds a reference
    virtual int indexOf(QString name) = 0;                                         // 18
    virtual void clear() = 0;                                                      // 19
    virtual void deleteItem(int index) = 0;                                        // 20
    virtual void extractFiles(QString directory, QString extensionFilter) = 0;    // 21
    virtual void extractToBuffer(QString name, int* buffer, int count) = 0;       // 22, count is in bytes
    // 23: as the entry's saveToStream (IJOVZipFileEntry.h), which says what a device may have
    // received when the extraction fails.
    virtual void extractToStream(const QString& name, QIODevice* device) = 0;
    // 24: the whole content into out. A QByteArray holds at most 2 GiB less 64 bytes on Qt 5:
    // there a larger entry raises JOVZIP_ERROR_VALUE_TOO_LARGE before anything is decoded (read
    // it as a stream instead: openReadStream, extractToStream, or the entry's data()). The Qt 6
    // build (JOVZip-Qt6), whose QByteArray sizes are qsizetype, extracts any size memory holds.
    virtual void extractToString(QString name, QByteArray* out) = 0;
    virtual void loadFromFile(QString fileName) = 0;                               // 25
    virtual void saveToFile(QString fileName) = 0;                                 // 26
    virtual void loadFromStream(QIODevice* device) = 0;                            // 27
    virtual void saveToStream(QIODevice* device) = 0;                              // 28
    virtual IJOVZipGetPassWordEvent* getOnGetPassword() = 0;                       // 29, adds a reference
    virtual void setOnGetPassword(IJOVZipGetPassWordEvent* event) = 0;             // 30, held without a reference
};
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif
