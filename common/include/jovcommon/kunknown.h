#pragma once
// COM basics: interface identifiers and the IUnknown slots 0-2 every interface starts with.
#include <cstdint>
#include <cstring>

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

using KResult = long;
constexpr KResult K_S_OK = 0;
constexpr KResult K_E_NOINTERFACE = static_cast<KResult>(0x80004002L);
constexpr KResult K_E_POINTER = static_cast<KResult>(0x80004003L);

// {00000000-0000-0000-C000-000000000046}
constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
// No virtual destructor by design: objects are destroyed through Release(), never through delete.
class IUnknown {
public:
    virtual KResult QueryInterface(const GUID& iid, void** object) = 0;
    virtual unsigned long AddRef() = 0;
    virtual unsigned long Release() = 0;
};
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif
