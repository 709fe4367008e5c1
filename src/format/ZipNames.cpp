#include "ZipNames.h"
#include <jovcommon/jovcommon.h>

namespace jovzip {

QString fileNameToZipName(const QString& fileName)
{
    const QString slash = QStringLiteral("/");
    QString result = stringReplace(fileName, QStringLiteral("\\"), slash);

    int at = result.indexOf(QLatin1String(":/"));
    if (at >= 0)
        result = result.mid(at + 2); // C:/dir -> dir

    at = result.indexOf(QLatin1String("//"));
    if (at >= 0) { // //server/share/dir -> dir; a doubled separator anywhere counts as one
        result = result.mid(at + 2);
        for (int component = 0; component < 2; ++component) {
            at = result.indexOf(slash);
            if (at < 0)
                break;
            result = result.mid(at + 1);
        }
    }
    return result;
}

// Qt takes '/' on every system; only Windows users expect to see backslashes.
QString zipNameToFileName(const QString& zipName)
{
#ifdef Q_OS_WIN
    return stringReplace(zipName, QStringLiteral("/"), QStringLiteral("\\"));
#else
    return zipName;
#endif
}

namespace {

// 0x80-0xFF of code page 437 (APPNOTE appendix D).
const char16_t Cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The bytes up to the first NUL: Qt 5's QByteArray overloads end text there too.
QByteArray beforeNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return nul < 0 ? bytes : bytes.left(nul);
}

} // namespace

bool isValidUtf8(const QByteArray& bytes)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int n = bytes.size();
    for (int i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int follow;
        quint32 least; // the smallest code point of this length: anything less is overlong
        quint32 cp;
        if ((c & 0xE0) == 0xC0) {
            follow = 1, least = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            follow = 2, least = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            follow = 3, least = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + follow >= n)
            return false;
        for (int k = 1; k <= follow; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += follow + 1;
    }
    return true;
}

QString decodeCp437(const QByteArray& bytes)
{
    QString out;
    out.resize(bytes.size());
    QChar* q = out.data();
    for (const char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        *q++ = c < 0x80 ? QChar(c) : QChar(static_cast<ushort>(Cp437High[c - 0x80]));
    }
    return out;
}

namespace {
// The CP437 bytes of text; false when a character has none.
bool encodeCp437(const QString& text, QByteArray* out)
{
    out->resize(text.size());
    char* q = out->data();
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x80) {
            *q++ = static_cast<char>(u);
            continue;
        }
        int found = -1;
        for (int k = 0; k < 128; ++k) {
            if (Cp437High[k] == u) {
                found = k;
                break;
            }
        }
        if (found < 0)
            return false;
        *q++ = static_cast<char>(0x80 + found);
    }
    return true;
}
} // namespace

QByteArray encodeEntryText(const QString& text, bool utf8)
{
    // Without bit 11, the format's own code page where it holds the text and reads back as it
    // (bytes that also form valid UTF-8 would be read as UTF-8); UTF-8 otherwise, as Info-ZIP
    // writes on Unix.
    QByteArray cp437;
    if (!utf8 && encodeCp437(text, &cp437) && !isValidUtf8(cp437))
        return cp437;
    return text.toUtf8();
}

QString decodeEntryText(const QByteArray& bytes, bool)
{
    // Bytes that are no UTF-8 are CP437 even under bit 11: a writer that set the flag wrongly
    // still gets its names read, and none is replaced by U+FFFD.
    const QByteArray text = beforeNul(bytes);
    return isValidUtf8(text) ? QString::fromUtf8(text) : decodeCp437(text);
}

QString displayName(const QString& name)
{
    return name.size() > 64 ? name.left(64) + QChar(0x2026) : name;
}

} // namespace jovzip
