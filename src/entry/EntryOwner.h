#pragma once
// What an entry asks of the archive it belongs to. The archive implements this; the entry
// knows its owner only through it, so nothing in src/entry/ depends on src/archive/.
#include <jovzip/JOVZipEncryption.h>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <atomic>
#include <memory>
#include <mutex>

class CJOVZipFileEntry;
class IJOVZipFile;
class QIODevice;

namespace jovzip {

class ArchiveSource;
class OwnerLink;
class SpillArena;

// How an owner has new content written, where an entry does not ask otherwise.
struct WriteDefaults {
    int method = 8;                // 0, 8, 14 or 15
    int level = 6;                 // 1..9
    bool storeIfNotSmaller = true; // content whose compressed form is not smaller is stored
    QStringList storedSuffixes;    // names ending so are stored without trying (case ignored)
};

class EntryOwner {
public:
    // The password to extract entry with at this attempt (1, then one more after each answer
    // its encryption header refused): the archive password, which the password callback may
    // replace. False when there is none to try: the callback gave up, or, after the first
    // attempt, no callback that is told of a wrong answer is set. Raises for one longer than
    // 80 characters.
    virtual bool passwordFor(CJOVZipFileEntry* entry, int attempt, QString* password) = 0;
    // The password new content is encrypted with, and the cipher.
    virtual QString archivePassword() = 0;
    virtual JOVZipEncryption archiveEncryption() = 0;
    // The method, level and storing rules of new content. Read on worker threads while a batch
    // runs (the archive does not change meanwhile).
    virtual WriteDefaults writeDefaults() = 0;
    // Where the owner's entries stage stored bytes beyond memory (made on first use).
    virtual std::shared_ptr<SpillArena> spillArena() = 0;

    // The link every entry of this owner keeps (see OwnerLink): an entry holds it with a Ref.
    virtual OwnerLink* ownerLink() = 0;
    // An entry the owner keeps track of outside its list (CJOVZipFileEntry::setTrackedByOwner)
    // is going; called with the link's mutex held.
    virtual void unregisterEntry(CJOVZipFileEntry* entry) = 0;

    // The entry's name changed behind the owner's operations (loading its records).
    virtual void entryNameChanged(CJOVZipFileEntry* entry) = 0;
    // The archive interface owner() hands out; the entry adds the caller's reference.
    virtual IJOVZipFile* ownerInterface() = 0;

    // Reading in place: the archive file when device is it, for the entry being loaded from it.
    virtual std::shared_ptr<ArchiveSource> inPlaceSourceFor(const QIODevice* device) = 0;
    // Called before path is opened for writing: entries that read their stored bytes in place
    // from that file copy them out first.
    virtual void releaseInPlaceSource(const QString& path) = 0;

protected:
    ~EntryOwner() = default;
};

// An entry's way back to its owner, shared by the owner and all its entries. The owner and a
// held entry may go in either order and on different threads (a caller may release an entry
// handle on another thread than the archive's): the mutex orders an entry's registration
// against the owner's going, so neither ever reaches the other after it is gone.
class OwnerLink {
public:
    explicit OwnerLink(EntryOwner* owner) : m_owner(owner) {}
    OwnerLink(const OwnerLink&) = delete;
    OwnerLink& operator=(const OwnerLink&) = delete;

    // A holder of the link, which goes with the last one: one pointer in each entry.
    class Ref {
    public:
        Ref() = default;
        explicit Ref(OwnerLink* link) : m_link(link)
        {
            if (m_link)
                m_link->m_holders.fetch_add(1, std::memory_order_relaxed);
        }
        Ref(const Ref& other) : Ref(other.m_link) {}
        Ref& operator=(const Ref&) = delete;
        ~Ref()
        {
            if (m_link && m_link->m_holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
                delete m_link;
        }
        OwnerLink* get() const { return m_link; }
        OwnerLink* operator->() const { return m_link; }
        explicit operator bool() const { return m_link != nullptr; }

    private:
        OwnerLink* m_link = nullptr;
    };

    // Null once the owner has gone. Read without the lock by the entry's operations, which
    // run on the owner's thread by the library's threading rule.
    EntryOwner* owner() const { return m_owner.load(std::memory_order_acquire); }
    // Guards the owner's registrations and its going.
    std::mutex& mutex() { return m_mutex; }
    // The owner is going: from here on no entry reaches it.
    void detach()
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_owner.store(nullptr, std::memory_order_release);
    }

private:
    std::mutex m_mutex;
    std::atomic<EntryOwner*> m_owner;
    std::atomic<long> m_holders{0};
};

} // namespace jovzip
