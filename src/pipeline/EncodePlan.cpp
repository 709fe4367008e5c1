#include "EncodePlan.h"
#include "EncodeScratch.h"
#include "../codec/DeflateChoice.h"
#include "../foundation/zipraise.h"
#include "../format/ZipRecordLayout.h"
#include "../staging/StagingBudget.h"

namespace jovzip {

namespace {
// Every deflate entry is made at zlib's default level, by zlib or by libdeflate's equivalent.
constexpr int EntryZlibLevel = Z_DEFAULT_COMPRESSION;

} // namespace

EncodePlan planEncoding(int entryMethod, qint64 size, const QString& password, JOVZipEncryption cipher,
                        bool checkFromTime, EncodeScratch& scratch)
{
    EncodePlan plan;
    if (Method::readOnly(entryMethod))
        entryMethod = Method::Deflate;
    switch (entryMethod) {
    case Method::Stored:
        plan.encoding = Encoding::Stored;
        break;
    case Method::Deflate:
        plan.encoding = Encoding::Deflate;
        break;
    case Method::Lzma:
        plan.encoding = Encoding::LzmaBlocks;
        break;
    default:
        raiseError(JOVZIP_ERROR_UNKNOWN_METHOD, {QString::number(entryMethod)});
    }
    plan.method = entryMethod;
    plan.zlibLevel = EntryZlibLevel;
    plan.password = password;
    plan.cipher = password.isEmpty() ? zeTraditional : cipher;
    if (plan.encoding == Encoding::Deflate && size >= 0) {
        LibdeflateCompressor* const compressor = scratch.libdeflate(plan.zlibLevel);
        const qint64 outputRoom = compressor->isValid() ? compressor->bound(size) : 0;
        plan.whole = compressor->isValid() && deflateWhole(size, outputRoom, StagingBudget::limit());
        plan.wholeOutputRoom = outputRoom;
    }
    plan.crcFirst = plan.encrypted() && !plan.aes() && !checkFromTime;
    return plan;
}

} // namespace jovzip
