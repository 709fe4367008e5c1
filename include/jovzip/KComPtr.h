#pragma once
#include <cstdint>

// Holds at most one reference on an interface pointer.
// Threads: one KComPtr object is used from one thread at a time; copies of it may live and be
// released on other threads (the library's objects count their references atomically).
template <class T>
class KComPtr {
public:
    KComPtr() : p(nullptr) {}
    KComPtr(T* q) : p(q) { if (p) p->AddRef(); }
    // Takes over a reference the caller already holds; the flag is not looked at.
    KComPtr(T* q, bool) : p(q) {}
    KComPtr(const KComPtr& other) : p(other.p) { if (p) p->AddRef(); }
    ~KComPtr() { if (p) p->Release(); }

    operator T*() const { return p; }
    T* operator*() const { return p; }
    T* operator->() const { return p; }
    // For functions that store a referenced pointer; p is not released first.
    T** operator&() { return &p; }

    bool isNull() const { return p == nullptr; }
    bool operator!() const { return p == nullptr; }
    bool operator==(T* q) const { return p == q; }
    bool operator!=(T* q) const { return p != q; }
    bool operator<(T* q) const { return reinterpret_cast<std::uintptr_t>(p) < reinterpret_cast<std::uintptr_t>(q); }

    void AddRef() { if (p) p->AddRef(); }
    void Release() {
        if (p) {
            T* old = p;
            p = nullptr;
            old->Release();
        }
    }
    void Attach(T* q) {
        if (p) p->Release();
        p = q;
    }
    T* Detach() {
        T* old = p;
        p = nullptr;
        return old;
    }

    T* operator=(T* q) {
        if (q != p) {
            if (q) q->AddRef();
            T* old = p;
            p = q;
            if (old) old->Release();
        }
        return q;
    }
    // The new reference is taken before the old one is released, so assigning from a handle
    // that the released object owns stays valid.
    T* operator=(const KComPtr& other) {
        if (other.p != p) {
            T* q = other.p;
            if (q) q->AddRef();
            T* old = p;
            p = q;
            if (old) old->Release();
        }
        return p;
    }

protected:
    T* p;
};
