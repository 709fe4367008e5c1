// What the writer makes reads back identically: the input chooses entries (names, content taken
// from the input, method, whether it is given by setData or streamed through the entry writer in
// pieces of which size), the cipher and the password; the archive is saved, loaded again from
// memory and from a file, and every entry must give its content back, through extraction and
// through the stream reader. Any failure or difference is a finding.
#include "fuzz_support.h"
#include "api/JOVZipInternal.h"
#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <cstdio>
#include <memory>
#include <vector>

using namespace fuzzsupport;

namespace {

// Takes bytes off the front of the input.
struct Input {
    const uint8_t* data;
    size_t size;
    quint8 byte() { return size ? (--size, *data++) : 0; }
    quint32 number(quint32 below) { return below ? (quint32(byte()) << 8 | byte()) % below : 0; }
    QByteArray bytes(size_t n)
    {
        n = n < size ? n : size;
        QByteArray out(reinterpret_cast<const char*>(data), static_cast<int>(n));
        data += n;
        size -= n;
        return out;
    }
};

struct Planned {
    QString name;
    QByteArray content;
};

[[noreturn]] void finding(const char* what, const QString& name)
{
    fprintf(stderr, "%s: %s\n", qPrintable(name), what);
    __builtin_trap();
}

QString fileForTheRun()
{
    const QString folder = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    return folder + QStringLiteral("/fuzz_roundtrip_%1.zip").arg(QCoreApplication::applicationPid());
}

void checkEntries(IJOVZipFile* zip, const std::vector<Planned>& planned)
{
    if (zip->count() != int(planned.size()))
        finding("another number of entries", QString());
    for (size_t i = 0; i < planned.size(); ++i) {
        KComPtr<IJOVZipFileEntry> entry(zip->items(int(i)), true);
        if (entry->name() != planned[i].name)
            finding("another name", planned[i].name);
        // By the entry itself: several entries may share a name.
        QByteArray got;
        try {
            QBuffer target(&got);
            target.open(QIODevice::WriteOnly);
            entry->saveToStream(&target);
        } catch (const JOVException& e) {
            fprintf(stderr, "%s\n", qPrintable(e.message));
            finding("extraction failed", planned[i].name);
        }
        if (got != planned[i].content)
            finding("extraction gave other bytes", planned[i].name);
        void* out = nullptr;
        if (entry->QueryInterface(IID_IJOVZipFileEntry2, &out) != K_S_OK || !out)
            __builtin_trap();
        KComPtr<IJOVZipFileEntry2> streams(static_cast<IJOVZipFileEntry2*>(out), true);
        try {
            std::unique_ptr<JOVZipEntryReader> reader(streams->openReadStream());
            if (reader->readAll() != planned[i].content || reader->hasFailed())
                finding("the stream reader gave other bytes", planned[i].name);
        } catch (const JOVException& e) {
            fprintf(stderr, "%s\n", qPrintable(e.message));
            finding("the stream reader failed", planned[i].name);
        }
    }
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
    Input in{data, size};
    const quint8 setup = in.byte();
    const QString password = (setup & 3) == 0 ? QString() : QString::fromLatin1(in.bytes(1 + in.number(8)).toHex());
    const JOVZipEncryption ciphers[] = {zeTraditional, zeAes128, zeAes256};
    KComPtr<IJOVZipFile> zip(createZipFile(password), true);
    void* out = nullptr;
    if (zip->QueryInterface(IID_IJOVZipFile2, &out) != K_S_OK || !out)
        __builtin_trap();
    KComPtr<IJOVZipFile2> zip2(static_cast<IJOVZipFile2*>(out), true);
    zip2->setEncryption(ciphers[(setup >> 2) % 3]);
    std::vector<Planned> planned;
    const int methods[] = {0, 8, 15};
    const int count = 1 + int(in.number(6));
    for (int i = 0; i < count; ++i) {
        const quint8 how = in.byte();
        Planned p;
        p.name = QString::fromUtf8(in.bytes(1 + in.number(12)).toHex()) + QStringLiteral(".bin");
        // Content from the input, repeated to reach past the whole-entry size now and then.
        QByteArray piece = in.bytes(in.number(2048));
        const int method = methods[how % 3];
        // Long content (past the whole-entry size) for stored and deflate entries only: the
        // block LZMA at level 9 would take seconds an input.
        const int repeats = (how & 0x30) == 0x30 && method != 15 ? 1 + int(in.number(1200)) * 2 : 1;
        for (int r = 0; r < repeats; ++r)
            p.content += piece;
        KComPtr<IJOVZipFileEntry> entry(zip->add(p.name), true);
        jovzip::setEntryMethod(entry, method);
        try {
            if (how & 0x08) {
                out = nullptr;
                if (entry->QueryInterface(IID_IJOVZipFileEntry2, &out) != K_S_OK || !out)
                    __builtin_trap();
                KComPtr<IJOVZipFileEntry2> streams(static_cast<IJOVZipFileEntry2*>(out), true);
                std::unique_ptr<JOVZipEntryWriter> writer(streams->openWriteStream());
                const qint64 step = 1 + in.number(70000);
                for (qint64 at = 0; at < p.content.size(); at += step)
                    if (writer->write(p.content.constData() + at, qMin<qint64>(step, p.content.size() - at)) < 0)
                        finding("the writer refused bytes", p.name);
                if (!writer->commit())
                    finding("the writer's commit failed", p.name);
            } else {
                entry->setData(p.content);
            }
        } catch (const JOVException& e) {
            fprintf(stderr, "%s\n", qPrintable(e.message));
            finding("giving the content failed", p.name);
        }
        planned.push_back(p);
    }
    QByteArray saved;
    {
        QBuffer target(&saved);
        target.open(QIODevice::WriteOnly);
        try {
            zip->saveToStream(&target);
        } catch (const JOVException& e) {
            fprintf(stderr, "%s\n", qPrintable(e.message));
            finding("saving failed", QString());
        }
    }
    FixedPassword unused;
    QBuffer again(&saved);
    again.open(QIODevice::ReadOnly);
    KComPtr<IJOVZipFile> loaded(createZipFile(password), true);
    try {
        loaded->loadFromStream(&again);
    } catch (const JOVException& e) {
        fprintf(stderr, "%s\n", qPrintable(e.message));
        finding("what was saved does not load", QString());
    }
    checkEntries(loaded, planned);
    // Read in place from a file too.
    static const QString file = fileForTheRun();
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(saved) != saved.size())
            __builtin_trap();
    }
    KComPtr<IJOVZipFile> inPlace(createZipFile(password), true);
    try {
        jovzip::loadInPlace(inPlace, file);
    } catch (const JOVException& e) {
        fprintf(stderr, "%s\n", qPrintable(e.message));
        finding("what was saved does not load in place", QString());
    }
    checkEntries(inPlace, planned);
    return 0;
}
