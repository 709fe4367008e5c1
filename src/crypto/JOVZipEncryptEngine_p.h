#pragma once
#include <QtCore/qglobal.h>

class JOVZipEncryptEnginePrivate {
public:
    virtual ~JOVZipEncryptEnginePrivate() = default;

    bool headerValid = false; // a header has been made
    quint32 key0 = 0;
    quint32 key1 = 0;
    quint32 key2 = 0;
};
