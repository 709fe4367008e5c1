#pragma once
// libcrypto's set-up, for those who keep threads that may use it.

namespace jovzip {

// Initialises libcrypto now, its configuration included (once per process; later calls do
// nothing), and so registers its exit handler. libcrypto frees what it keeps for each thread as
// the thread ends, but not for a thread that ends after that handler: whatever joins threads at
// exit registers its own handler after this call, so that it runs first.
void initCryptoLibrary();

} // namespace jovzip
