#include "EntryText.h"
#include "../crypto/crc32table.h"
#include "../format/ExtraField.h"
#include "../format/ZipEndian.h"
#include "../format/ZipNames.h"

namespace jovzip {

namespace {
constexpr int UnicodeFieldVersion = 1;
constexpr int UnicodeFieldHead = 5; // version, CRC-32 of the header's bytes
} // namespace

QString headerText(const QByteArray& bytes, bool utf8Flag, const QByteArray& extra, quint16 unicodeFieldId)
{
    if (!utf8Flag && !extra.isEmpty()) {
        ExtraFieldWalker walker(extra);
        ExtraBlock block;
        while (walker.next(&block)) {
            if (block.id != unicodeFieldId || !block.complete() || block.size < UnicodeFieldHead ||
                block.data[0] != UnicodeFieldVersion)
                continue;
            const quint32 crc = crc32Block(0, bytes.constData(), static_cast<std::size_t>(bytes.size()));
            if (get32(block.data + 1) != crc)
                continue;
            const QByteArray text(reinterpret_cast<const char*>(block.data) + UnicodeFieldHead,
                                  block.size - UnicodeFieldHead);
            if (isValidUtf8(text))
                return decodeEntryText(text, true);
        }
    }
    // No text is the shared empty string: an empty one of its own costs an allocation per entry.
    return bytes.isEmpty() ? QString() : decodeEntryText(bytes, utf8Flag);
}

} // namespace jovzip
