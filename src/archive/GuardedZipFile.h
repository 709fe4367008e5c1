/*
 * Runs CJOVZipFile's virtual slots inside atBoundary, giving it the slot's name and a lambda that
 * makes the real call. Arguments and results pass through unchanged, and the class adds no state
 * of its own. The qualified CJOVZipFile:: call in the lambda ends the chain: an unqualified one
 * would dispatch back to the same override and recurse without end. Base code that calls another
 * slot virtually on the same object comes back through here, so boundaries may nest.
 */
#pragma once
// The archive object as callers get it: every slot of its interfaces runs behind the library's
// boundary (Boundary.h), so that only JOVException leaves it. The library's own code calls the
// same slots; a JOVException passes through a nested boundary unchanged.
#include "CJOVZipFile.h"
#include "../foundation/Boundary.h"

namespace jovzip {

// A slot added to the base needs an override here as well. The compiler reports an override whose
// signature no longer matches, but not a missing one, and that slot would then run unguarded. The
// constructors are inherited as they are and run outside the boundary.
class GuardedZipFile final : public CJOVZipFile {
public:
    using CJOVZipFile::CJOVZipFile;

    int count() override
    {
        // The string is tied to the method by hand only: the compiler does not notice when a
        // copied or renamed slot still passes another slot's name.
        return atBoundary("count", [&] { return CJOVZipFile::count(); });
    }
    QByteArray customFileHeader() override
    {
        return atBoundary("customFileHeader", [&] { return CJOVZipFile::customFileHeader(); });
    }
    QString fileComment() override
    {
        return atBoundary("fileComment", [&] { return CJOVZipFile::fileComment(); });
    }
    // The guard covers the lookup only. Methods called later on the returned entry do not pass
    // through this class.
    IJOVZipFileEntry* items(int index) override
    {
        // The lambda captures index by reference, so it has to run before atBoundary returns and
        // must not be kept: the parameter is gone once the slot returns.
        return atBoundary("items", [&] { return CJOVZipFile::items(index); });
    }
    JOVZipCompressionLevel level() override
    {
        return atBoundary("level", [&] { return CJOVZipFile::level(); });
    }
    QString password() override
    {
        return atBoundary("password", [&] { return CJOVZipFile::password(); });
    }
    void setCustomFileHeader(QByteArray header) override
    {
        // Returning a void expression from a void function is valid C++, which lets setters have
        // the same form as getters. It also means atBoundary has to accept a callable that returns
        // nothing.
        return atBoundary("setCustomFileHeader", [&] { return CJOVZipFile::setCustomFileHeader(header); });
    }
    void setFileComment(QString comment) override
    {
        return atBoundary("setFileComment", [&] { return CJOVZipFile::setFileComment(comment); });
    }
    void setLevel(JOVZipCompressionLevel level) override
    {
        // Inside this method level is the parameter, which hides the inherited level() slot, so
        // the lambda passes on the caller's value. The same holds for password in setPassword and
        // encryption in setEncryption.
        return atBoundary("setLevel", [&] { return CJOVZipFile::setLevel(level); });
    }
    void setPassword(QString password) override
    {
        return atBoundary("setPassword", [&] { return CJOVZipFile::setPassword(password); });
    }
    IJOVZipFileEntry* add(QString name) override
    {
        return atBoundary("add", [&] { return CJOVZipFile::add(name); });
    }
    int addFiles(QString directory, QString baseDirectory, bool recursive, QString nameFilters, int reserved) override
    {
        // reserved is handed on like the other arguments; nothing at this level reads it.
        return atBoundary("addFiles", [&] { return CJOVZipFile::addFiles(directory, baseDirectory, recursive, nameFilters, reserved); });
    }
    IJOVZipFileEntry* addFromBuffer(const QString& name, void* data, int size) override
    {
        // data and size go on as they come, without a null or range check at this level. An
        // exception the base raises over them leaves through the boundary.
        return atBoundary("addFromBuffer", [&] { return CJOVZipFile::addFromBuffer(name, data, size); });
    }
    IJOVZipFileEntry* addFromFile(const QString& name, const QString& fileName) override
    {
        return atBoundary("addFromFile", [&] { return CJOVZipFile::addFromFile(name, fileName); });
    }
    IJOVZipFileEntry* addFromStream(const QString& name, QIODevice* device) override
    {
        // Only the pointer is passed on: this layer neither takes ownership of the device nor
        // checks it. The other stream slots do the same.
        return atBoundary("addFromStream", [&] { return CJOVZipFile::addFromStream(name, device); });
    }
    int indexOf(QString name) override
    {
        return atBoundary("indexOf", [&] { return CJOVZipFile::indexOf(name); });
    }
    void clear() override
    {
        return atBoundary("clear", [&] { return CJOVZipFile::clear(); });
    }
    void deleteItem(int index) override
    {
        return atBoundary("deleteItem", [&] { return CJOVZipFile::deleteItem(index); });
    }
    void extractFiles(QString directory, QString extensionFilter) override
    {
        return atBoundary("extractFiles", [&] { return CJOVZipFile::extractFiles(directory, extensionFilter); });
    }
    void extractToBuffer(QString name, int* buffer, int count) override
    {
        // count is the parameter here, not the inherited count() slot, which it hides.
        return atBoundary("extractToBuffer", [&] { return CJOVZipFile::extractToBuffer(name, buffer, count); });
    }
    void extractToStream(const QString& name, QIODevice* device) override
    {
        return atBoundary("extractToStream", [&] { return CJOVZipFile::extractToStream(name, device); });
    }
    void extractToString(QString name, QByteArray* out) override
    {
        return atBoundary("extractToString", [&] { return CJOVZipFile::extractToString(name, out); });
    }
    void loadFromFile(QString fileName) override
    {
        // A parameter taken by value is built before the body starts, so that copy is made outside
        // the boundary. The lambda then reads the slot's own copy.
        return atBoundary("loadFromFile", [&] { return CJOVZipFile::loadFromFile(fileName); });
    }
    void saveToFile(QString fileName) override
    {
        return atBoundary("saveToFile", [&] { return CJOVZipFile::saveToFile(fileName); });
    }
    void loadFromStream(QIODevice* device) override
    {
        return atBoundary("loadFromStream", [&] { return CJOVZipFile::loadFromStream(device); });
    }
    void saveToStream(QIODevice* device) override
    {
        return atBoundary("saveToStream", [&] { return CJOVZipFile::saveToStream(device); });
    }
    IJOVZipGetPassWordEvent* getOnGetPassword() override
    {
        // This callback and the one of getOnPassword have different interface types and go to
        // different base methods; this layer does not link the two.
        return atBoundary("getOnGetPassword", [&] { return CJOVZipFile::getOnGetPassword(); });
    }
    void setOnGetPassword(IJOVZipGetPassWordEvent* event) override
    {
        // What runs under this slot's name is the handing over of the callback. If the base
        // invokes it during another slot, it runs inside that slot's boundary.
        return atBoundary("setOnGetPassword", [&] { return CJOVZipFile::setOnGetPassword(event); });
    }
    int salvageFromStream(QIODevice* device) override
    {
        return atBoundary("salvageFromStream", [&] { return CJOVZipFile::salvageFromStream(device); });
    }
    bool customHeaderIsLeadingBytes() override
    {
        return atBoundary("customHeaderIsLeadingBytes", [&] { return CJOVZipFile::customHeaderIsLeadingBytes(); });
    }
    int extractFilesContinuing(QString directory, QString extensionFilter, QList<JOVException>* failures) override
    {
        // Failures have two ways out: what the base appends to failures comes back with a normal
        // return, while what it raises ends the call through the boundary. The list pointer is not
        // checked here.
        return atBoundary("extractFilesContinuing", [&] { return CJOVZipFile::extractFilesContinuing(directory, extensionFilter, failures); });
    }
    JOVZipEncryption encryption() override
    {
        return atBoundary("encryption", [&] { return CJOVZipFile::encryption(); });
    }
    void setEncryption(JOVZipEncryption encryption) override
    {
        return atBoundary("setEncryption", [&] { return CJOVZipFile::setEncryption(encryption); });
    }
    int testEntries(QList<JOVException>* failures) override
    {
        return atBoundary("testEntries", [&] { return CJOVZipFile::testEntries(failures); });
    }
    void setOnProgress(IJOVZipProgressEvent* event) override
    {
        return atBoundary("setOnProgress", [&] { return CJOVZipFile::setOnProgress(event); });
    }
    IJOVZipProgressEvent* getOnProgress() override
    {
        return atBoundary("getOnProgress", [&] { return CJOVZipFile::getOnProgress(); });
    }
    void cancel() override
    {
        return atBoundary("cancel", [&] { return CJOVZipFile::cancel(); });
    }
    void setOnPassword(IJOVZipPasswordEvent* event) override
    {
        return atBoundary("setOnPassword", [&] { return CJOVZipFile::setOnPassword(event); });
    }
    IJOVZipPasswordEvent* getOnPassword() override
    {
        return atBoundary("getOnPassword", [&] { return CJOVZipFile::getOnPassword(); });
    }
    void setNewEntryTime(const QDateTime& time) override
    {
        return atBoundary("setNewEntryTime", [&] { return CJOVZipFile::setNewEntryTime(time); });
    }
    QDateTime newEntryTime() override
    {
        return atBoundary("newEntryTime", [&] { return CJOVZipFile::newEntryTime(); });
    }
    int compressionMethod() override
    {
        return atBoundary("compressionMethod", [&] { return CJOVZipFile::compressionMethod(); });
    }
    void setCompressionMethod(int method) override
    {
        // The method number is not checked at this level; whether it is accepted is for the base
        // to decide.
        return atBoundary("setCompressionMethod", [&] { return CJOVZipFile::setCompressionMethod(method); });
    }
    int compressionLevel() override
    {
        return atBoundary("compressionLevel", [&] { return CJOVZipFile::compressionLevel(); });
    }
    void setCompressionLevel(int level) override
    {
        // This takes an int where setLevel takes a JOVZipCompressionLevel. They reach two
        // different base setters, and nothing here keeps one in step with the other.
        return atBoundary("setCompressionLevel", [&] { return CJOVZipFile::setCompressionLevel(level); });
    }
    bool storesIncompressible() override
    {
        return atBoundary("storesIncompressible", [&] { return CJOVZipFile::storesIncompressible(); });
    }
    void setStoresIncompressible(bool store) override
    {
        return atBoundary("setStoresIncompressible", [&] { return CJOVZipFile::setStoresIncompressible(store); });
    }
    QStringList storedSuffixes() override
    {
        return atBoundary("storedSuffixes", [&] { return CJOVZipFile::storedSuffixes(); });
    }
    void setStoredSuffixes(const QStringList& suffixes) override
    {
        return atBoundary("setStoredSuffixes", [&] { return CJOVZipFile::setStoredSuffixes(suffixes); });
    }
    int addFilesWithOptions(QString directory, QString baseDirectory, bool recursive, QString nameFilters, int options, QStringList* skipped) override
    {
        // This goes to a base method of its own, not through addFiles. options and the skipped
        // pointer are passed on unexamined.
        return atBoundary("addFilesWithOptions", [&] { return CJOVZipFile::addFilesWithOptions(directory, baseDirectory, recursive, nameFilters, options, skipped); });
    }
    bool overwritesDuplicates() override
    {
        return atBoundary("overwritesDuplicates", [&] { return CJOVZipFile::overwritesDuplicates(); });
    }
    void setOverwritesDuplicates(bool overwrite) override
    {
        return atBoundary("setOverwritesDuplicates", [&] { return CJOVZipFile::setOverwritesDuplicates(overwrite); });
    }
    JOVZipEntryFacts entryFacts(int index) override
    {
        // The facts come back by value, so unlike items() this hands the caller no pointer to an
        // entry.
        return atBoundary("entryFacts", [&] { return CJOVZipFile::entryFacts(index); });
    }
};

} // namespace jovzip
