// Arbitrary bytes as an archive: load, read every entry's properties, extract every entry both
// ways, save, and load what was saved. Only JOVException may come out; anything else (another
// exception, a crash, a leak, a hang) is a finding. What the library saves it must load again.
#include "fuzz_support.h"
#include "api/JOVZipInternal.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QBuffer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace fuzzsupport;

namespace {

// The property reads stand outside the try blocks, so a JOVException from one leaves this
// function: a finding, except for the salvaged archive, whose caller catches it.
void exerciseEntries(IJOVZipFile* zip)
{
    (void)zip->customFileHeader();
    (void)zip->fileComment();
    for (int i = 0; i < zip->count(); ++i) {
        KComPtr<IJOVZipFileEntry> entry(zip->items(i), true); // items() gave us a reference
        (void)entry->attriButes();
        (void)entry->compressedSize();
        (void)entry->crc32();
        (void)entry->encodeFlag();
        (void)entry->dateTime();
        (void)entry->isEncrypted();
        (void)entry->uncompressedSize();
        (void)zip->indexOf(entry->name());
        // owner() gives a reference that has to be released here, or the archive would leak.
        IJOVZipFile* owner = entry->owner();
        if (owner)
            owner->Release();
        // Each way of extracting has its own try, so an entry that fails one is still put through
        // the other, and later entries still get their turn.
        try {
            DiscardDevice sink;
            entry->saveToStream(&sink);
        } catch (const JOVException&) {
        }
        try {
            QIODevice* device = entry->data();
            if (device) {
                (void)device->size();
                // A device that belongs to the entry must be left to it; any other is the caller's
                // to delete.
                if (!jovzip::isEntryDataDevice(entry, device))
                    delete device;
            }
        } catch (const JOVException&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QBuffer in(&input);
    in.open(QIODevice::ReadOnly);
    // Declared before the archives so that it outlives them; its Release frees nothing, which lets
    // it live on the stack.
    FixedPassword callback;

    KComPtr<IJOVZipFile> zip(createZipFile(QString()), true);
    zip->setOnGetPassword(&callback);
    bool loaded = true;
    try {
        zip->loadFromStream(&in);
    } catch (const JOVException&) {
        loaded = false;
    }

    // The one-call extraction's load reads the stored bytes in place from a file: it must see
    // the same archive as the load that copies them.
    {
        // Made once per process and rewritten on every run; the process id keeps parallel fuzzing
        // processes off each other's file.
        static const QString path = [] {
            const QString p = QDir::tempPath() + QStringLiteral("/fuzz_load_in_place_%1.zip").arg(QCoreApplication::applicationPid());
            // Static because the exit handler captures nothing. The handler is registered after
            // this string is built, so it runs before the string is destroyed.
            static const std::string native = QFile::encodeName(p).toStdString();
            std::atexit([] { ::unlink(native.c_str()); });
            return p;
        }();
        QFile file(path);
        // A failed write must stop the run: the comparison below would otherwise be between
        // different bytes.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(input) != input.size())
            __builtin_trap();
        // Closing flushes the file before loadInPlace opens it by path.
        file.close();
        KComPtr<IJOVZipFile> inPlace(createZipFile(QString()), true);
        inPlace->setOnGetPassword(&callback);
        bool inPlaceLoaded = true;
        try {
            jovzip::loadInPlace(inPlace, path);
        } catch (const JOVException&) {
            inPlaceLoaded = false;
        }
        // Both failing counts as agreement. One loading alone is a finding, as is a different
        // count when both load.
        if (inPlaceLoaded != loaded || (loaded && inPlace->count() != zip->count())) {
            fprintf(stderr, "read in place: %s, %d entries; copied: %s, %d entries\n", inPlaceLoaded ? "loads" : "fails",
                    inPlaceLoaded ? inPlace->count() : 0, loaded ? "loads" : "fails", loaded ? zip->count() : 0);
            __builtin_trap();
        }
        if (inPlaceLoaded)
            exerciseEntries(inPlace);
    }
    // Recovery walks forward whatever the index says: whatever it finds, it reports as many.
    {
        // A fresh buffer starts at position 0, while the first load has already moved the other
        // one.
        QBuffer walked(&input);
        walked.open(QIODevice::ReadOnly);
        KComPtr<IJOVZipFile> salvaged(createZipFile(QString()), true);
        salvaged->setOnGetPassword(&callback);
        void* out = nullptr;
        if (salvaged->QueryInterface(IID_IJOVZipFile2, &out) != K_S_OK || !out)
            __builtin_trap();
        // Takes over the reference from QueryInterface, so salvaged and recovery each release
        // their own.
        KComPtr<IJOVZipFile2> recovery(static_cast<IJOVZipFile2*>(out), true);
        try {
            // A JOVException is an accepted outcome, but the trap is not an exception, so the
            // catch below cannot hide a wrong count.
            if (recovery->salvageFromStream(&walked) != salvaged->count())
                __builtin_trap();
            exerciseEntries(salvaged);
        } catch (const JOVException&) {
        }
    }
    // Only now, because the in-place comparison and the recovery have to run on archives that do
    // not load as well.
    if (!loaded)
        return 0;
    exerciseEntries(zip);

    QByteArray saved;
    {
        QBuffer out(&saved);
        out.open(QIODevice::WriteOnly);
        try {
            zip->saveToStream(&out);
        } catch (const JOVException&) {
            // Refusing to save is allowed; the promise to load again covers only a save that
            // succeeded.
            return 0;
        }
    }
    QBuffer again(&saved);
    again.open(QIODevice::ReadOnly);
    KComPtr<IJOVZipFile> reloaded(createZipFile(QString()), true);
    reloaded->setOnGetPassword(&callback);
    // Here alone a JOVException is a finding, since the bytes came from the library itself.
    try {
        reloaded->loadFromStream(&again);
    } catch (const JOVException& e) {
        fprintf(stderr, "an archive saved by the library does not load: %s\n", qPrintable(e.message));
        __builtin_trap();
    }
    if (reloaded->count() != zip->count()) {
        fprintf(stderr, "saved %d entries, loaded %d back\n", zip->count(), reloaded->count());
        __builtin_trap();
    }
    // Equal counts do not show that the entries can be read, so the reloaded ones are extracted
    // too.
    exerciseEntries(reloaded);
    return 0;
}
