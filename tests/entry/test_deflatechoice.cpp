// Which library deflates new content: libdeflate for an entry up to the whole-entry limit whose
// content and output fit the configured staging budget, zlib for the rest and for empty
// content. The stored bytes are exactly the chosen library's raw deflate data (behind the
// cipher's header for protected entries) and read back to the content.
#include "codec/DeflateChoice.h"
#include "codec/LibdeflateCodec.h"
#include "codec/ZlibStream.h"
#include "codecsupport.h"
#include "testsupport.h"
#include <jovcommon/KBlockMemoryStream.h>
#include <jovzip/jovzip.h>

using namespace jovzip;

namespace {

constexpr qint64 Limit = LibdeflateWholeEntryLimit;
constexpr qint64 DefaultBudget = -2; // the row keeps the library's default budget
constexpr int Plain = -1;            // no password

enum class Codec { Libdeflate, Zlib, Stored };

struct ChoiceRow {
    const char* name;
    qint64 size;
    const char* kind;
    qint64 budget;  // the staging budget while the entry is made (-1: unlimited)
    int encryption; // a JOVZipEncryption, or Plain
    Codec expected;
    bool storing = true; // content that does not shrink is stored (the default)
};

void PrintTo(const ChoiceRow& row, std::ostream* os) { *os << row.name; }

const ChoiceRow kRows[] = {
    // Content that does not shrink is stored: any deflate form of nothing or of one byte is longer.
    {"empty", 0, "text", -1, Plain, Codec::Stored},
    {"one_byte", 1, "text", -1, Plain, Codec::Stored},
    {"empty_storing_off", 0, "text", -1, Plain, Codec::Zlib, false},
    {"one_byte_storing_off", 1, "text", -1, Plain, Codec::Libdeflate, false},
    {"text", 100000, "text", DefaultBudget, Plain, Codec::Libdeflate},
    {"just_below_limit", Limit - 1, "mixed", -1, Plain, Codec::Libdeflate},
    {"at_limit", Limit, "mixed", -1, Plain, Codec::Libdeflate},
    {"just_above_limit", Limit + 1, "mixed", -1, Plain, Codec::Zlib},
    // 4 MiB cannot hold 2 MiB of content and libdeflate's bound for it.
    {"at_limit_default_budget", Limit, "mixed", DefaultBudget, Plain, Codec::Zlib},
    {"budget_too_small", 100000, "text", 150000, Plain, Codec::Zlib},
    {"no_budget", 100000, "text", 0, Plain, Codec::Zlib},
    {"incompressible", 300000, "random", -1, Plain, Codec::Stored},
    {"incompressible_storing_off", 300000, "random", -1, Plain, Codec::Libdeflate, false},
    {"incompressible_streamed", Limit + 1, "random", -1, Plain, Codec::Stored},
    {"incompressible_streamed_aes", Limit + 1, "random", -1, zeAes256, Codec::Stored},
    {"incompressible_streamed_traditional", Limit + 1, "random", -1, zeTraditional, Codec::Stored},
    {"traditional", 100000, "text", -1, zeTraditional, Codec::Libdeflate},
    {"traditional_above_limit", Limit + 1, "mixed", -1, zeTraditional, Codec::Zlib},
    {"aes256", 100000, "text", -1, zeAes256, Codec::Libdeflate},
    {"aes128_above_limit", Limit + 1, "mixed", -1, zeAes128, Codec::Zlib},
};

QByteArray expectedStream(const QByteArray& content, Codec codec)
{
    if (codec == Codec::Stored)
        return content;
    QByteArray out;
    if (codec == Codec::Libdeflate) {
        LibdeflateCompressor compressor(wholeDeflateFor(Z_DEFAULT_COMPRESSION).level);
        out.resize(static_cast<int>(compressor.bound(content.size())));
        out.resize(static_cast<int>(compressor.compress(content.constData(), content.size(), out.data(), out.size())));
        return out;
    }
    ZlibDeflater deflater(Z_DEFAULT_COMPRESSION, -15);
    deflater.feed(content.constData(), content.size(), true, [&out](const char* d, qint64 n) {
        out.append(d, static_cast<int>(n));
        return true;
    });
    return out;
}

// What the cipher adds to the deflate data: the traditional header, or AES's salt, verifier
// and code.
qint64 cipherBytes(int encryption)
{
    switch (encryption) {
    case Plain:
        return 0;
    case zeTraditional:
        return 12;
    case zeAes128:
        return 8 + 2 + 10;
    case zeAes192:
        return 12 + 2 + 10;
    default:
        return 16 + 2 + 10;
    }
}

class DeflateChoiceTable : public testing::TestWithParam<ChoiceRow> {
protected:
    void SetUp() override { saved = stagingMemoryBudget(); }
    void TearDown() override { setStagingMemoryBudget(saved); }
    qint64 saved = 0;
};

TEST_P(DeflateChoiceTable, StoredBytesAreTheChosenLibrarysAndReadBack)
{
    const ChoiceRow row = GetParam();
    const QByteArray content = testsupport::makeBytes(row.size, row.kind, 31);
    const QString password = row.encryption == Plain ? QString() : QStringLiteral("pw");
    if (row.budget != DefaultBudget)
        setStagingMemoryBudget(row.budget);
    KBlockMemoryStream out;
    {
        JOVZipFile zip = createZipFileSPtr(password);
        if (row.encryption != Plain)
            zip.setEncryption(static_cast<JOVZipEncryption>(row.encryption));
        zip.setStoresIncompressible(row.storing);
        QByteArray bytes = content;
        zip.add(QStringLiteral("entry")).setData(bytes);
        zip.saveToStream(&out);
    }
    setStagingMemoryBudget(saved);

    const QByteArray expected = expectedStream(content, row.expected);
    const codecsupport::StoredEntry stored = codecsupport::firstStoredEntry(out.toByteArray());
    ASSERT_TRUE(stored.found);
    if (row.encryption == Plain)
        EXPECT_TRUE(stored.stored == expected) << "stored " << stored.stored.size() << " bytes, the chosen library's "
                                               << expected.size();
    else
        EXPECT_EQ(stored.stored.size(), expected.size() + cipherBytes(row.encryption));
    if (row.encryption == Plain || row.encryption == zeTraditional) // AES records 99
        EXPECT_EQ(stored.method, row.expected == Codec::Stored ? 0 : 8);
    if (row.size == 0 && row.expected == Codec::Zlib)
        EXPECT_EQ(stored.stored, QByteArray("\x03\x00", 2)); // zlib's empty final block
    if (QByteArray(row.kind) == "random") // incompressible: the deflate data keeps stored blocks
        EXPECT_LE(stored.stored.size(), row.size + 5 * (row.size / 16384 + 1) + cipherBytes(row.encryption));

    out.seek(0);
    JOVZipFile again = loadZipFileSPtr(&out, password);
    QByteArray back;
    again.extractToString(QStringLiteral("entry"), &back);
    EXPECT_TRUE(back == content);
}

INSTANTIATE_TEST_SUITE_P(Rows, DeflateChoiceTable, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<ChoiceRow>& info) { return std::string(info.param.name); });

// The choice is a function of the size and the configured limit alone.
TEST(DeflateChoice, WholeEntryBoundaries)
{
    const qint64 room = LibdeflateCompressor(6).bound(Limit);
    EXPECT_FALSE(deflateWhole(0, 5, -1));
    EXPECT_TRUE(deflateWhole(Limit, room, -1));
    EXPECT_FALSE(deflateWhole(Limit + 1, room, -1));
    EXPECT_TRUE(deflateWhole(Limit, room, Limit + room));
    EXPECT_FALSE(deflateWhole(Limit, room, Limit + room - 1));
    EXPECT_TRUE(inflateWhole(Limit, Limit, 2 * Limit));
    EXPECT_FALSE(inflateWhole(Limit, Limit, 2 * Limit - 1));
    EXPECT_FALSE(inflateWhole(Limit + 1, 10, -1));
    EXPECT_FALSE(inflateWhole(10, Limit + 1, -1));
}

} // namespace
