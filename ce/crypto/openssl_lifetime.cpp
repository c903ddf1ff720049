// OpenSSL's state lives as long as the process.
//
// By default OpenSSL frees its state from an exit handler. Threads of the
// device may still run while the process exits (a message box waiting for
// its count-down, a server's worker); one that then used a certificate, a
// key or a digest would work on freed state and crash, and the error state
// of one that ends after that handler would never be freed. Started here,
// before any other use, OpenSSL keeps its state until the process is gone.
#include <openssl/crypto.h>

namespace {

__attribute__((constructor(101))) void KeepOpenSslUntilExit() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

} // namespace

// Named by the stand-in's link option, so that every program that links the
// stand-in takes this file and its constructor.
extern "C" void ce_keep_openssl_until_exit() {}
