/*
 * Turns a password into the byte strings that key the traditional cipher.
 */
#include "ZipCryptoPassword.h"

namespace jovzip {

QByteArray zipCryptoLowByteKey(const QString& password)
{
    // U+20AC becomes the single byte 0xAC here, but E2 82 AC in UTF-8.
    QByteArray key(password.size(), Qt::Uninitialized);
    for (int i = 0; i < password.size(); ++i)
        key[i] = static_cast<char>(password.at(i).unicode() & 0xFFu);
    return key;
}

QByteArray zipCryptoWriteKey(const QString& password) { return password.toUtf8(); }

QVector<QByteArray> zipCryptoReadKeys(const QString& password)
{
    QVector<QByteArray> keys{zipCryptoLowByteKey(password)};
    const QByteArray utf8 = password.toUtf8();
    // Equal keys, as for ASCII passwords, are listed once.
    if (utf8 != keys.first())
        keys.append(utf8);
    return keys;
}

} // namespace jovzip
