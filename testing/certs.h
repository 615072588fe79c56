// Throw-away X.509 material for tests of TLS clients and servers: a CA and
// certificates that it signs, all as PEM text with EC P-256 keys.
#ifndef TESTING_CERTS_H_
#define TESTING_CERTS_H_

#include <string>
#include <vector>

namespace testutil {

// A certificate and its private key (PKCS #8), both PEM.
struct Pem {
  std::string cert;
  std::string key;
};

// A self-signed CA certificate named `common_name`, valid from a day ago for
// ten years. Throws std::runtime_error when OpenSSL fails.
Pem make_ca(const std::string& common_name);

// A leaf certificate signed by `ca`, usable for both TLS server and client
// authentication. Each SAN is an IP address if it parses as one, else a DNS
// name. Throws std::runtime_error when `ca` does not parse or OpenSSL fails.
Pem issue_cert(const Pem& ca, const std::string& common_name, const std::vector<std::string>& sans);

// A PEM leaf certificate signed by `ca` for the key of the PEM certificate
// request `request_pem`, as a CA answers a request. Throws std::runtime_error
// when `ca` or the request does not parse or OpenSSL fails.
std::string certify_request(const Pem& ca, const std::string& request_pem);

}  // namespace testutil

#endif  // TESTING_CERTS_H_
