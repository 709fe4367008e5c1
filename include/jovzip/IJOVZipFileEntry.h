#pragma once
#include <jovcommon/kunknown.h>
#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <QtCore/QString>

class IJOVZipFile;

// {F96F15DA-C9CE-4466-B64F-06DE79642F30}
constexpr GUID IID_IJOVZipFileEntry = {0xF96F15DA, 0xC9CE, 0x4466, {0xB6, 0x4F, 0x06, 0xDE, 0x79, 0x64, 0x2F, 0x30}};

#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
// One entry of an archive. The declaration order is the slot order (the binary interface).
// Threads: used together with its archive, from one thread at a time (see IJOVZipFile; the
// archive's batch operations may work on its entries on worker threads while they last); a
// reference may be released on any thread.
// An entry made without an owning archive (createZipFileEntry with null or a foreign
// archive) behaves as an entry of an archive with an empty password and no password callback.
class IJOVZipFileEntry : public IUnknown {
public:
    virtual int attriButes() = 0;                       // 3
    virtual unsigned long compressedSize() = 0;         // 4
    virtual unsigned long crc32() = 0;                  // 5
    virtual bool encodeFlag() = 0;                      // 6
    // Flag bit 11: name and comment in UTF-8; without it, in CP437 where that holds them (UTF-8
    // otherwise). A loaded entry keeps its name bytes until its flag or name changes.
    virtual void setEncodeFlag(bool flag) = 0;          // 7
    // 8: the content at position 0. For a stored, unencrypted entry this is the entry's own
    // data device (do not delete it; it lives until the entry receives new content or is
    // destroyed); otherwise a new device that the caller deletes. The device holds any size on
    // Qt 5 and Qt 6 alike; its readAll() is a QByteArray, at most 2 GiB less 64 bytes on Qt 5,
    // as large as memory allows in the Qt 6 build.
    virtual QIODevice* data() = 0;
    virtual double dateTime() = 0;                      // 9
    // 10: encrypted with the traditional cipher (flag bit 0) or with AES (method 99).
    virtual bool isEncrypted() = 0;
    virtual QString name() = 0;                         // 11
    virtual IJOVZipFile* owner() = 0;                   // 12, adds a reference
    virtual unsigned long uncompressedSize() = 0;       // 13
    virtual void setAttriButes(int attributes) = 0;     // 14
    virtual void setData(QIODevice* device) = 0;        // 15
    virtual void setData(QByteArray data) = 0;          // 16, any size its Qt holds (Qt 6: past 2 GiB)
    virtual void setDateTime(double dateTime) = 0;      // 17
    virtual void loadFromFile(QString fileName) = 0;    // 18
    // 19: the file gets its name only once the whole content checks out; a failure leaves
    // none (and an earlier file of that name as it was).
    virtual void saveToFile(QString fileName) = 0;
    virtual void loadFromStream(QIODevice* device) = 0; // 20
    // 21: the content written into device at its position. A failure of an AES entry (its
    // authentication code, JOVZIP_ERROR_AUTHENTICATION_FAILED) is found only at the end of
    // its data: content up to 16 MiB waits in memory, within the staging budget, and reaches
    // the device only once it checks out; larger content (or once the budget is spent) is
    // written as it is decoded, so the device may have received it when the failure is raised,
    // and must then be discarded. A wrong password (JOVZIP_ERROR_INCORRECT_EXTRACTION_PASSWORD,
    // from the verifier) writes nothing. Other entries are written as they are decoded and
    // checked by their CRC-32 at the end (JOVZIP_ERROR_CRC32_CHECK).
    virtual void saveToStream(QIODevice* device) = 0;
    virtual void compressFromFile(QString fileName) = 0;   // 22
    virtual void decompressToFile(QString fileName) = 0;   // 23
};
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif
