// Names and comments as a header gives them: bytes and flag in, text out, and the bytes the
// library writes for text of its own without bit 11, which read back as the same text.
#include "entry/EntryText.h"
#include "format/ExtraField.h"
#include "format/ZipNames.h"
#include "testsupport.h"
#include <zlib.h>

using namespace jovzip;

namespace {

// Builds one extra field record: id, size, version, CRC-32 of the header's bytes, then the text in
// UTF-8. A version other than 1 makes a record the reader must ignore.
QByteArray unicodeField(quint16 id, const QByteArray& headerBytes, const QString& text, quint8 version = 1)
{
    // Taken over the name as the header stores it, not over the text. This ties the field to one
    // name: after a rename the value no longer matches.
    const quint32 crc = static_cast<quint32>(
        ::crc32(0, reinterpret_cast<const Bytef*>(headerBytes.constData()), static_cast<uInt>(headerBytes.size())));
    const QByteArray utf8 = text.toUtf8();
    QByteArray f;
    // The 5 counts the version byte and the four CRC bytes. "Résumé.txt" takes 12 bytes in UTF-8,
    // so its size is 17. The cast would wrap for text above 65530 bytes.
    const quint16 size = static_cast<quint16>(5 + utf8.size());
    // Low byte first, as ZIP stores its numbers: 0x7075 becomes 75 70.
    f.append(char(id & 0xFF)).append(char(id >> 8)).append(char(size & 0xFF)).append(char(size >> 8));
    f.append(char(version));
    for (int i = 0; i < 4; ++i)
        f.append(char((crc >> (8 * i)) & 0xFF));
    return f + utf8;
}

TEST(EntryText, HeaderBytesToText)
{
    // A hex escape takes in every hex digit after it. These end at "s" and "."; a letter from a to
    // f there would need a split literal.
    const QByteArray cp437("R\x82sum\x82.txt");
    const QByteArray other("Resume-renamed.txt");
    // The row with a NUL passes its length, 8 + 1 + 4 = 13, because a QByteArray made from a plain
    // literal would stop at the NUL and leave nothing to cut.
    struct Row {
        const char* name;
        QByteArray bytes;
        bool utf8Flag;
        QByteArray extra;
        QString expected;
    } rows[] = {
        {"ASCII", "plain.txt", false, {}, QStringLiteral("plain.txt")},
        {"UTF-8 with bit 11", "R\xc3\xa9sum\xc3\xa9.txt", true, {}, QStringLiteral("R\u00e9sum\u00e9.txt")},
        {"UTF-8 without bit 11 (Info-ZIP on Unix)", "R\xc3\xa9sum\xc3\xa9.txt", false, {},
         QStringLiteral("R\u00e9sum\u00e9.txt")},
        {"CP437 without bit 11", cp437, false, {}, QStringLiteral("R\u00e9sum\u00e9.txt")},
        {"Latin-1 bytes are no UTF-8: CP437", "R\xe9sum\xe9.txt", false, {}, QStringLiteral("R\u0398sum\u0398.txt")},
        {"box drawing and Greek of CP437", "\xc9\xcd\xbb\xe0\xe1", false, {}, QStringLiteral("\u2554\u2550\u2557\u03b1\u00df")},
        {"bit 11 on bytes that are no UTF-8: CP437, never U+FFFD", cp437, true, {}, QStringLiteral("R\u00e9sum\u00e9.txt")},
        {"overlong UTF-8 is no UTF-8", "\xc0\xaf.txt", false, {}, QStringLiteral("\u2514\u00bb.txt")},
        {"cut at the first NUL", QByteArray("safe.txt\0evil", 13), false, {}, QStringLiteral("safe.txt")},
        {"matching 0x7075 gives the name", cp437, false, unicodeField(ExtraId::UnicodePath, cp437, QStringLiteral("R\u00e9sum\u00e9.txt")),
         QStringLiteral("R\u00e9sum\u00e9.txt")},
        {"0x7075 of another name is ignored", other, false,
         unicodeField(ExtraId::UnicodePath, cp437, QStringLiteral("R\u00e9sum\u00e9.txt")), QStringLiteral("Resume-renamed.txt")},
        {"0x7075 of an unknown version is ignored", other, false,
         unicodeField(ExtraId::UnicodePath, other, QStringLiteral("x"), 2), QStringLiteral("Resume-renamed.txt")},
        {"a comment field is not a name field", other, false,
         unicodeField(ExtraId::UnicodeComment, other, QStringLiteral("x")), QStringLiteral("Resume-renamed.txt")},
        {"bit 11 wins over 0x7075", "a.txt", true, unicodeField(ExtraId::UnicodePath, "a.txt", QStringLiteral("b.txt")),
         QStringLiteral("a.txt")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The path field's id is asked for in every row, which is why the row carrying a comment
        // field must fall back to the header's bytes.
        EXPECT_EQ(headerText(row.bytes, row.utf8Flag, row.extra, ExtraId::UnicodePath), row.expected);
    }
}

TEST(EntryText, TextWithoutBit11IsWrittenSoItReadsBack)
{
    // For the last row, bytes holds the CP437 form that must not be written: C2 81 is also valid
    // UTF-8, for U+0081, so it would read back as a different character. A lone 82 is no valid
    // UTF-8, so "café.txt" can stay in CP437.
    struct Row {
        QString text;
        QByteArray bytes;
    } rows[] = {
        {QStringLiteral("plain.txt"), "plain.txt"},
        {QStringLiteral("caf\u00e9.txt"), "caf\x82.txt"},     // CP437
        {QStringLiteral("\u00e9.txt"), "\x82.txt"},
        {QStringLiteral("\u00e8.txt"), "\x8a.txt"},           // one accent apart, one byte apart
        {QStringLiteral("\u03bb.txt"), "\xce\xbb.txt"},       // no CP437 for it: UTF-8
        {QStringLiteral("\u252c\u00fc"), "\xc2\x81"},          // CP437 bytes that form UTF-8 would read
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        const QByteArray written = encodeEntryText(row.text, false);
        // The last row is told apart by its text and compared with its UTF-8 form, E2 94 AC C3 BC,
        // instead of its bytes column.
        if (row.text != QStringLiteral("\u252c\u00fc"))
            EXPECT_EQ(written, row.bytes);
        else
            EXPECT_EQ(written, row.text.toUtf8()) << "as another text: written in UTF-8 instead";
        // Decoded with the same cleared flag, so the reader has to find the encoding from the
        // bytes alone.
        EXPECT_EQ(decodeEntryText(written, false), row.text);
    }
}

} // namespace
