#pragma once
// An entry's decode stack, built in one place: stored bytes -> decipher (none, traditional,
// AES) -> decoder by method -> the check, which bounds the content by the recorded size, counts
// it and takes its CRC-32. Content comes out a piece at a time, on demand: batch extraction
// writes each piece on, the stream reader hands it to its caller as asked. Hostile data never
// yields more than the records claim; at the end the size, the CRC-32 (where recorded) and the
// AES code must all check out.
#include "ContentDecoder.h"
#include "DecodeScratch.h"
#include "EntryFacts.h"
#include "StoredInput.h"
#include <memory>

namespace jovzip {

class EntryDecoder {
public:
    enum class Status {
        Piece, // *piece holds checked content (valid until the next call)
        End,   // the content is whole and checks out
        Failed // it does not: verdict() and cipherStatus() say why
    };
    // How the content came out.
    enum class Outcome {
        Sound,       // whole, of the recorded size and CRC-32
        Damaged,     // the stored data cannot be decoded (decoderFailure().reason says why)
        NoMemory,    // a decoder could not have its memory (decoderFailure().memoryWanted)
        ReadFailed,  // the stored bytes could not be read
        Shorter,     // complete, but fewer bytes than recorded
        Longer,      // more bytes than recorded (stopped at the recorded size)
        CrcMismatch, // of the recorded size, but another CRC-32
        Stopped      // stop() before the end
    };

    // storedBytes: the entry's data device, or null for an entry without stored bytes.
    // decipher: null for an unprotected entry; one whose password has checked out otherwise.
    EntryDecoder(const DecodeFacts& facts, QIODevice* storedBytes, std::unique_ptr<Decipher> decipher,
                 DecodeScratch& scratch, const DecoderOptions& options);
    ~EntryDecoder();
    EntryDecoder(const EntryDecoder&) = delete;
    EntryDecoder& operator=(const EntryDecoder&) = delete;

    Status next(DecodedPiece* piece);
    // Ends the decoding before its end (the content's target refused bytes): the cipher still
    // finishes, so that an AES failure is told apart.
    void stop();

    // Once next() returned End or Failed, or after stop():
    Outcome outcome() const;
    const DecoderFailure& decoderFailure() const { return m_failure; }
    // Ok, or how the cipher's end failed: AuthenticationFailed (the code does not match, or
    // the stored bytes could not be read: readFailed()), CryptoFailure (libcrypto).
    AesZipStatus cipherStatus() const { return m_cipherStatus; }
    bool cipherFailed() const { return m_in.cipherFailed() || m_cipherStatus == AesZipStatus::CryptoFailure; }
    bool readFailed() const { return m_in.readFailed(); }
    QString cipherError() const { return m_decipher ? m_decipher->errorString() : QString(); }

    // Whether the decoder came to the end of the data (the content may still not check out).
    bool decodedToEnd() const { return m_result == Result::Ok; }
    qint64 total() const { return m_total; }
    qint64 recordedSize() const { return m_facts.uncompressedSize; }
    quint32 crc() const { return m_crc; }

private:
    enum class Result { Running, Ok, DataError, NoMemory, ReadFailed, Stopped };
    Status conclude(Result result);

    DecodeFacts m_facts;
    DecodeScratch& m_scratch;
    std::unique_ptr<Decipher> m_decipher;
    StoredInput m_in;
    std::unique_ptr<ContentDecoder> m_decoder;
    Result m_result = Result::Running;
    AesZipStatus m_cipherStatus = AesZipStatus::Ok;
    bool m_started = false;
    bool m_overflow = false;
    DecoderFailure m_failure;
    qint64 m_total = 0;
    quint32 m_crc = 0;
};

// Runs a decoding to its end, the content going nowhere: the outcome alone.
EntryDecoder::Outcome decodeForOutcome(EntryDecoder& decoder);

// Raises for a decoding that did not come out sound: the cipher's failure first (AES), then the
// outcome's, each with the kind extraction reports (name: for the messages; stored: the device
// read, for its reason).
[[noreturn]] void raiseDecodeFailure(const EntryDecoder& decoder, const QString& name, QIODevice* stored);

} // namespace jovzip
