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
#include <string>
#include <fcntl.h>
#include <unistd.h>

using namespace fuzzsupport;

namespace {

// The file the in-place load reads: one for the whole run, written over for each input. It is
// kept in memory (/dev/shm) where the system has that: on a disk, cutting it short and writing
// it again for every input cost the file system a flush each time.
struct InPlaceFile {
    QString path;
    std::string native;
    int fd = -1;

    InPlaceFile()
    {
        const QString folder = QDir(QStringLiteral("/dev/shm")).exists() && ::access("/dev/shm", W_OK) == 0
                                   ? QStringLiteral("/dev/shm")
                                   : QDir::tempPath();
        path = folder + QStringLiteral("/fuzz_load_in_place_%1.zip").arg(QCoreApplication::applicationPid());
        native = QFile::encodeName(path).toStdString();
        fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            __builtin_trap();
    }
    ~InPlaceFile()
    {
        ::close(fd);
        ::unlink(native.c_str());
    }
    void write(const uint8_t* data, size_t size)
    {
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0)
                __builtin_trap();
            done += static_cast<size_t>(n);
        }
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
            __builtin_trap();
    }
};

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
        IJOVZipFile* owner = entry->owner();
        if (owner)
            owner->Release();
        try {
            static DiscardDevice sink; // one for the run: a device made per entry showed in profiles
            entry->saveToStream(&sink);
        } catch (const JOVException&) {
        }
        try {
            QIODevice* device = entry->data();
            if (device) {
                (void)device->size();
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
        static InPlaceFile file;
        file.write(data, size);
        KComPtr<IJOVZipFile> inPlace(createZipFile(QString()), true);
        inPlace->setOnGetPassword(&callback);
        bool inPlaceLoaded = true;
        try {
            jovzip::loadInPlace(inPlace, file.path);
        } catch (const JOVException&) {
            inPlaceLoaded = false;
        }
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
        QBuffer walked(&input);
        walked.open(QIODevice::ReadOnly);
        KComPtr<IJOVZipFile> salvaged(createZipFile(QString()), true);
        salvaged->setOnGetPassword(&callback);
        void* out = nullptr;
        if (salvaged->QueryInterface(IID_IJOVZipFile2, &out) != K_S_OK || !out)
            __builtin_trap();
        KComPtr<IJOVZipFile2> recovery(static_cast<IJOVZipFile2*>(out), true);
        try {
            if (recovery->salvageFromStream(&walked) != salvaged->count())
                __builtin_trap();
            exerciseEntries(salvaged);
        } catch (const JOVException&) {
        }
    }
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
            return 0;
        }
    }
    QBuffer again(&saved);
    again.open(QIODevice::ReadOnly);
    KComPtr<IJOVZipFile> reloaded(createZipFile(QString()), true);
    reloaded->setOnGetPassword(&callback);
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
    exerciseEntries(reloaded);
    return 0;
}
