// The check of the certificates a management server's reply carries, on
// arbitrary texts: it either accepts or throws Failure, and it accepts a
// certificate text only when that text holds a PEM block at all.
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "enlister/failure.h"
#include "enlister/issued_certificates.h"

namespace {

// One key for every input: making one costs far more than a check.
EVP_PKEY* fuzz_key() {
  static EVP_PKEY* key = EVP_EC_gen("P-256");
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte splits the rest into the server certificate and the root.
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = std::min<std::size_t>(data[0] * rest.size() / 255, rest.size());
  enlister::BootstrapAgentResponse issued{std::string(rest.substr(0, split)),
                                          std::string(rest.substr(split))};
  try {
    enlister::check_issued_certificates(fuzz_key(), issued);
  } catch (const enlister::Failure&) {
    return 0;
  }
  const std::string_view begin = "-----BEGIN";
  if (issued.server_certificate.find(begin) == std::string::npos ||
      issued.client_root_certificate.find(begin) == std::string::npos) {
    std::abort();
  }
  return 0;
}
