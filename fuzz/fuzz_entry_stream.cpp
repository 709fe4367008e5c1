// Arbitrary bytes as an archive, every entry read through the stream reader in read sizes the
// input chooses, against data(): the same content when data() gives it; when data() fails, the
// reader fails too (at open or by a read), with the same kind. A difference is a finding.
#include "fuzz_support.h"
#include "api/JOVZipInternal.h"
#include <QtCore/QBuffer>
#include <cstdio>
#include <memory>

using namespace fuzzsupport;

namespace {

// Read sizes from a small generator seeded by the input: 1 byte to a little over 64 KiB.
struct ReadSizes {
    quint32 state;
    qint64 next()
    {
        state = state * 1103515245u + 12345u;
        switch ((state >> 16) % 4) {
        case 0:
            return 1 + (state >> 20) % 16;
        case 1:
            return 1 + (state >> 12) % 4096;
        case 2:
            return 65536 + (state >> 20) % 3;
        default:
            return 1 + (state >> 8) % 200000;
        }
    }
};

[[noreturn]] void finding(const char* what, int entry)
{
    fprintf(stderr, "entry %d: %s\n", entry, what);
    __builtin_trap();
}

// A deflate entry whose stream zlib refused (its messages) while streaming.
bool refusedByZlib(IJOVZipFileEntry2* entry, const JOVException& failure)
{
    return entry->realCompressionMethod() == 8 && failure.kind == JOVZIP_ERROR_DATA_DAMAGED &&
           (failure.message.contains(QLatin1String(": invalid ")) || failure.message.contains(QLatin1String(": too many ")));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    silenceQt();
    setEntryThreadCount(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QBuffer in(&input);
    in.open(QIODevice::ReadOnly);
    FixedPassword callback;
    KComPtr<IJOVZipFile> zip(createZipFile(QString()), true);
    zip->setOnGetPassword(&callback);
    try {
        zip->loadFromStream(&in);
    } catch (const JOVException&) {
        return 0;
    }
    ReadSizes sizes{static_cast<quint32>(qHash(input))};
    for (int i = 0; i < zip->count() && i < 16; ++i) {
        KComPtr<IJOVZipFileEntry> entry(zip->items(i), true);
        void* out = nullptr;
        if (entry->QueryInterface(IID_IJOVZipFileEntry2, &out) != K_S_OK || !out)
            __builtin_trap();
        KComPtr<IJOVZipFileEntry2> streams(static_cast<IJOVZipFileEntry2*>(out), true);
        if (entry->uncompressedSize() > (64u << 20))
            continue; // data() holds the content whole
        QByteArray expected;
        int expectedKind = -1;
        try {
            std::unique_ptr<QIODevice> device(entry->data());
            expected = device->readAll();
            if (device.get() == nullptr || expected.size() != device->size())
                finding("data() gave a short device", i);
            // The entry's own device (a stored entry) must not be deleted.
            if (jovzip::isEntryDataDevice(entry, device.get()))
                device.release();
        } catch (const JOVException& e) {
            expectedKind = e.kind;
        }
        std::unique_ptr<JOVZipEntryReader> reader;
        try {
            reader.reset(streams->openReadStream());
        } catch (const JOVException& e) {
            if (expectedKind < 0)
                finding("openReadStream raised where data() gave the content", i);
            if (e.kind != expectedKind)
                finding("openReadStream raised another kind than data()", i);
            continue;
        }
        QByteArray got;
        QByteArray buffer;
        bool failed = false;
        for (;;) {
            const qint64 want = sizes.next();
            buffer.resize(static_cast<int>(want));
            const qint64 n = reader->read(buffer.data(), want);
            if (n < 0) {
                failed = true;
                break;
            }
            if (n == 0 && reader->atEnd())
                break;
            got.append(buffer.constData(), static_cast<int>(n));
            if (got.size() > expected.size() && expectedKind < 0)
                finding("the reader gave more than data()", i);
        }
        if (expectedKind < 0 && failed) {
            // libdeflate, which decodes entries whole, takes a few malformed streams that zlib and
            // ISA-L refuse (the streaming path, and the zlib-based peers); its content still passes
            // the CRC-32. Such a refusal by zlib is not a finding.
            const JOVException& f = reader->failure();
            if (refusedByZlib(streams, f))
                continue;
            fprintf(stderr, "the reader: kind %d, %s\n", f.kind, f.message.toUtf8().constData());
        }
        if (expectedKind < 0 && (failed || got != expected))
            finding(failed ? "the reader failed where data() did not" : "the reader gave other bytes", i);
        if (expectedKind >= 0 && !failed)
            finding("the reader succeeded where data() failed", i);
        // The same stream decoded whole to content that fails its CRC-32: damage either way.
        if (expectedKind == JOVZIP_ERROR_CRC32_CHECK && refusedByZlib(streams, reader->failure()))
            continue;
        if (expectedKind >= 0 && reader->failure().kind != expectedKind) {
            fprintf(stderr, "data(): kind %d; the reader: kind %d, %s\n", expectedKind, reader->failure().kind,
                    reader->failure().message.toUtf8().constData());
            finding("the reader failed with another kind than data()", i);
        }
    }
    return 0;
}
