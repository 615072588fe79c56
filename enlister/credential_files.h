// Writing the agent's three TLS credential files.
#ifndef ENLISTER_CREDENTIAL_FILES_H_
#define ENLISTER_CREDENTIAL_FILES_H_

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace enlister {

// Writes agent.key, ca.pem and agent.crt into `dir`, in that order, each
// created or truncated. agent.key gets mode 0600 (an existing one is changed
// to 0600 before anything is written into it) and its text is made by
// `key_text` only once the file is open. The certificates are written byte
// for byte. Throws Failure with the operating system's (or `key_text`'s)
// error at the first fault; files written before it stay.
void write_credential_files(const std::filesystem::path& dir,
                            const std::function<std::string()>& key_text,
                            std::string_view client_root_certificate,
                            std::string_view server_certificate);

}  // namespace enlister

#endif  // ENLISTER_CREDENTIAL_FILES_H_
