#pragma once
// Entry names and texts between Qt strings and the bytes the records hold.
#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace jovzip {

// An archive name from a file name: '/' separators, no drive or network prefix (APPNOTE 4.4.17.1).
QString fileNameToZipName(const QString& fileName);
// The native file form of an archive name: backslashes on Windows, the name unchanged elsewhere.
QString zipNameToFileName(const QString& zipName);

// Names and comments are UTF-8 when general purpose flag bit 11 is set (APPNOTE 4.4.4, appendix
// D), the local 8-bit encoding otherwise. Decoding stops at the first NUL byte, as other
// readers do.
QByteArray encodeEntryText(const QString& text, bool utf8);
QString decodeEntryText(const QByteArray& bytes, bool utf8);

// An entry name as messages show it: names may have 65,535 characters, messages keep 64.
QString displayName(const QString& name);

} // namespace jovzip
