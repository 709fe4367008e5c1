/*
 * Works through a zip archive from a device entry by entry, as the bytes go by. Extracting,
 * visiting and testing share one loop, readForward, and differ in the function they give it for
 * each entry. A private archive object supplies the password and the callback and holds the entry
 * being read. The passes run inside atBoundary, which gets the public method's name because
 * __func__ is evaluated outside the lambda.
 */
#include <jovzip/JOVZipStreamReader.h>
#include "../archive/CJOVZipFile.h"
#include "../foundation/Boundary.h"
#include "../archive/GuardedZipFile.h"
#include "../archive/ForwardReader.h"
#include "../entry/CJOVZipFileEntry.h"
#include <jovzip/KComPtr.h>

class JOVZipStreamReaderPrivate {
public:
    JOVZipStreamReaderPrivate(QIODevice* d, const QString& password) : device(d), settings(new jovzip::GuardedZipFile), reference(settings)
    {
        settings->setPassword(password);
    }
    QIODevice* device;
    CJOVZipFile* settings; // the password, the callback, and the entry being read
    // Keeps the object behind settings alive. Members are initialised in declaration order, so
    // this must stay below settings.
    KComPtr<IJOVZipFile> reference;
};

JOVZipStreamReader::JOVZipStreamReader(QIODevice* device, const QString& password)
    : d_ptr(new JOVZipStreamReaderPrivate(device, password))
{
}

JOVZipStreamReader::~JOVZipStreamReader() = default;

void JOVZipStreamReader::setOnGetPassword(IJOVZipGetPassWordEvent* event) { d_ptr->settings->setOnGetPassword(event); }

int JOVZipStreamReader::extractFiles(const QString& directory, const QString& extensionFilter,
                                     QList<JOVException>* failures)
{
    return jovzip::atBoundary(__func__, [&]() -> int {
        QList<JOVException> dropped;
        // With null failures, both the extraction and the reader still get a list, and its content
        // is lost on return.
        QList<JOVException>* list = failures ? failures : &dropped;
        jovzip::EntryByEntryExtraction extraction(d_ptr->settings, directory, extensionFilter, list);
        jovzip::readForward(
            d_ptr->device, d_ptr->settings,
            [&](int index, CJOVZipFileEntry*, bool) {
                extraction.extract(index);
                return false;
            },
            list);
        return extraction.finish();
    });
}

int JOVZipStreamReader::forEachEntry(const std::function<bool(JOVZipFileEntry& entry)>& action,
                                     QList<JOVException>* failures)
{
    return jovzip::atBoundary(__func__, [&]() -> int {
        return jovzip::readForward(
            d_ptr->device, d_ptr->settings,
            [&](int, CJOVZipFileEntry* entry, bool) {
                // The stored bytes come from the stream as it goes by: a handle kept longer finds none.
                struct Detach {
                    // Done in a destructor so that the bytes are detached also when action throws.
                    CJOVZipFileEntry* entry;
                    ~Detach() { entry->takeForwardStoredBytes(nullptr); }
                } detach{entry};
                // Built without true, so the handle adds its own reference and a copy may outlive
                // the pass.
                JOVZipFileEntry handle(static_cast<IJOVZipFileEntry*>(entry));
                return action(handle);
            },
            failures);
    });
}

int JOVZipStreamReader::testEntries(QList<JOVException>* failures)
{
    return jovzip::atBoundary(__func__, [&]() -> int {
        return jovzip::readForward(
            d_ptr->device, d_ptr->settings,
            [](int, CJOVZipFileEntry* entry, bool checked) {
                if (entry->isDirectory())
                    return false;
                // An entry that arrives already checked is not checked again.
                if (!checked)
                    entry->checkPrepared(entry->prepareExtraction());
                return true;
            },
            failures);
    });
}
