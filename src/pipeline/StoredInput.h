#pragma once
// The first stages of decoding: an entry's stored bytes read from their device, deciphered on
// the way when the entry is protected. A cipher's header before the data and its trailer after
// it (AES's authentication code) are the cipher's; the stages above see only the data.
#include "../crypto/AesZipStatus.h"
#include "../staging/StagingDevice.h"
#include <QtCore/QIODevice>
#include <QtCore/qglobal.h>

namespace jovzip {

// A cipher over the stored bytes. One per decoding; not shareable between threads.
class Decipher {
public:
    virtual ~Decipher() = default;
    virtual int headerLength() const = 0;
    virtual int trailerLength() const { return 0; }
    // Takes the header as stored, at the start and at every restart (again): false when it no
    // longer passes, that is when the stored bytes changed since the password was checked.
    virtual bool begin(const char* header, bool again) = 0;
    // In place, in the data's order; false when the cipher itself fails.
    virtual bool decrypt(char* data, qint64 length) = 0;
    // The trailer as stored, once every data byte went through decrypt.
    virtual AesZipStatus finish(const char* trailer)
    {
        Q_UNUSED(trailer);
        return AesZipStatus::Ok;
    }
    // Why decrypt or finish failed.
    virtual QString errorString() const { return QString(); }
};

// Reads the stored bytes from position 0 of their device. The device may be read by others
// between two reads (the stream reader interleaves with the caller's use of the entry): each
// read goes to where this one stands. Not shareable between threads.
class StoredInput {
public:
    // device may be null (an entry without stored bytes: nothing to read). A device its caller
    // closed is opened for the reads.
    StoredInput(QIODevice* device, Decipher* decipher);
    StoredInput(const StoredInput&) = delete;
    StoredInput& operator=(const StoredInput&) = delete;

    // To the first data byte (again), through the cipher's header. False when the header
    // cannot be read whole or no longer passes.
    bool start();
    // Reads up to length data bytes, deciphered; fewer only at the end of the data. -1 when the
    // device fails (readFailed()) or the cipher does (cipherFailed()).
    qint64 read(char* data, qint64 length);
    // Data bytes not read yet.
    qint64 remaining() const { return m_remaining; }
    // After the data, for a cipher with a trailer: the rest of the data through the cipher (its
    // code covers all of it), then the trailer checked. buffer: PipelineChunk bytes of scratch.
    AesZipStatus finish(char* buffer);

    bool readFailed() const { return m_readFailed; }
    bool cipherFailed() const { return m_cipherFailed; }
    QIODevice* device() const { return m_device; }
    Decipher* decipher() const { return m_decipher; }

private:
    qint64 readRaw(char* data, qint64 length);

    QIODevice* m_device;
    Decipher* m_decipher;
    const StagingDeviceUse m_use;
    qint64 m_stored = 0;    // the device's size
    qint64 m_pos = 0;       // where the next raw read starts
    qint64 m_remaining = 0; // data bytes left
    bool m_started = false;
    bool m_readFailed = false;
    bool m_cipherFailed = false;
};

} // namespace jovzip
