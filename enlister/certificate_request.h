// The agent's RSA key and its PKCS #10 certificate signing request.
#ifndef ENLISTER_CERTIFICATE_REQUEST_H_
#define ENLISTER_CERTIFICATE_REQUEST_H_

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "enlister/crypto.h"

namespace enlister {

// The single subjectAltName of the request.
struct AltName {
  enum class Kind { kDns, kIp };
  Kind kind;
  std::string value;  // an ASCII domain, or the 4 or 16 address bytes
};

// The agent host as the host parser serialises it (a domain, a dotted IPv4
// address, or an IPv6 address in brackets) as an alternative name.
AltName alt_name_for_host(const std::string& serialized_host);

using AgentKey = std::unique_ptr<EVP_PKEY, CryptoFree<EVP_PKEY, EVP_PKEY_free>>;

// A new RSA key, 2048 bits, exponent 65537. Throws Failure with the crypto
// library's error.
AgentKey generate_agent_key();

// The PEM request signed with `key` (SHA-256): subject CN "Quarvel Agent" as
// a UTF8String and one non-critical subjectAltName `name`. Throws Failure.
std::string make_certificate_request(EVP_PKEY* key, const AltName& name);

// `key` as an unencrypted PKCS #8 PEM text. Throws Failure.
std::string private_key_pem(EVP_PKEY* key);

}  // namespace enlister

#endif  // ENLISTER_CERTIFICATE_REQUEST_H_
