// The mutual-TLS credentials of the server, from the credential directory
// `ssl` in the working directory or in its parent.
#ifndef RADEDEVOR_UTILS_SSL_H_
#define RADEDEVOR_UTILS_SSL_H_

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <grpcpp/security/server_credentials.h>

namespace radedevor {

inline constexpr std::string_view SSL_DIR_NAME = "ssl";
inline constexpr std::string_view AGENT_KEY_PATH = "agent.key";
inline constexpr std::string_view AGENT_CERT_PATH = "agent.crt";
inline constexpr std::string_view ROOT_CERTS_PATH = "ca.pem";

// Whether agent.key, agent.crt and ca.pem in `dir` are each a regular file
// (following symbolic links), tested in that order up to the first that is
// not. A missing name, dangling link, non-directory on the path or link loop
// counts as absent; any other failure throws std::system_error.
bool contains_all_required_ssl_files(const std::filesystem::path& dir);

// `working_dir`/ssl, else its parent's ssl, whichever holds all three files;
// nullopt for neither. `working_dir` is absolute with links resolved.
std::optional<std::filesystem::path> find_ssl_dir(const std::filesystem::path& working_dir);
// The same from the process's working directory.
std::optional<std::filesystem::path> find_ssl_dir();

// Why the TLS library would refuse to serve with these PEM texts, checked as
// it checks them; nullopt when it would take them. The agent hands gRPC its
// connections itself, and gRPC, given credentials it cannot use there, starts
// all the same and leaves every connection unanswered, so they are checked
// before it is.
std::optional<std::string> unusable_tls_credentials(const std::string& key,
                                                    const std::string& cert_chain,
                                                    const std::string& root_certs);

// Credentials requiring and verifying a client certificate against ca.pem,
// serving agent.key with agent.crt; nullptr when there is no credential
// directory. Throws std::runtime_error when a file cannot be read or TLS
// cannot use what it holds.
std::shared_ptr<grpc::ServerCredentials> load_ssl_server_credentials();

}  // namespace radedevor

#endif  // RADEDEVOR_UTILS_SSL_H_
