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

    // Writes are encrypted and passed on in pieces of at most this size, so the scratch buffer
    // stays small whatever the caller hands over.
    static constexpr int MaxPiece = 64 * 1024;

    std::unique_ptr<unsigned char, KFreeDeleter> scratch; // encrypted copy of the current piece; never shrinks
    int scratchCapacity = 0;                // bytes the scratch buffer was last sized for, MaxPiece at most
    std::unique_ptr<JOVZipEncryptEngine> engine; // one whose keys can be taken back (see the .cpp)
    QIODevice* device = nullptr;            // inner device, the caller's
    int pieceLimit = MaxPiece;              // smaller after the inner device took less than offered
};
