#pragma once
#include "jovzip_global.h"
#include <QtCore/QString>
#include <exception>

// The one exception class of the library. what() is std::exception's own; read message and code.
// Threads: a plain value; a copy may be handed to another thread.
class JOVZIP_EXPORT JOVException : public std::exception {
public:
    JOVException();
    explicit JOVException(const QString& message, int code = -1);
    JOVException(const JOVException& other);
    JOVException& operator=(const JOVException& other);
    ~JOVException() override;

    QString message;
    int code = -1; // -1, or the QFileDevice::error() of a file that could not be opened
};

// Throws a JOVException carrying message unchanged and code -1.
[[noreturn]] JOVZIP_EXPORT void zipFileError(const QString& message);
