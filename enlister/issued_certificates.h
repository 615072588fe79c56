// The check of the certificates that the management server issues, made
// before any credential file is written: files the agent cannot start with,
// or start with but refuse every client, are never written.
#ifndef ENLISTER_ISSUED_CERTIFICATES_H_
#define ENLISTER_ISSUED_CERTIFICATES_H_

#include <openssl/evp.h>

#include "enlister/reply.h"

namespace enlister {

// Returns when the server certificate holds PEM certificates, all readable,
// the first for the public half of `key` (the agent serves the first with
// its key), and the client root certificate holds PEM certificates, all
// readable. Otherwise throws Failure whose cause names the reply member, its
// file and what is wrong: empty, no PEM certificate, an unreadable one (with
// the crypto library's reason), or not for the generated key.
void check_issued_certificates(EVP_PKEY* key, const BootstrapAgentResponse& issued);

}  // namespace enlister

#endif  // ENLISTER_ISSUED_CERTIFICATES_H_
