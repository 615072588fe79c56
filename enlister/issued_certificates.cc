#include "enlister/issued_certificates.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <string>
#include <string_view>
#include <vector>

#include "enlister/crypto.h"
#include "enlister/failure.h"

namespace enlister {
namespace {

constexpr char CANNOT_USE[] =
    "The agent cannot use the certificates that Quarvel issued; no file was written";

// A certificate is never encrypted: an encrypted block is unreadable rather
// than a reason to ask for a password on the terminal.
int no_password(char*, int, int, void*) { return 0; }

// Every PEM certificate of `text`, in order. `label` names the text in
// messages. Throws Failure when there is none or one cannot be read.
std::vector<Certificate> read_certificates(std::string_view text, const std::string& label) {
  if (text.empty()) throw Failure(label + " is empty");
  // The reply body's bound keeps the size within an int.
  Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) throw_crypto("cannot read certificates");
  std::vector<Certificate> certificates;
  ERR_clear_error();
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, &no_password, nullptr)) {
    certificates.emplace_back(certificate);
  }
  // The reading always ends with "no start line" at the end of the text.
  unsigned long last = ERR_peek_last_error();
  if (last != 0 &&
      !(ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE)) {
    throw Failure(label + " holds a PEM certificate that cannot be read",
                  Failure(take_crypto_error("unreadable certificate")));
  }
  ERR_clear_error();
  if (certificates.empty()) throw Failure(label + " holds no PEM certificate");
  return certificates;
}

void check(EVP_PKEY* key, const BootstrapAgentResponse& issued) {
  const std::string server_label = "serverCertificate (for agent.crt)";
  std::vector<Certificate> chain = read_certificates(issued.server_certificate, server_label);
  EVP_PKEY* certified = X509_get0_pubkey(chain.front().get());
  if (certified == nullptr || EVP_PKEY_eq(certified, key) != 1) {
    ERR_clear_error();
    throw Failure(server_label + " does not begin with a certificate for the generated key");
  }
  read_certificates(issued.client_root_certificate, "clientRootCertificate (for ca.pem)");
}

}  // namespace

void check_issued_certificates(EVP_PKEY* key, const BootstrapAgentResponse& issued) {
  try {
    check(key, issued);
  } catch (const Failure& e) {
    throw Failure(CANNOT_USE, e);
  }
}

}  // namespace enlister
