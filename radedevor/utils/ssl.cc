/*
 * Finds the credential directory, reads its three files and builds gRPC server credentials that
 * require and verify a client certificate. find_ssl_dir tries the working directory's ssl and then
 * its parent's, through contains_all_required_ssl_files and names_regular_file.
 * load_ssl_server_credentials reads each file whole and runs unusable_tls_credentials over the
 * texts before any gRPC object is made. Files that TLS would refuse therefore stop startup with a
 * message that names the file.
 */
#include "radedevor/utils/ssl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <grpcpp/security/server_credentials.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "radedevor/failure.h"
#include "vevez/crypto_free.h"

namespace radedevor {
namespace {

// One memory BIO each, so freeing the chain frees only it.
using Bio = std::unique_ptr<BIO, vevez::CryptoFree<BIO, BIO_free_all>>;
using Certificate = std::unique_ptr<X509, vevez::CryptoFree<X509, X509_free>>;

bool names_regular_file(const std::filesystem::path& file) {
  struct stat info;
  // stat follows links, so a link to a regular file counts and a dangling one fails with ENOENT.
  // Only the three listed errno values mean absent.
  if (::stat(file.c_str(), &info) == 0) return S_ISREG(info.st_mode);
  if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return false;
  const int error = errno;  // before the text's allocations can touch it
  throw startup_system_failure(error, "cannot test " + file.string());
}

std::string read_whole_file(const std::filesystem::path& file) {
  // O_CLOEXEC keeps the descriptor out of any process this one starts.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw startup_failure("cannot read " + file.string() + ": " + std::strerror(errno));
  }
  std::string content;
  std::array<char, 8192> buffer;
  for (;;) {
    // Reads in chunks of 8192 bytes until read returns 0 at end of file. An interrupted read is
    // retried, and any other error closes the descriptor and throws.
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may change it.
      int saved = errno;
      ::close(fd);
      throw startup_failure("cannot read " + file.string() + ": " + std::strerror(saved));
    }
    content.append(buffer.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace

std::optional<std::string> unusable_tls_credentials(const std::string& key,
                                                    const std::string& cert_chain,
                                                    const std::string& root_certs) {
  // The TLS library reads each text as a C string, up to a first NUL.
  auto read_only = [](const std::string& text) { return Bio(BIO_new_mem_buf(text.c_str(), -1)); };
  auto read_certificate = [](BIO* pem) {
    // With no callback, OpenSSL uses the empty text as the passphrase, so an encrypted PEM is
    // never prompted for.
    return Certificate(PEM_read_bio_X509_AUX(pem, nullptr, nullptr, const_cast<char*>("")));
  };
  std::unique_ptr<SSL_CTX, vevez::CryptoFree<SSL_CTX, SSL_CTX_free>> context(
      SSL_CTX_new(TLS_method()));
  auto chain = read_only(cert_chain);
  // Only the first certificate of the chain text is read, and it is the one tried as the leaf.
  auto leaf = read_certificate(chain.get());
  auto pem_key = read_only(key);
  std::unique_ptr<EVP_PKEY, vevez::CryptoFree<EVP_PKEY, EVP_PKEY_free>> private_key(
      PEM_read_bio_PrivateKey(pem_key.get(), nullptr, nullptr, const_cast<char*>("")));
  // The checks run in order and fault keeps the first that fails: the certificate, then that a key
  // exists, then that the key matches the certificate, then the roots.
  std::optional<std::string> fault;
  if (!leaf || !SSL_CTX_use_certificate(context.get(), leaf.get())) {
    fault = std::string(AGENT_CERT_PATH) + " holds no certificate TLS can use";
  } else if (!private_key) {
    fault = std::string(AGENT_KEY_PATH) + " holds no private key";
  } else if (!SSL_CTX_use_PrivateKey(context.get(), private_key.get()) ||
             !SSL_CTX_check_private_key(context.get())) {
    fault = std::string(AGENT_KEY_PATH) + " is not the key of the certificate in " +
            std::string(AGENT_CERT_PATH);
  } else if (!root_certs.empty()) {
    // An empty file leaves the library with no roots at all, so that every
    // client is refused; any other text must hold a certificate.
    auto roots = read_only(root_certs);
    if (!read_certificate(roots.get())) {
      fault = std::string(ROOT_CERTS_PATH) + " holds no certificate";
    }
  }
  // Clears what the failed reads and checks left on this thread's error queue, so later TLS calls
  // do not report it.
  ERR_clear_error();
  return fault;
}

bool contains_all_required_ssl_files(const std::filesystem::path& dir) {
  for (std::string_view name : {AGENT_KEY_PATH, AGENT_CERT_PATH, ROOT_CERTS_PATH}) {
    // Stops at the first name that is not a regular file.
    if (!names_regular_file(dir / name)) return false;
  }
  return true;
}

std::optional<std::filesystem::path> find_ssl_dir(const std::filesystem::path& working_dir) {
  // parent_path of "/" is "/" itself, so the root is tested twice.
  for (const auto& base : {working_dir, working_dir.parent_path()}) {
    std::filesystem::path candidate = base / SSL_DIR_NAME;
    if (contains_all_required_ssl_files(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_ssl_dir() {
  return find_ssl_dir(std::filesystem::current_path());
}

std::shared_ptr<grpc::ServerCredentials> load_ssl_server_credentials() {
  std::optional<std::filesystem::path> dir = find_ssl_dir();
  // No directory gives no credentials, and the caller decides what that means.
  if (!dir) return nullptr;
  std::string key = read_whole_file(*dir / AGENT_KEY_PATH);
  std::string cert_chain = read_whole_file(*dir / AGENT_CERT_PATH);
  std::string root_certs = read_whole_file(*dir / ROOT_CERTS_PATH);
  // The texts are checked before gRPC sees them; the overload's header explains why.
  if (std::optional<std::string> fault = unusable_tls_credentials(key, cert_chain, root_certs)) {
    throw startup_failure("the credential files in " + dir->string() +
                          " are ones TLS cannot use: " + *fault);
  }
  grpc::SslServerCredentialsOptions options(
      GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  options.pem_root_certs = std::move(root_certs);
  options.pem_key_cert_pairs.push_back({std::move(key), std::move(cert_chain)});
  return grpc::SslServerCredentials(options);
}

}  // namespace radedevor
