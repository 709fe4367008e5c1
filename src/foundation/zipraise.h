#pragma once
// Raising the library's failures: a kind of the catalogue and its details, never a text made
// on the spot. The message is the kind's translated text with the details filled in; a
// system reason, where there is one, travels in the exception's reason field (and in the
// message where the kind's text has a place for it, its last placeholder).
#include "ErrorCatalogue.h"
#include <jovzip/JOVException.h>
#include <QtCore/QFileDevice>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace jovzip {

// A failure without a system reason.
[[noreturn]] void raiseError(JOVZipErrorKind kind, const QStringList& arguments = QStringList());
// A failure the system explained: reason fills the text's last placeholder (after arguments)
// where the text has one, and the exception's reason field in any case.
[[noreturn]] void raiseWithReason(JOVZipErrorKind kind, const QString& reason,
                                  const QStringList& arguments = QStringList());
// An operation given a null device, buffer or output, or a negative size; operation is its
// name (__func__).
[[noreturn]] void raiseInvalidArgument(const char* operation);
// A file that could not be opened: its errorString(), "\r\n", the file name, with the file's
// error() as code (or -1 where the caller's contract says so).
[[noreturn]] void raiseOpenFailure(const QFileDevice& file, const QString& fileName, bool withCode = true);
// The same for a file or directory opened without a QFile: the system's reason, the path; code
// QFileDevice::OpenError.
[[noreturn]] void raiseOpenFailure(const QString& reason, const QString& fileName);
// A write to device that failed: the reason as writeFailureReason finds it.
[[noreturn]] void raiseWriteFailure(JOVZipErrorKind kind, QIODevice* device,
                                    const QStringList& arguments = QStringList());
// A read from device that failed (read() returned -1).
[[noreturn]] void raiseReadFailure(JOVZipErrorKind kind, QIODevice* device,
                                   const QStringList& arguments = QStringList());

// Why a write to device failed. Qt keeps no reason after a short write (a QFile sets one only
// when nothing at all could be written, and the buffered write that fails reports none):
// where the error string says only "Unknown error", a file is flushed to make the system
// say why, and failing that the library says what the short write means.
QString writeFailureReason(QIODevice* device);
// Why a read from device failed: its error string, or the library's words when it has none.
QString readFailureReason(QIODevice* device);
// The C library's text for an errno value ("No space left on device").
QString errnoReason(int error);

} // namespace jovzip
