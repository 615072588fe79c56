#include "enlister/credential_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "enlister/failure.h"

namespace enlister {
namespace {

[[noreturn]] void throw_os_error(int err) {
  throw Failure(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

// An open file descriptor, closed on every path.
class File {
 public:
  File(const std::filesystem::path& path, mode_t mode)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode)) {
    if (fd_ < 0) throw_os_error(errno);
  }
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  void chmod(mode_t mode) {
    if (::fchmod(fd_, mode) != 0) throw_os_error(errno);
  }

  void write_all(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_os_error(errno);
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw_os_error(errno);
  }

 private:
  int fd_;
};

void write_file(const std::filesystem::path& path, std::string_view content) {
  File file(path, 0666);
  file.write_all(content);
  file.close();
}

}  // namespace

void write_credential_files(const std::filesystem::path& dir,
                            const std::function<std::string()>& key_text,
                            std::string_view client_root_certificate,
                            std::string_view server_certificate) {
  {
    File key(dir / "agent.key", 0600);
    // The mode given to open() does not apply to a file that already exists.
    key.chmod(0600);
    key.write_all(key_text());
    key.close();
  }
  write_file(dir / "ca.pem", client_root_certificate);
  write_file(dir / "agent.crt", server_certificate);
}

}  // namespace enlister
