#pragma once
// The bytes a password keys the traditional cipher with. APPNOTE 6.1 leaves their encoding
// open: earlier versions of this library (and the exported engines' QString methods to this
// day) take the low byte of each UTF-16 unit; Info-ZIP zip and unzip, 7-Zip and libarchive on
// Unix take the UTF-8 bytes. The two agree for ASCII passwords.
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVector>

namespace jovzip {

// The low byte of each UTF-16 unit, no code page conversion.
QByteArray zipCryptoLowByteKey(const QString& password);
// What new content is encrypted with: the UTF-8 bytes, which the other tools expect.
QByteArray zipCryptoWriteKey(const QString& password);
// What decryption tries, in this order: the low bytes, then the UTF-8 bytes when they differ.
QVector<QByteArray> zipCryptoReadKeys(const QString& password);

} // namespace jovzip
