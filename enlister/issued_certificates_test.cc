#include "enlister/issued_certificates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/str_replace.h"
#include "enlister/certificate_request.h"
#include "enlister/failure.h"
#include "testing/certs.h"

namespace enlister {
namespace {

constexpr char CANNOT_USE[] =
    "The agent cannot use the certificates that Quarvel issued; no file was written";

// The failure's whole chain, or nothing when the check passes.
std::vector<std::string> check_chain(EVP_PKEY* key, const BootstrapAgentResponse& issued) {
  try {
    check_issued_certificates(key, issued);
    return {};
  } catch (const Failure& e) {
    std::vector<std::string> chain{e.message()};
    for (const std::string& cause : e.causes()) chain.push_back(cause);
    return chain;
  }
}

TEST(IssuedCertificates, AcceptsWhatTheAgentCanServe) {
  AgentKey key = generate_agent_key();
  const testutil::Pem ca = testutil::make_ca("Issuing CA");
  const testutil::Pem other_root = testutil::make_ca("Other root");
  const std::string leaf = testutil::certify_request(
      ca, make_certificate_request(key.get(), alt_name_for_host("agent.example")));
  struct Case {
    const char* label;
    std::string server_certificate, client_root_certificate;
  };
  const Case cases[] = {
      {"one certificate each", leaf, ca.cert},
      {"a chain and a bundle", leaf + ca.cert, ca.cert + other_root.cert},
      {"text around the blocks", "issued:\n" + leaf + "end\n", "# roots\n" + ca.cert},
      {"CR LF line ends", absl::StrReplaceAll(leaf, {{"\n", "\r\n"}}),
       absl::StrReplaceAll(ca.cert, {{"\n", "\r\n"}})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_chain(key.get(), {c.server_certificate, c.client_root_certificate}),
              std::vector<std::string>{})
        << c.label;
  }
}

TEST(IssuedCertificates, RefusalsNameTheMemberTheFileAndTheFault) {
  AgentKey key = generate_agent_key();
  const testutil::Pem ca = testutil::make_ca("Issuing CA");
  const std::string leaf = testutil::certify_request(
      ca, make_certificate_request(key.get(), alt_name_for_host("agent.example")));
  // A key of the same type as the generated one: the key comparison tells a
  // key of another type apart by its type alone.
  AgentKey other_key = generate_agent_key();
  const std::string other_leaf = testutil::certify_request(
      ca, make_certificate_request(other_key.get(), alt_name_for_host("agent.example")));
  const std::string body = leaf.substr(leaf.find('\n') + 1);
  // A certificate block that claims to be encrypted must not make the check
  // ask for a password.
  const std::string encrypted =
      "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\n"
      "DEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\n" +
      body;
  const std::string server = "serverCertificate (for agent.crt) ";
  const std::string root = "clientRootCertificate (for ca.pem) ";
  struct Case {
    const char* label;
    std::string server_certificate, client_root_certificate;
    std::string cause;  // the first cause; an unreadable certificate has the crypto library's next
  };
  const Case cases[] = {
      {"another kind of PEM block", ca.key, ca.cert, server + "holds no PEM certificate"},
      {"the CA in place of the leaf", ca.cert, ca.cert,
       server + "does not begin with a certificate for the generated key"},
      {"a leaf for another RSA key", other_leaf + leaf, ca.cert,
       server + "does not begin with a certificate for the generated key"},
      {"a block without its end", leaf.substr(0, leaf.size() - 10), ca.cert,
       server + "holds a PEM certificate that cannot be read"},
      {"an encrypted block", leaf, encrypted, root + "holds a PEM certificate that cannot be read"},
      {"a block whose contents are not a certificate", leaf,
       "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       root + "holds a PEM certificate that cannot be read"},
      {"only whitespace", leaf, "\n \n", root + "holds no PEM certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> chain =
        check_chain(key.get(), {c.server_certificate, c.client_root_certificate});
    ASSERT_GE(chain.size(), 2u);
    EXPECT_EQ(chain[0], CANNOT_USE);
    EXPECT_EQ(chain[1], c.cause);
    // Only an unreadable certificate carries a further cause, and never an
    // empty one.
    EXPECT_EQ(chain.size(), c.cause.ends_with("cannot be read") ? 3u : 2u);
    if (chain.size() == 3) {
      EXPECT_NE(chain[2], "");
    }
  }
}

}  // namespace
}  // namespace enlister
