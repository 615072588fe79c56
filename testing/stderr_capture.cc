/*
 * Captures descriptor 2 in an anonymous memory file: the constructor saves the old descriptor and
 * points 2 at the file, text() reads the file back, and the destructor points 2 at the saved
 * descriptor again.
 */
#include "testing/stderr_capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace testutil {

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  file_fd_ = ::memfd_create("stderr-capture", MFD_CLOEXEC);
  if (file_fd_ < 0) throw std::system_error(errno, std::generic_category(), "memfd_create");
  saved_fd_ = ::dup(STDERR_FILENO);
  if (saved_fd_ < 0 || ::dup2(file_fd_, STDERR_FILENO) < 0) {
    throw std::system_error(errno, std::generic_category(), "redirecting standard error");
  }
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  ::dup2(saved_fd_, STDERR_FILENO);
  ::close(saved_fd_);
  ::close(file_fd_);
}

std::string StderrCapture::text() const {
  std::fflush(stderr);
  std::string content;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    // pread leaves alone the offset that descriptor 2 shares with file_fd_, so later writes still
    // append after what was read.
    ssize_t n = ::pread(file_fd_, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return content;
}

}  // namespace testutil
