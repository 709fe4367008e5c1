#pragma once
#include <QtCore/QIODevice>

class JOVZipEncryptEngine;

class JOVZipEncryptStreamPrivate {
public:
    virtual ~JOVZipEncryptStreamPrivate();

    unsigned char* scratch = nullptr;     // encrypted copy of the current write; never shrinks
    int scratchCapacity = 0;              // bytes the scratch buffer was last sized for
    JOVZipEncryptEngine* engine = nullptr; // owned
    QIODevice* device = nullptr;          // inner device, the caller's
};
