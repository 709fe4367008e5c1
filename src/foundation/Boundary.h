#pragma once
// Where a call leaves the library: nothing but a JOVException comes out. std::bad_alloc from Qt,
// a library or our own allocations becomes JOVZIP_ERROR_OUT_OF_MEMORY, any other standard
// exception JOVZIP_ERROR_INTERNAL with its what() as the reason. What a caller's own callback
// throws is the caller's: it travels through the library wrapped (CallerException) and comes out
// of the call as it was thrown.
#include <jovzip/JOVException.h>
#include <exception>

namespace jovzip {

// An exception of the caller's own code, on its way back to the caller.
struct CallerException {
    std::exception_ptr inner;
};

// Runs a caller's callback: what it throws comes out of the library's call unchanged.
template <typename F>
auto callCaller(F&& callback) -> decltype(callback())
{
    try {
        return callback();
    } catch (const JOVException&) {
        throw;
    } catch (...) {
        throw CallerException{std::current_exception()};
    }
}

// In a catch block: raises the exception being handled as the kind it is (see above); an
// exception of no standard type goes on as it is.
[[noreturn]] void raiseForeign(const char* operation);

// Runs the body of an exported call.
template <typename F>
auto atBoundary(const char* operation, F&& body) -> decltype(body())
{
    try {
        return body();
    } catch (const JOVException&) {
        throw;
    } catch (const CallerException& caller) {
        std::rethrow_exception(caller.inner);
    } catch (...) {
        raiseForeign(operation);
    }
}

} // namespace jovzip
