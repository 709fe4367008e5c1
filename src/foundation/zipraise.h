#pragma once
// Raising the library's failures. Table messages are translated, then their placeholder filled.
#include <jovzip/JOVException.h>
#include <jovzip/jovzipmessages.h>
#include <QtCore/QFileDevice>
#include <QtCore/QString>

namespace jovzip {

[[noreturn]] void raiseMessage(int index);
// Fills the message's placeholder ("%s" or "%d") with argument.
[[noreturn]] void raiseMessage(int index, const QString& argument);
[[noreturn]] void raiseWithCode(const QString& message, int code);
// The file's errorString(), "\r\n", the file name; code = the file's error().
[[noreturn]] void raiseOpenFailure(const QFileDevice& file, const QString& fileName);
// A failure with a text of its own, not from the table (untranslated, code -1).
[[noreturn]] void raiseText(const QString& message);

} // namespace jovzip
