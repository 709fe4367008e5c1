/*
 * Sorts the exception being handled by rethrowing it and catching it by type, so that standard
 * ones leave as a JOVException.
 */
#include "Boundary.h"
#include "ErrorCatalogue.h"
#include "zipraise.h"
#include <new>

namespace jovzip {

void raiseForeign(const char* operation)
{
    try {
        // With no exception being handled, this ends in std::terminate.
        throw;
    } catch (const std::bad_alloc&) {
        raiseError(JOVZIP_ERROR_OUT_OF_MEMORY, {QLatin1String(operation), memoryNotHad(0)});
    } catch (const JOVException&) {
        throw;
    } catch (const std::exception& e) {
        raiseWithReason(JOVZIP_ERROR_INTERNAL, QString::fromLocal8Bit(e.what()),
                        {QLatin1String(operation), QString::fromLocal8Bit(e.what())});
    }
}

} // namespace jovzip
