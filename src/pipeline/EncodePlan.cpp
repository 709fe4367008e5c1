/*
 * Turns a request into a finished plan in a fixed order: the method is mapped and checked, may
 * then fall back to stored, and only after that decides the encoding. Whether to compress whole is
 * worked out last, from the room the compressor in the scratch asks for.
 */
#include "EncodePlan.h"
#include "EncodeScratch.h"
#include "../codec/DeflateChoice.h"
#include "../foundation/zipraise.h"
#include "../format/ZipRecordLayout.h"
#include "../staging/StagingBudget.h"

namespace jovzip {

bool isWritableMethod(int method)
{
    switch (method) {
    case Method::Stored:
    case Method::Deflate:
    case Method::ZipLzma:
    case Method::Lzma:
        return true;
    default:
        return false;
    }
}

EncodePlan planEncoding(const EncodeRequest& request, qint64 size, const QString& password, JOVZipEncryption cipher,
                        bool checkFromTime, EncodeScratch& scratch)
{
    EncodePlan plan;
    int method = Method::readOnly(request.method) ? int(Method::Deflate) : request.method;
    if (!isWritableMethod(method))
        raiseError(JOVZIP_ERROR_UNKNOWN_METHOD, {QString::number(method)});
    // An unknown size (-1) does not count as empty, so a stream that turns out empty is still
    // compressed unless storeWithoutTrying is set.
    if (method != Method::Stored && (request.storeWithoutTrying || (size == 0 && request.storeIfNotSmaller)))
        method = Method::Stored;
    switch (method) {
    case Method::Stored:
        plan.encoding = Encoding::Stored;
        break;
    case Method::ZipLzma:
        plan.encoding = Encoding::ZipLzma;
        break;
    case Method::Lzma:
        plan.encoding = Encoding::LzmaBlocks;
        break;
    default:
        plan.encoding = Encoding::Deflate;
        break;
    }
    plan.method = method;
    plan.level = clampedLevel(request.level);
    plan.storeIfNotSmaller = request.storeIfNotSmaller;
    plan.size = size;
    plan.password = password;
    // The password alone decides whether there is encryption; without one the cipher asked for is
    // dropped.
    plan.cipher = password.isEmpty() ? zeTraditional : cipher;
    if (plan.encoding == Encoding::Deflate && size >= 0) {
        WholeDeflater* const compressor = scratch.wholeDeflater(plan.level);
        // A compressor that could not be set up gives no room and leaves whole false, so the entry
        // streams.
        const qint64 outputRoom = compressor->isValid() ? compressor->bound(size) : 0;
        plan.whole = compressor->isValid() && deflateWhole(size, outputRoom, StagingBudget::limit());
        plan.wholeOutputRoom = outputRoom;
    }
    plan.crcFirst = plan.encrypted() && !plan.aes() && !checkFromTime;
    return plan;
}

EncodePlan storedInstead(const EncodePlan& plan)
{
    // The password, cipher and crcFirst carry over, so the stored form is encrypted just as the
    // compressed one would have been.
    EncodePlan stored = plan;
    stored.encoding = Encoding::Stored;
    stored.method = Method::Stored;
    return stored;
}

} // namespace jovzip
