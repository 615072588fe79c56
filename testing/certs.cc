/*
 * Builds throw-away OpenSSL certificates with EC P-256 keys and returns them as PEM text. make_ca
 * and issue_cert each generate a fresh key and fill a base certificate through new_cert. The CA
 * then gets its extensions and signs itself, while a leaf goes through sign_leaf, which parses the
 * CA's PEM again on every call, sets the issuer from the CA's subject, adds leaf extensions and
 * SANs, and signs with the CA key. certify_request takes its public key from a PEM request
 * instead, so it returns only a certificate. OpenSSL objects are held by unique_ptr aliases over
 * Deleter, and any failed step throws through check.
 */
#include "testing/certs.h"

#include <functional>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace testutil {
namespace {

// One deleter template serves every OpenSSL type: the type's free function is passed as a non-type
// template argument, so each alias below names its own free.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;
using NamePtr = std::unique_ptr<GENERAL_NAME, Deleter<GENERAL_NAME_free>>;

constexpr long kDaySeconds = 24 * 60 * 60;

// Every OpenSSL failure in this file becomes std::runtime_error, e.g. "certificate helper: signing
// failed".
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("certificate helper: ") + what + " failed");
}

KeyPtr new_key() {
  // EVP_EC_gen returns null on failure, which check turns into a throw.
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EC key generation");
  return key;
}

// Runs `write` against a memory BIO and copies out what it buffered; `write` must return 1 on
// success, as the PEM_write_bio_* functions do.
std::string to_pem(const std::function<int(BIO*)>& write) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(bio && write(bio.get()) == 1, "PEM writing");
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the string must be built before the BioPtr frees
  // it on return.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

Pem to_pem(X509* cert, EVP_PKEY* key) {
  return Pem{
      to_pem([&](BIO* b) { return PEM_write_bio_X509(b, cert); }),
      to_pem([&](BIO* b) {
        // With no cipher and no passphrase, the key is written unencrypted.
        return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
      }),
  };
}

BioPtr read_bio(const std::string& text) {
  // BIO_new_mem_buf reads `text` in place without copying, so the BIO must not outlive `text`;
  // callers use it within one full expression.
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  check(bio != nullptr, "BIO allocation");
  return bio;
}

// A certificate with a random serial, the subject `common_name` and `key`'s
// public half, valid from a day ago for ten years; issuer and signature are
// the caller's.
CertPtr new_cert(const std::string& common_name, EVP_PKEY* key) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "certificate allocation");
  check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "setting the version");

  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial generation");
  // This leaves at most 127 random bits.
  serial[0] &= 0x7f;  // a positive INTEGER
  std::unique_ptr<BIGNUM, Deleter<BN_free>> bn(BN_bin2bn(serial, sizeof serial, nullptr));
  check(bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) != nullptr,
        "setting the serial");

  // Backdating by a day means a verifier whose clock lags by less than a day still accepts the
  // certificate.
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kDaySeconds) != nullptr,
        "setting notBefore");
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3650 * kDaySeconds) != nullptr,
        "setting notAfter");
  check(X509_set_pubkey(cert.get(), key) == 1, "setting the public key");

  X509_NAME* name = X509_get_subject_name(cert.get());
  // A length of -1 reads `common_name` up to its NUL; loc -1 appends and set 0 starts a new RDN.
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                   -1, 0) == 1,
        "setting the common name");
  return cert;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // The issuer lets extensions such as the authority key identifier read the issuer's subject key
  // identifier; for a CA, the certificate is its own issuer.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "building an extension");
  // X509_add_ext stores its own copy, so `ext` is freed before check can throw, whatever the
  // result.
  int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  check(added == 1, "adding an extension");
}

NamePtr san_entry(const std::string& san) {
  NamePtr name(GENERAL_NAME_new());
  check(name != nullptr, "SAN allocation");
  // a2i_IPADDRESS accepts IPv4 or IPv6 text; anything else, "1.2.3" included, falls through to a
  // DNS name. The set0 call hands `ip` over to `name`.
  if (ASN1_OCTET_STRING* ip = a2i_IPADDRESS(san.c_str())) {
    GENERAL_NAME_set0_value(name.get(), GEN_IPADD, ip);
    return name;
  }
  ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
  check(dns != nullptr, "SAN allocation");
  // `dns` is freed by hand here because `name` owns it only after set0.
  if (ASN1_STRING_set(dns, san.data(), static_cast<int>(san.size())) != 1) {
    ASN1_IA5STRING_free(dns);
    check(false, "setting a DNS SAN");
  }
  GENERAL_NAME_set0_value(name.get(), GEN_DNS, dns);
  return name;
}

