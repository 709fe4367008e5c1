#pragma once
#include <QtCore/QIODevice>

class JOVZipEncryptEngine;

class JOVZipEncryptStreamPrivate {
public:
    virtual ~JOVZipEncryptStreamPrivate();

    // Writes are encrypted and passed on in pieces of at most this size, so the scratch buffer
    // stays small whatever the caller hands over.
    static constexpr int MaxPiece = 64 * 1024;

    unsigned char* scratch = nullptr;     // encrypted copy of the current piece; never shrinks
    int scratchCapacity = 0;              // bytes the scratch buffer was last sized for, MaxPiece at most
    JOVZipEncryptEngine* engine = nullptr; // owned
    QIODevice* device = nullptr;          // inner device, the caller's
    int pieceLimit = MaxPiece;            // smaller after the inner device took less than offered
};
