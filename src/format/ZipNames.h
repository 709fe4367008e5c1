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
// D). Without it they are read as UTF-8 when the bytes are valid UTF-8 (what Info-ZIP writes on
// Unix), otherwise as CP437, the format's own code page; never by the locale (bytes that are no
// UTF-8 under bit 11 are read as CP437 too, rather than as U+FFFD). Without bit 11 text is
// written in CP437 where that holds it and reads back the same, in UTF-8 otherwise. Decoding
// stops at the first NUL byte, as other readers do.
QByteArray encodeEntryText(const QString& text, bool utf8);
QString decodeEntryText(const QByteArray& bytes, bool utf8);
// The CP437 reading of bytes (0x00-0x7F as ASCII), and whether bytes are well-formed UTF-8.
QString decodeCp437(const QByteArray& bytes);
bool isValidUtf8(const QByteArray& bytes);

// An entry name as messages show it: names may have 65,535 characters, messages keep 64.
QString displayName(const QString& name);

} // namespace jovzip
