// OpenSSL objects owned by std::unique_ptr, and the library's errors as the
// tool's failures.
#ifndef ENLISTER_CRYPTO_H_
#define ENLISTER_CRYPTO_H_

#include <openssl/bio.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace enlister {

template <typename T, void (*Free)(T*)>
struct CryptoFree {
  void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, CryptoFree<BIO, BIO_free_all>>;
using Certificate = std::unique_ptr<X509, CryptoFree<X509, X509_free>>;

// The text of the crypto library's oldest queued error, or `fallback` when it
// queued none. Empties the queue.
std::string take_crypto_error(const char* fallback);

// Throws Failure with take_crypto_error(what).
[[noreturn]] void throw_crypto(const char* what);

}  // namespace enlister

#endif  // ENLISTER_CRYPTO_H_
