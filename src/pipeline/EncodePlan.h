#pragma once
// How new content becomes stored bytes: chosen before anything of the entry changes, from the
// entry's method, the content's size and the archive's password and cipher.
#include <jovzip/JOVZipEncryption.h>
#include <QtCore/QString>
#include <zlib.h>

namespace jovzip {

struct EncodeScratch;

enum class Encoding { Stored, Deflate, LzmaBlocks };

struct EncodePlan {
    Encoding encoding = Encoding::Deflate;
    int method = 8;                      // the zip method the stored bytes have (before AES)
    int zlibLevel = Z_DEFAULT_COMPRESSION;
    bool whole = false;                  // deflated whole by libdeflate: the content read at once
    qint64 wholeOutputRoom = 0;          // what libdeflate may need for it
    QString password;                    // empty: no encryption
    JOVZipEncryption cipher = zeTraditional;
    // The traditional cipher's header carries the CRC-32 (unless a data descriptor makes the
    // time its check value): the content is read once before the stored bytes are written.
    bool crcFirst = false;

    bool encrypted() const { return !password.isEmpty(); }
    bool aes() const { return encrypted() && cipher != zeTraditional; }
};

// The plan for content of size bytes (-1: not known ahead, as for a stream writer) given to an
// entry of method entryMethod (an AES entry's real one). Methods this library reads but does
// not write take new content as deflate; any other it cannot write raises message 6, before
// anything changes. checkFromTime: a data descriptor follows the stored bytes (flag bit 3).
// The choice of whole or streamed depends on the size and the configured budget alone, so
// that archives are the same at any thread count.
EncodePlan planEncoding(int entryMethod, qint64 size, const QString& password, JOVZipEncryption cipher,
                        bool checkFromTime, EncodeScratch& scratch);

} // namespace jovzip
