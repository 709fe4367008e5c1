#pragma once
// How new content becomes stored bytes: chosen before anything of the entry changes, from what
// the entry asks for (method, level, whether content that does not shrink is stored), the
// content's size and the archive's password and cipher.
#include <jovzip/JOVZipEncryption.h>
#include <QtCore/QString>

namespace jovzip {

struct EncodeScratch;

enum class Encoding { Stored, Deflate, ZipLzma, LzmaBlocks };

// What new content is to become.
struct EncodeRequest {
    int method = 8;                 // 0 stored, 8 deflate, 14 LZMA, 15 LZMA blocks (12: deflate)
    int level = 6;                  // 1..9 for deflate and LZMA; method 15 has one level
    bool storeIfNotSmaller = true;  // content whose compressed form is not smaller is stored
    bool storeWithoutTrying = false; // stored without compressing (a name suffix said so)
};

struct EncodePlan {
    Encoding encoding = Encoding::Deflate;
    int method = 8;                      // the zip method the stored bytes have (before AES)
    int level = 6;                       // 1..9
    bool storeIfNotSmaller = true;
    qint64 size = -1;                    // the content's, when known ahead
    bool whole = false;                  // compressed whole (WholeDeflater): the content read at once
    qint64 wholeOutputRoom = 0;          // what the whole compressor may need for it
    QString password;                    // empty: no encryption
    JOVZipEncryption cipher = zeTraditional;
    // The traditional cipher's header carries the CRC-32 (unless a data descriptor makes the
    // time its check value): the content is read once before the stored bytes are written.
    bool crcFirst = false;

    bool encrypted() const { return !password.isEmpty(); }
    bool aes() const { return encrypted() && cipher != zeTraditional; }
    bool compresses() const { return encoding != Encoding::Stored; }
};

// Whether a method can be asked for new content: 0, 8, 14 and 15 (12, read but not written,
// takes new content as deflate).
bool isWritableMethod(int method);

// The plan for content of size bytes (-1: not known ahead, as for a stream writer). A method the
// library cannot write raises message 6, before anything changes. checkFromTime: a data
// descriptor follows the stored bytes (flag bit 3). Empty content is stored where storing is
// allowed (any compressed form is longer). The choice of whole or streamed depends on the size
// and the configured budget alone, so that archives are the same at any thread count.
EncodePlan planEncoding(const EncodeRequest& request, qint64 size, const QString& password,
                        JOVZipEncryption cipher, bool checkFromTime, EncodeScratch& scratch);

// The same plan writing the content as it is: for content whose compressed form did not shrink.
EncodePlan storedInstead(const EncodePlan& plan);

} // namespace jovzip
