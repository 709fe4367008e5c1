#pragma once
#include <jovzip/JOVZipDecryptEngine.h>
#include <QtCore/QIODevice>
#include <QtCore/QString>
#include <memory>

class JOVZipDecryptStreamPrivate {
public:
    virtual ~JOVZipDecryptStreamPrivate() = default;

    long check = 0;                             // compared with the header's last byte
    std::unique_ptr<JOVZipDecryptEngine> engine{new JOVZipDecryptEngine};
    QString password;
    bool valid = false;                    // outcome of the last isValid()
    QIODevice* device = nullptr;           // inner device, the caller's
};
