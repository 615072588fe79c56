// OpenSSL objects owned by std::unique_ptr, freed by the library's own call:
// std::unique_ptr<X509, CryptoFree<X509, X509_free>>.
#ifndef VEVEZ_CRYPTO_FREE_H_
#define VEVEZ_CRYPTO_FREE_H_

namespace vevez {

template <typename T, void (*Free)(T*)>
struct CryptoFree {
  void operator()(T* p) const { Free(p); }
};

}  // namespace vevez

#endif  // VEVEZ_CRYPTO_FREE_H_
