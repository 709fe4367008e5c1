#pragma once
// What a stream writer holds: references on its entry and archive, the password, cipher, method
// and level it was opened with, the content held so far (up to the whole-entry size) or, beyond
// it, an encode stack of its own writing into a new staging device.
#include "../pipeline/EncodePlan.h"
#include "../pipeline/EncodeScratch.h"
#include "../pipeline/EntryEncoder.h"
#include <jovzip/IJOVZipFile.h>
#include <jovzip/IJOVZipFileEntry.h>
#include <jovzip/JOVException.h>
#include <jovzip/KComPtr.h>
#include <QtCore/QByteArray>
#include <QtCore/QIODevice>
#include <memory>

class CJOVZipFileEntry;

class JOVZipEntryWriterPrivate {
public:
    JOVZipEntryWriterPrivate(CJOVZipFileEntry* entry, IJOVZipFile* archive);
    ~JOVZipEntryWriterPrivate();

    // Both raise; the public class turns that into its failure.
    void write(const char* data, qint64 length);
    void commit();
    // A failure: the entry is left without content, and what was held is given up.
    void fail(const JOVException& e);

    KComPtr<IJOVZipFileEntry> entryReference;
    KComPtr<IJOVZipFile> archive;
    CJOVZipFileEntry* entry;
    JOVException failure;
    qint64 total = 0;
    bool committed = false;
    bool failed = false;

private:
    void startStreaming();
    // Whether the content held so far shrinks when compressed whole (the streamed content's
    // sample: what comes after it cannot be read again).
    bool heldShrinks();
    void releaseHeld();

    QString m_password;
    JOVZipEncryption m_cipher;
    int m_method; // of the entry's stored bytes when the writer was opened
    QByteArray m_held;       // the content so far, while it may still be written whole
    qint64 m_reserved = 0;   // of the staging budget, for what is held
    bool m_streaming = false;
    std::unique_ptr<jovzip::EncodeScratch> m_scratch;
    jovzip::EncodePlan m_plan;
    std::shared_ptr<QIODevice> m_device;
    std::unique_ptr<jovzip::EntryEncoder> m_encoder;
    quint32 m_crc = 0;
};
