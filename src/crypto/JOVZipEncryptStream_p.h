#pragma once
#include <jovzip/JOVZipEncryptEngine.h>
#include <jovcommon/jovcommon.h>
#include <QtCore/QIODevice>
#include <memory>

struct KFreeDeleter {
    void operator()(unsigned char* p) const { kFree(p); }
};

class JOVZipEncryptStreamPrivate {
public:
    virtual ~JOVZipEncryptStreamPrivate() = default;

    std::unique_ptr<unsigned char, KFreeDeleter> scratch; // encrypted copy of the current write; never shrinks
    int scratchCapacity = 0;                   // bytes the scratch buffer was last sized for
    std::unique_ptr<JOVZipEncryptEngine> engine{new JOVZipEncryptEngine};
    QIODevice* device = nullptr;          // inner device, the caller's
};
