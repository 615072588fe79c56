/*
 * Checks key generation and the request against OpenSSL's own readers. One key, made once for the
 * suite, is checked for type, size, exponent and a PEM round trip. Each request is read back and
 * checked for version, key, signature, subject and its one alternative name. A second key must
 * differ from the first. expect_pem_layout checks the PEM framing and line lengths of both
 * outputs.
 */
#include "enlister/certificate_request.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sstream>

namespace enlister {
namespace {

// Every line of a PEM body is 64 characters except the last; every line ends in "\n".
void expect_pem_layout(const std::string& pem, const std::string& label) {
  // rfind from position 0 matches only at the start, so this is a prefix check.
  ASSERT_EQ(pem.rfind("-----BEGIN " + label + "-----\n", 0), 0u) << pem;
  ASSERT_TRUE(pem.ends_with("-----END " + label + "-----\n")) << pem;
  std::istringstream lines(pem);
  std::vector<std::string> body;
  // getline drops each "\n". The body keeps the BEGIN line at index 0, the END line last, and the
  // final base64 line just before it.
  for (std::string line; std::getline(lines, line);) body.push_back(line);
  // The bound i + 2 < size stops before the final base64 line and the END line.
  for (std::size_t i = 1; i + 2 < body.size(); ++i) EXPECT_EQ(body[i].size(), 64u) << i;
  // The final base64 line may be shorter than 64 characters, but never longer.
  EXPECT_LE(body[body.size() - 2].size(), 64u);
}

class CertificateRequestTest : public ::testing::Test {
 protected:
  // One key is generated for the whole suite and held raw, so it lasts across every test until
  // TearDownTestSuite frees it.
  static void SetUpTestSuite() { key_ = generate_agent_key().release(); }
  static void TearDownTestSuite() { EVP_PKEY_free(key_); }

  static X509_REQ* read_request(const std::string& pem) {
    // The BIO reads `pem` where it lies. It is freed before return, and the request it yields
    // belongs to the caller.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509_REQ* req = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return req;
  }

  static EVP_PKEY* key_;
};
EVP_PKEY* CertificateRequestTest::key_ = nullptr;

TEST_F(CertificateRequestTest, KeyIsRsa2048WithExponent65537InPkcs8) {
  EXPECT_EQ(EVP_PKEY_get_base_id(key_), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key_), 2048);
  BIGNUM* e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_RSA_E, &e), 1);
  EXPECT_EQ(BN_get_word(e), 65537u);
  BN_free(e);

  std::string pem = private_key_pem(key_);
  expect_pem_layout(pem, "PRIVATE KEY");
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* back = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(back, nullptr);
  // EVP_PKEY_eq gives 1 only for the same key, so the key read back is the one generated.
  EXPECT_EQ(EVP_PKEY_eq(back, key_), 1);
  EVP_PKEY_free(back);
}

TEST_F(CertificateRequestTest, RequestCarriesSubjectKeyAndOneAltName) {
  struct Case {
    std::string host;  // as the host parser serialises it
    int type;
    std::string value;
  };
  const Case cases[] = {
      {"agent.example.com", GEN_DNS, "agent.example.com"},
      {"xn--bcher-kva.example", GEN_DNS, "xn--bcher-kva.example"},
      {"127.0.0.1", GEN_IPADD, std::string("\x7f\0\0\x01", 4)},
      {"[::1]", GEN_IPADD, std::string(15, '\0') + "\x01"},
      {"[2001:db8::8:800:200c:417a]", GEN_IPADD,
       std::string("\x20\x01\x0d\xb8\0\0\0\0\0\x08\x08\0\x20\x0c\x41\x7a", 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // Each host goes through alt_name_for_host, so this also tests how hosts map to name kinds and
    // bytes.
    std::string pem = make_certificate_request(key_, alt_name_for_host(c.host));
    expect_pem_layout(pem, "CERTIFICATE REQUEST");
    X509_REQ* req = read_request(pem);
    ASSERT_NE(req, nullptr);

    // Version 0 is PKCS #10 version 1, as make_certificate_request sets it.
    EXPECT_EQ(X509_REQ_get_version(req), 0);
    EVP_PKEY* pub = X509_REQ_get0_pubkey(req);
    EXPECT_EQ(EVP_PKEY_eq(pub, key_), 1);
    // Verifying with the request's own key checks that it was signed with the matching private
    // key.
    EXPECT_EQ(X509_REQ_verify(req, pub), 1);
    EXPECT_EQ(X509_REQ_get_signature_nid(req), NID_sha256WithRSAEncryption);

    X509_NAME* subject = X509_REQ_get_subject_name(req);
    // Exactly one subject entry: the common name and nothing else.
    ASSERT_EQ(X509_NAME_entry_count(subject), 1);
    X509_NAME_ENTRY* cn = X509_NAME_get_entry(subject, 0);
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(cn)), NID_commonName);
    ASN1_STRING* cn_value = X509_NAME_ENTRY_get_data(cn);
    EXPECT_EQ(ASN1_STRING_type(cn_value), V_ASN1_UTF8STRING);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(cn_value)),
                          ASN1_STRING_length(cn_value)),
              "Quarvel Agent");

    // A single attribute, which is the extension request.
    EXPECT_EQ(X509_REQ_get_attr_count(req), 1);
    STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req);
    ASSERT_EQ(sk_X509_EXTENSION_num(exts), 1);
    X509_EXTENSION* ext = sk_X509_EXTENSION_value(exts, 0);
    EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(ext)), NID_subject_alt_name);
    EXPECT_EQ(X509_EXTENSION_get_critical(ext), 0);
    // X509V3_EXT_d2i decodes into a new GENERAL_NAMES, freed at the end of the case.
    auto* names = static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(ext));
    ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
    int type = 0;
    auto* value =
        static_cast<ASN1_STRING*>(GENERAL_NAME_get0_value(sk_GENERAL_NAME_value(names, 0), &type));
    // The DNS cases expect GEN_DNS and both address forms expect GEN_IPADD, holding the raw
    // address bytes.
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                          ASN1_STRING_length(value)),
              c.value);
    GENERAL_NAMES_free(names);
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    X509_REQ_free(req);
  }
}

TEST_F(CertificateRequestTest, EachKeyIsNew) {
  AgentKey other = generate_agent_key();
  // Any result other than 1 counts as different keys.
  EXPECT_NE(EVP_PKEY_eq(other.get(), key_), 1);
}

}  // namespace
}  // namespace enlister
