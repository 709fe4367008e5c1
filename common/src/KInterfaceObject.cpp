/*
 * Reference-counted base for interface objects: a new object starts at count zero, and the
 * _Release that drops the count from one to zero deletes it.
 */
#include "jovcommon/KInterfaceObject.h"

KInterfaceObject::KInterfaceObject() : m_refCount(0) {}

KInterfaceObject::~KInterfaceObject() = default;

KResult KInterfaceObject::_QueryInterface(const GUID& iid, void** object)
{
    Q_UNUSED(iid);
    if (!object)
        return K_E_POINTER;
    *object = nullptr;
    return K_E_NOINTERFACE;
}

unsigned long KInterfaceObject::_AddRef()
{
    return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

unsigned long KInterfaceObject::_Release()
{
    // Release publishes this thread's writes; acquire lets the deleting thread see them all.
    const unsigned long previous = m_refCount.fetch_sub(1, std::memory_order_acq_rel);
    Q_ASSERT_X(previous != 0, "KInterfaceObject::_Release", "released more often than referenced");
    if (previous == 1) {
        delete this;
        return 0;
    }
    return previous - 1;
}
