#pragma once
#include <cstddef>
#include <vector>

// An ordered list of reference-counted objects. While ownsObjects is true it holds one
// reference on each element: appending adds it, removing or clearing releases it.
template <class T>
class KInterfaceObjectList {
public:
    KInterfaceObjectList() = default;
    KInterfaceObjectList(const KInterfaceObjectList&) = delete;
    KInterfaceObjectList& operator=(const KInterfaceObjectList&) = delete;
    virtual ~KInterfaceObjectList() { clear(); }

    int count() const { return static_cast<int>(items.size()); }
    void reserve(std::size_t n) { items.reserve(n); }
    T at(int index) const { return items[static_cast<std::size_t>(index)]; }

    void append(T object)
    {
        items.push_back(object);
        if (ownsObjects && object)
            object->AddRef();
    }
    void removeAt(int index)
    {
        T object = items[static_cast<std::size_t>(index)];
        items.erase(items.begin() + index);
        if (ownsObjects && object)
            object->Release();
    }
    void clear()
    {
        // Detach first: a release may run code that looks at the list.
        std::vector<T> old;
        old.swap(items);
        if (ownsObjects)
            for (T object : old)
                if (object)
                    object->Release();
    }

    std::vector<T> items;
    bool ownsObjects = true;
};