void add_sans(X509* cert, const std::vector<std::string>& sans) {
  // With no SANs, the certificate carries no SAN extension at all.
  if (sans.empty()) return;
  NamesPtr names(sk_GENERAL_NAME_new_null());
  check(names != nullptr, "SAN allocation");
  for (const std::string& san : sans) {
    NamePtr entry = san_entry(san);
    // The entry is released only once the stack owns it, so a failed push still frees it through
    // NamePtr.
    check(sk_GENERAL_NAME_push(names.get(), entry.get()) > 0, "adding a SAN");
    entry.release();
  }
  // The names are encoded into a non-critical extension without being taken, so NamesPtr still
  // frees them.
  check(X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1,
        "adding the SAN extension");
}

// Makes `cert` a leaf of `ca` for TLS servers and clients, with `sans`, and
// signs it.
void sign_leaf(const Pem& ca, X509* cert, const std::vector<std::string>& sans) {
  // A CA certificate or key that does not parse throws here, before the leaf is touched.
  CertPtr ca_cert(PEM_read_bio_X509(read_bio(ca.cert).get(), nullptr, nullptr, nullptr));
  check(ca_cert != nullptr, "reading the CA certificate");
  KeyPtr ca_key(PEM_read_bio_PrivateKey(read_bio(ca.key).get(), nullptr, nullptr, nullptr));
  check(ca_key != nullptr, "reading the CA key");
  check(X509_set_issuer_name(cert, X509_get_subject_name(ca_cert.get())) == 1,
        "setting the issuer");
  // Because of CA:FALSE, certificates signed with this leaf's key fail verification.
  add_ext(cert, ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert, ca_cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_ext(cert, ca_cert.get(), NID_ext_key_usage, "serverAuth,clientAuth");
  add_ext(cert, ca_cert.get(), NID_subject_key_identifier, "hash");
  // keyid:always needs the CA to carry a subject key identifier, which make_ca adds; without one,
  // building the extension fails and throws.
  add_ext(cert, ca_cert.get(), NID_authority_key_identifier, "keyid:always");
  add_sans(cert, sans);
  // Signing comes last, since any change made after it would invalidate the signature.
  check(X509_sign(cert, ca_key.get(), EVP_sha256()) > 0, "signing");
}

}  // namespace

Pem make_ca(const std::string& common_name) {
  KeyPtr key = new_key();
  CertPtr cert = new_cert(common_name, key.get());
  // Self-signed: the issuer is its own subject.
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) == 1,
        "setting the issuer");
  add_ext(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");
  return to_pem(cert.get(), key.get());
}

Pem issue_cert(const Pem& ca, const std::string& common_name,
               const std::vector<std::string>& sans) {
  KeyPtr key = new_key();
  CertPtr cert = new_cert(common_name, key.get());
  sign_leaf(ca, cert.get(), sans);
  return to_pem(cert.get(), key.get());
}

// The key is borrowed from `request` (get0), and X509_set_pubkey gives the certificate its own
// reference. The subject is fixed to "agent" and no SANs are added.
std::string certify_request(const Pem& ca, const std::string& request_pem) {
  std::unique_ptr<X509_REQ, Deleter<X509_REQ_free>> request(
      PEM_read_bio_X509_REQ(read_bio(request_pem).get(), nullptr, nullptr, nullptr));
  check(request != nullptr, "reading the request");
  EVP_PKEY* key = X509_REQ_get0_pubkey(request.get());
  check(key != nullptr, "reading the request's key");
  CertPtr cert = new_cert("agent", key);
  sign_leaf(ca, cert.get(), {});
  // Only the certificate is returned; the private key stays with whoever made the request.
  return to_pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
}

}  // namespace testutil
