#pragma once
#include <QtCore/qglobal.h>

class JOVZipDecryptEnginePrivate {
public:
    virtual ~JOVZipDecryptEnginePrivate() = default;

    bool headerValid = false; // outcome of the last header check
    quint32 key0 = 0;
    quint32 key1 = 0;
    quint32 key2 = 0;
};
