#pragma once
// The archive's entries in their order. Each place holds an entry object (the list holds one
// reference on it), or, for an archive loaded in place, a record of its loaded directory that no
// one has asked to be an entry yet: 8 bytes a place either way, and none at all for the records
// of a load while the list stays as loading made it.
#include "LoadedDirectory.h"
#include "../entry/CJOVZipFileEntry.h"
#include <cstddef>
#include <memory>
#include <vector>

namespace jovzip {

class EntryList {
public:
    EntryList() = default;
    EntryList(const EntryList&) = delete;
    EntryList& operator=(const EntryList&) = delete;
    ~EntryList() { clear(); }

    int count() const { return m_places.empty() ? m_firstRecords : static_cast<int>(m_places.size()); }

    // The object at index; null for a record not made into one.
    CJOVZipFileEntry* object(int index) const
    {
        if (m_places.empty())
            return nullptr;
        const quintptr v = m_places[std::size_t(index)];
        return v & 1 ? nullptr : reinterpret_cast<CJOVZipFileEntry*>(v);
    }
    // The record at index; -1 for an object.
    int record(int index) const
    {
        if (m_places.empty())
            return index;
        const quintptr v = m_places[std::size_t(index)];
        return v & 1 ? int(v >> 1) : -1;
    }
    // What records refer to: the directory of the last load in place, or null.
    const std::shared_ptr<LoadedDirectory>& loaded() const { return m_loaded; }
    // Whether any place holds a record.
    bool hasRecords() const { return m_records > 0; }

    // A list of count records, 0 to count - 1 in order, of loaded (after a load in place): no
    // place of its own is kept for them until the list changes.
    void takeRecords(std::shared_ptr<LoadedDirectory> loaded, int count)
    {
        clear();
        m_loaded = std::move(loaded);
        m_firstRecords = count;
        m_records = count;
    }
    void reserve(std::size_t n) { m_places.reserve(n); }
    void append(CJOVZipFileEntry* object)
    {
        placesNeeded();
        m_places.push_back(reinterpret_cast<quintptr>(object));
        object->AddRef();
    }
    // The record at index becomes object (the list's reference is added).
    void setObject(int index, CJOVZipFileEntry* object)
    {
        placesNeeded();
        object->AddRef();
        m_places[std::size_t(index)] = reinterpret_cast<quintptr>(object);
        recordGone();
    }
    void removeAt(int index)
    {
        placesNeeded();
        CJOVZipFileEntry* const o = object(index);
        m_places.erase(m_places.begin() + index);
        if (!o)
            recordGone();
        if (o)
            o->Release();
    }
    void clear()
    {
        // Detach first: a release may run code that looks at the list.
        std::vector<quintptr> old;
        old.swap(m_places);
        m_records = 0;
        m_firstRecords = 0;
        m_loaded.reset();
        for (const quintptr v : old)
            if (!(v & 1))
                reinterpret_cast<CJOVZipFileEntry*>(v)->Release();
    }

private:
    // The last record made an entry or deleted, the directory is no longer needed.
    void recordGone()
    {
        if (--m_records == 0)
            m_loaded.reset();
    }
    // The records of a load get places of their own once the list changes.
    void placesNeeded()
    {
        if (m_firstRecords == 0)
            return;
        m_places.reserve(std::size_t(m_firstRecords) + 1);
        for (int r = 0; r < m_firstRecords; ++r)
            m_places.push_back((quintptr(r) << 1) | 1);
        m_firstRecords = 0;
    }

    std::vector<quintptr> m_places; // an object's address, or (record << 1) | 1
    int m_firstRecords = 0;         // without places: records 0 to this - 1 at their own index
    std::shared_ptr<LoadedDirectory> m_loaded;
    int m_records = 0;              // places holding a record
};

} // namespace jovzip
