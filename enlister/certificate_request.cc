/*
 * Builds the agent's credentials with OpenSSL. It generates an RSA key, turns a serialized host
 * into one subjectAltName, builds and signs a PKCS #10 request, and writes the request and the
 * private key as PEM. Objects held in unique_ptr wrappers with CryptoFree deleters are freed when
 * a failure throws. Objects not yet in a wrapper or a container are freed by hand before throwing.
 * make_certificate_request and private_key_pem take the key as a raw pointer, so the caller keeps
 * the AgentKey.
 */
#include "enlister/certificate_request.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "enlister/crypto.h"

namespace enlister {
namespace {

constexpr int KEY_BITS = 2048;
// An unsigned char array because that is what X509_NAME_add_entry_by_NID takes. The "- 1" below
// leaves out its final NUL.
constexpr unsigned char COMMON_NAME[] = "Quarvel Agent";

using Req = std::unique_ptr<X509_REQ, CryptoFree<X509_REQ, X509_REQ_free>>;
using GeneralNames = std::unique_ptr<GENERAL_NAMES, CryptoFree<GENERAL_NAMES, GENERAL_NAMES_free>>;
// pop_free frees every extension on the stack as well as the stack itself.
void free_extensions(STACK_OF(X509_EXTENSION) * s) {
  sk_X509_EXTENSION_pop_free(s, X509_EXTENSION_free);
}
using Extensions = std::unique_ptr<STACK_OF(X509_EXTENSION),
                                   CryptoFree<STACK_OF(X509_EXTENSION), free_extensions>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CryptoFree<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;

// The memory BIO's data is not NUL-terminated, so its length comes from BIO_get_mem_data.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// A GENERAL_NAMES holding the one name.
GeneralNames general_names(const AltName& name) {
  // `gn` and `value` are raw pointers until they are handed on. On failure both are freed here,
  // and OpenSSL's free functions accept null.
  GeneralNames names(GENERAL_NAMES_new());
  GENERAL_NAME* gn = GENERAL_NAME_new();
  ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
  if (!names || gn == nullptr || value == nullptr ||
      !ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>(name.value.data()),
                             static_cast<int>(name.value.size()))) {
    GENERAL_NAME_free(gn);
    ASN1_OCTET_STRING_free(value);
    throw_crypto("cannot build the subjectAltName");
  }
  // An IA5String and an OCTET STRING share one representation in OpenSSL.
  GENERAL_NAME_set0_value(gn, name.kind == AltName::Kind::kDns ? GEN_DNS : GEN_IPADD, value);
  // Once the push succeeds, `names` owns `gn` and frees it with the stack.
  if (!sk_GENERAL_NAME_push(names.get(), gn)) {
    GENERAL_NAME_free(gn);
    throw_crypto("cannot build the subjectAltName");
  }
  return names;
}

}  // namespace

AltName alt_name_for_host(const std::string& serialized_host) {
  // Text of three or more characters in brackets is parsed as IPv6 without its brackets, for
  // example "[::1]" gives 16 bytes. If that parse fails, the text goes on to the IPv4 and DNS
  // cases with its brackets kept.
  if (serialized_host.size() > 2 && serialized_host.front() == '[') {
    unsigned char bytes[16];
    std::string inner = serialized_host.substr(1, serialized_host.size() - 2);
    if (inet_pton(AF_INET6, inner.c_str(), bytes) == 1) {
      return {AltName::Kind::kIp, std::string(reinterpret_cast<char*>(bytes), sizeof bytes)};
    }
  }
  unsigned char bytes[4];
  // Only dotted IPv4 text passes; any other text becomes the DNS name unchanged.
  if (inet_pton(AF_INET, serialized_host.c_str(), bytes) == 1) {
    return {AltName::Kind::kIp, std::string(reinterpret_cast<char*>(bytes), sizeof bytes)};
  }
  return {AltName::Kind::kDns, serialized_host};
}

AgentKey generate_agent_key() {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  EVP_PKEY* key = nullptr;
  // The || chain stops at the first failing step. `ctx` is freed by its wrapper, and `key` is set
  // only when generation succeeds.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), KEY_BITS) <= 0 ||
      EVP_PKEY_keygen(ctx.get(), &key) <= 0) {
    throw_crypto("RSA key generation failed");
  }
  // 65537 is the generator's default public exponent.
  return AgentKey(key);
}

std::string make_certificate_request(EVP_PKEY* key, const AltName& name) {
  Req req(X509_REQ_new());
  // Version value 0 is PKCS #10 version 1.
  if (!req || !X509_REQ_set_version(req.get(), 0)) throw_crypto("cannot make the request");

  X509_NAME* subject = X509_REQ_get_subject_name(req.get());
  if (!X509_NAME_add_entry_by_NID(subject, NID_commonName, V_ASN1_UTF8STRING, COMMON_NAME,
                                  sizeof COMMON_NAME - 1, -1, 0)) {
    throw_crypto("cannot set the request's subject");
  }
  if (!X509_REQ_set_pubkey(req.get(), key)) throw_crypto("cannot set the request's key");

  GeneralNames names = general_names(name);
  // The extension gets its own encoding of the names, and `names` is still freed by its wrapper
  // when the function returns.
  X509_EXTENSION* ext = X509V3_EXT_i2d(NID_subject_alt_name, /*crit=*/0, names.get());
  Extensions exts(sk_X509_EXTENSION_new_null());
  // `ext` is freed by hand only while no stack owns it; once pushed, the stack frees it.
  if (ext == nullptr || !exts || !sk_X509_EXTENSION_push(exts.get(), ext)) {
    X509_EXTENSION_free(ext);
    throw_crypto("cannot build the extension request");
  }
  // The stack is added as the request's single extension-request attribute.
  if (!X509_REQ_add_extensions(req.get(), exts.get())) {
    throw_crypto("cannot add the extension request");
  }
  // Signing comes after every field is set, because any change after it would no longer match the
  // signature.
  if (X509_REQ_sign(req.get(), key, EVP_sha256()) <= 0) throw_crypto("cannot sign the request");

  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_X509_REQ(bio.get(), req.get())) {
    throw_crypto("cannot write the request");
  }
  return bio_text(bio.get());
}

std::string private_key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // The null cipher and callback arguments write the key without encryption.
  if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) {
    throw_crypto("cannot write the private key");
  }
  return bio_text(bio.get());
}

}  // namespace enlister
