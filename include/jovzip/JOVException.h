#pragma once
#include "jovzip_global.h"
#include "jovziperrors.h"
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <exception>

// The one exception class of the library: read message, code, kind and reason. Test the kind to
// tell failures apart; the message is for people. what() gives the message as UTF-8, for
// handlers of std::exception and logging frameworks: the text lives in the exception, valid
// until it is destroyed or its message changes.
// Threads: a plain value; a copy may be handed to another thread. what() on one object from one
// thread at a time (it keeps its text in the object).
class JOVZIP_EXPORT JOVException : public std::exception {
public:
    JOVException();
    // A failure of no kind of the library's (JOVZIP_ERROR_UNSPECIFIED).
    explicit JOVException(const QString& message, int code = -1);
    JOVException(JOVZipErrorKind kind, const QString& message, const QString& reason = QString(), int code = -1);
    JOVException(const JOVException& other);
    JOVException& operator=(const JOVException& other);
    ~JOVException() override;
    const char* what() const noexcept override;

    QString message;
    int code = -1;                                   // -1, or the QFileDevice::error() of a file not opened
    JOVZipErrorKind kind = JOVZIP_ERROR_UNSPECIFIED; // what failed (jovziperrors.h)
    QString reason;                                  // the system's reason alone, where it gave one; else empty

private:
    mutable QByteArray m_what;   // what() gave this for
    mutable QString m_whatOf;    // this message
};

// Throws a JOVException carrying message unchanged, code -1 and kind JOVZIP_ERROR_UNSPECIFIED.
[[noreturn]] JOVZIP_EXPORT void zipFileError(const QString& message);
