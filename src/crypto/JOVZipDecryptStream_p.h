#pragma once
#include <QtCore/QIODevice>
#include <QtCore/QString>

class JOVZipDecryptEngine;

class JOVZipDecryptStreamPrivate {
public:
    virtual ~JOVZipDecryptStreamPrivate();

    long check = 0;                        // compared with the header's last byte
    JOVZipDecryptEngine* engine = nullptr; // owned
    QString password;
    bool valid = false;                    // outcome of the last isValid()
    QIODevice* device = nullptr;           // inner device, the caller's
};
