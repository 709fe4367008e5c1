#pragma once
// What a stream reader holds: references on its entry and archive, the stored bytes it reads,
// and a decode stack of its own (never a thread's scratch: it lives across its caller's calls).
#include "../pipeline/DecodeScratch.h"
#include "../pipeline/EntryDecoder.h"
#include "../staging/ArchiveSource.h"
#include <jovzip/IJOVZipFile.h>
#include <jovzip/IJOVZipFileEntry.h>
#include <jovzip/JOVException.h>
#include <jovzip/KComPtr.h>
#include <QtCore/QString>
#include <memory>

class JOVZipEntryReaderPrivate {
public:
    JOVZipEntryReaderPrivate(IJOVZipFileEntry* entry, IJOVZipFile* archive, std::shared_ptr<QIODevice> stored,
                             const jovzip::DecodeFacts& facts, std::unique_ptr<jovzip::Decipher> decipher,
                             const QString& name, std::shared_ptr<jovzip::ArchiveSource> source);

    // Up to maxSize bytes of content; -1 once reading failed (failure).
    qint64 read(char* data, qint64 maxSize);
    bool finished() const { return m_ended || m_failed; }
    qint64 pending() const { return m_piece.length; }

    KComPtr<IJOVZipFileEntry> entry;
    KComPtr<IJOVZipFile> archive;
    std::shared_ptr<QIODevice> stored;
    std::unique_ptr<jovzip::DecodeScratch> scratch;
    jovzip::DecodeFacts facts;
    std::unique_ptr<jovzip::EntryDecoder> decoder;
    QString name;
    std::shared_ptr<jovzip::ArchiveSource> source;
    JOVException failure;
    bool m_failed = false;

private:
    // The decoder's verdict, as the exception extraction raises.
    void fail();
    // Asks the decoder for more: false at the end or on a failure.
    bool fetch();

    jovzip::DecodedPiece m_piece;
    qint64 m_handedOut = 0;
    bool m_ended = false;
};
