#pragma once
// The text of an entry's name or comment as a header gives it: bit 11 says UTF-8; without it an
// Info-ZIP Unicode field (0x7075 for the name, 0x6375 for the comment, APPNOTE 4.6.9 and 4.6.8)
// whose CRC-32 matches the header's bytes gives the text, and failing that the bytes are read as
// ZipNames.h says (UTF-8 when valid, CP437 otherwise). A field whose CRC-32 does not match
// belongs to an older name (a tool renamed the entry and kept it) and is ignored.
#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace jovzip {

QString headerText(const QByteArray& bytes, bool utf8Flag, const QByteArray& extra, quint16 unicodeFieldId);

} // namespace jovzip
