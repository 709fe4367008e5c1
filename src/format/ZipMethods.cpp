/*
 * Turns a method number or an UnreadableEncryption value into words for messages. Method names are
 * returned just as their table spells them, while the fallback "unknown" and the encryption
 * phrases go through getJOVi18nStr. Both functions only read constant tables and share no state.
 */
#include "ZipMethods.h"
#include <jovcommon/jovcommon.h>
#include <QtCore/QCoreApplication>

namespace jovzip {

namespace {

struct MethodName {
    int method;
    const char* name; // names of formats: not translated
};

// APPNOTE 4.4.5. 15 is reserved there; this library's block LZMA uses it.
const MethodName MethodNames[] = {
    {0, "stored"},
    {1, "shrinking"},
    {2, "reducing, factor 1"},
    {3, "reducing, factor 2"},
    {4, "reducing, factor 3"},
    {5, "reducing, factor 4"},
    {6, "imploding"},
    {7, "tokenizing"},
    {8, "Deflate"},
    {9, "Deflate64"},
    {10, "PKWARE DCL imploding"},
    {12, "bzip2"},
    {14, "LZMA"},
    {15, "JOVZip LZMA blocks"},
    {16, "IBM z/OS CMPSC"},
    {18, "IBM TERSE"},
    {19, "IBM LZ77 z"},
    {20, "Zstandard, old number"},
    {93, "Zstandard"},
    {94, "MP3"},
    {95, "xz"},
    {96, "JPEG"},
    {97, "WavPack"},
    {98, "PPMd"},
    {99, "AES"},
};

// Indexed by the value of UnreadableEncryption, so the phrases must stand in the order of its
// enumerators.
const char* const EncryptionWords[] = {
    QT_TRANSLATE_NOOP("JOVZip", "AES encryption (method 99) without its AES extra field (0x9901)"),
    QT_TRANSLATE_NOOP("JOVZip", "AES encryption (method 99) with a damaged AES extra field (0x9901)"),
    QT_TRANSLATE_NOOP("JOVZip", "AES encryption (method 99) of a version other than AE-1 and AE-2"),
    QT_TRANSLATE_NOOP("JOVZip", "AES encryption (method 99) with a key length other than 128, 192 and 256 bits"),
    QT_TRANSLATE_NOOP("JOVZip", "PKWARE strong encryption (general-purpose flag bit 6)"),
};

} // namespace

QString compressionMethodName(int method)
{
    // A search rather than an index, because the numbers have gaps: 11, 13, 17 and 21 to 92 match
    // nothing and end at "unknown", as negative numbers do.
    for (const MethodName& m : MethodNames)
        if (m.method == method)
            return QString::fromLatin1(m.name);
    return getJOVi18nStr(QT_TRANSLATE_NOOP("JOVZip", "unknown"));
}

QString describeEncryption(UnreadableEncryption encryption)
{
    // The index is not checked, so the value must be a declared enumerator.
    return getJOVi18nStr(EncryptionWords[static_cast<int>(encryption)]);
}

} // namespace jovzip
