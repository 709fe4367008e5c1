#pragma once
// libcrypto's set-up, for those who keep threads or per-thread state that may use it.

namespace jovzip {

// Initialises libcrypto now, its configuration included (once per process; later calls do
// nothing), and so registers its exit handler. libcrypto frees what it keeps for each thread as
// the thread ends, but not for a thread that ends after that handler: whatever joins threads at
// exit registers its own handler after this call, so that it runs first.
void initCryptoLibrary();

// True once libcrypto's exit handler has begun (initCryptoLibrary() watches for it). Per-thread
// state of our own that holds libcrypto objects is then left to the ending process, not freed
// into a library that has already released its providers: the same rule libcrypto keeps for
// its own state of threads that end after its handler.
bool cryptoLibraryEnded();

} // namespace jovzip
