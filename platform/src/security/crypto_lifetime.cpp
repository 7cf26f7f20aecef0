// OpenSSL, which the crypto stand-ins call (random numbers, hashes, key derivation, ciphers), stays
// whole until the process is gone, as Windows' crypto services do. Threads the product detaches
// (telemetry reports, radio and network handlers, stopping clients) may still be inside OpenSSL while
// the process exits; OpenSSL's own clean-up at exit would free its locks, generators and per-thread
// state under them. This runs when the platform library is loaded, before any of its callers can
// have started OpenSSL, which registers that clean-up on its first use.
#include <openssl/crypto.h>

namespace {

[[maybe_unused]] const bool g_cryptoKeptToTheEnd = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

} // namespace
