#pragma once
#include "jovcommon_global.h"
#include "kunknown.h"
#include <atomic>

// Reference-counted base of the objects behind the interfaces. The count starts at 0: the
// creator adds the first reference. A derived class implements IUnknown's three slots with
// K_IMPLEMENT_IUNKNOWN, which forwards them to the protected hooks below.
class JOVCOMMON_EXPORT KInterfaceObject {
public:
    KInterfaceObject();
    virtual ~KInterfaceObject();
    KInterfaceObject(const KInterfaceObject&) = delete;
    KInterfaceObject& operator=(const KInterfaceObject&) = delete;

    unsigned long refCount() const { return m_refCount.load(std::memory_order_relaxed); }

protected:
    // The base knows no interface: *object becomes null and the result is K_E_NOINTERFACE.
    virtual KResult _QueryInterface(const GUID& iid, void** object);
    virtual unsigned long _AddRef();
    // Deletes the object when the count reaches 0.
    virtual unsigned long _Release();

private:
    std::atomic<unsigned long> m_refCount;
};

#define K_IMPLEMENT_IUNKNOWN                                                                       \
    KResult QueryInterface(const GUID& iid, void** object) override { return _QueryInterface(iid, object); } \
    unsigned long AddRef() override { return _AddRef(); }                                           \
    unsigned long Release() override { return _Release(); }
