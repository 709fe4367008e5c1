#include "jovcommon/jovcommon.h"
#include <cstdlib>
#include <new>

void* kMalloc(std::size_t size)
{
    // malloc(0) may legally return null; ask for one byte so null always means exhaustion.
    void* block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void kFree(void* pointer)
{
    std::free(pointer);
}
