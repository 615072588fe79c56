/*
 * Checks the certificate helpers by parsing their PEM output back with OpenSSL. The tests confirm
 * that keys match their certificates, that a leaf verifies only against the CA that signed it and
 * cannot act as a CA, and that SANs are typed as IP or DNS by their text. They also check the
 * subject and issuer names and that an unreadable CA throws. verify trusts a single root and
 * checks for the TLS server purpose.
 */
#include "testing/certs.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace testutil {
namespace {

struct CertDeleter {
  void operator()(X509* p) const { X509_free(p); }
};
using CertPtr = std::unique_ptr<X509, CertDeleter>;

// An unparsable PEM is reported with EXPECT rather than ASSERT, so the test goes on and the caller
// gets null.
CertPtr parse_cert(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  EXPECT_NE(cert, nullptr) << pem;
  return cert;
}

EVP_PKEY* parse_key(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  // The caller owns the returned key, which is null when the PEM does not parse.
  return PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
}

// The X509_V_* result of verifying `leaf` with `root` as the only trust anchor.
int verify(const Pem& root, const Pem& leaf) {
  CertPtr root_cert = parse_cert(root.cert);
  CertPtr leaf_cert = parse_cert(leaf.cert);
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  EXPECT_EQ(X509_STORE_add_cert(store.get(), root_cert.get()), 1);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      X509_STORE_CTX_free);
  EXPECT_EQ(X509_STORE_CTX_init(ctx.get(), store.get(), leaf_cert.get(), nullptr), 1);
  // The server purpose requires the leaf's extended key usage to allow serverAuth, which sign_leaf
  // sets.
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
  // The return value is ignored: the context's error code carries the result, X509_V_OK when the
  // chain verified.
  X509_verify_cert(ctx.get());
  return X509_STORE_CTX_get_error(ctx.get());
}

bool key_matches(const Pem& pem) {
  CertPtr cert = parse_cert(pem.cert);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(parse_key(pem.key), EVP_PKEY_free);
  // X509_check_private_key compares the certificate's public key with the private key.
  return key != nullptr && X509_check_private_key(cert.get(), key.get()) == 1;
}

TEST(CertsTest, IssuedCertVerifiesAgainstItsCaOnly) {
  Pem ca = make_ca("Test CA");
  Pem other_ca = make_ca("Test CA");  // same name, different key
  Pem leaf = issue_cert(ca, "agent.example", {"agent.example"});

  EXPECT_TRUE(key_matches(ca));
  EXPECT_TRUE(key_matches(leaf));
  EXPECT_EQ(verify(ca, leaf), X509_V_OK);
  // The names match, but the signature does not verify under the other CA's key.
  EXPECT_NE(verify(other_ca, leaf), X509_V_OK);
  // The child names the leaf as its issuer, but the leaf has CA:FALSE and no keyCertSign.
  EXPECT_NE(verify(leaf, issue_cert(leaf, "child", {})), X509_V_OK)
      << "a leaf must not act as a CA";
}

TEST(CertsTest, SansAreIpAddressesOrDnsNames) {
  struct Case {
    std::string san;
    bool is_ip;
  };
  // "::1" and "2001:db8::5" are IPv6 addresses, while "1.2.3" does not parse as an address and so
  // becomes a DNS name.
  const std::vector<Case> cases = {
      {"127.0.0.1", true},          {"::1", true},    {"2001:db8::5", true}, {"localhost", false},
      {"agent.example.com", false}, {"1.2.3", false},
  };
  std::vector<std::string> sans;
  for (const Case& c : cases) sans.push_back(c.san);

  Pem ca = make_ca("SAN CA");
  CertPtr cert = parse_cert(issue_cert(ca, "multi", sans).cert);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.san);
    // Each SAN is checked both ways, so an IP entry must not match as a host name and a DNS entry
    // must not match as an IP address.
    EXPECT_EQ(X509_check_ip_asc(cert.get(), c.san.c_str(), 0) == 1, c.is_ip);
    EXPECT_EQ(X509_check_host(cert.get(), c.san.data(), c.san.size(), 0, nullptr) == 1, !c.is_ip);
  }
  // Names and addresses that are not in the list must match neither way.
  EXPECT_NE(X509_check_host(cert.get(), "other.example.com", 0, 0, nullptr), 1);
  EXPECT_NE(X509_check_ip_asc(cert.get(), "10.0.0.1", 0), 1);
}

TEST(CertsTest, CommonNameIsTheSubject) {
  Pem ca = make_ca("Root Of Trust");
  CertPtr ca_cert = parse_cert(ca.cert);
  CertPtr leaf = parse_cert(issue_cert(ca, "leaf name", {}).cert);
  // X509_NAME_get_text_by_NID returns the text length, or -1 when the entry is absent.
  char buf[256];
  ASSERT_GT(
      X509_NAME_get_text_by_NID(X509_get_subject_name(leaf.get()), NID_commonName, buf, sizeof buf),
      0);
  EXPECT_STREQ(buf, "leaf name");
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(leaf.get()), X509_get_subject_name(ca_cert.get())),
            0);
}

TEST(CertsTest, UnreadableCaThrows) {
  Pem ca = make_ca("CA");
  // A bad certificate and a bad key each throw, even though the other half of the pair is valid.
  EXPECT_THROW(issue_cert(Pem{"not a certificate", ca.key}, "x", {}), std::runtime_error);
  EXPECT_THROW(issue_cert(Pem{ca.cert, "not a key"}, "x", {}), std::runtime_error);
}

}  // namespace
}  // namespace testutil
