#pragma once
// Paths below an extraction target, shared by extraction from a file and from standard input.
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <sys/stat.h>

// strerror's text for error, in the locale's encoding.
QString systemReason(int error);

// lstat of path: what is there, without following a link at its end.
bool lstatOf(const QString& path, struct stat* status);

// The folders and last name an entry name gives below the target, as the library's extraction
// takes it: one leading '/' dropped, "." and empty parts left out; refused (false) for a ".."
// part (backslashes separate here too, for archives made on Windows), "//" or a drive letter.
bool partsBelowTarget(const QString& name, QStringList* parts);
