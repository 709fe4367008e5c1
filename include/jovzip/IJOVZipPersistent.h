#pragma once
#include <jovcommon/kunknown.h>
#include <QtCore/QIODevice>

// {5090E978-509E-43F6-8C97-32B9A49B6E3B}
constexpr GUID IID_IJOVZipPersistent = {0x5090E978, 0x509E, 0x43F6, {0x8C, 0x97, 0x32, 0xB9, 0xA4, 0x9B, 0x6E, 0x3B}};

#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
// How the archive has an entry read and write its own records. Slot order is binding.
// Threads: part of the entry; as IJOVZipFileEntry.
class IJOVZipPersistent : public IUnknown {
public:
    virtual void loadCentralRecord(QIODevice* device) = 0;  // 3
    virtual void loadDataDescriptor(QIODevice* device) = 0; // 4
    virtual void loadLocalRecord(QIODevice* device) = 0;    // 5
    virtual void saveCentralRecord(QIODevice* device) = 0;  // 6
    virtual void saveDataDescriptor(QIODevice* device) = 0; // 7
    virtual void saveLocalRecord(QIODevice* device) = 0;    // 8
};
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif
