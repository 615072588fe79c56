// A descriptor owned by one object: closed when the owner is destroyed or
// given another, so no error path has to close it by hand.
#ifndef RADEDEVOR_TRANSPORT_UNIQUE_FD_H_
#define RADEDEVOR_TRANSPORT_UNIQUE_FD_H_

#include <unistd.h>

#include <utility>

namespace radedevor {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Owns `fd`; a negative `fd` is none.
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes the descriptor held, if any, and owns `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

}  // namespace radedevor

#endif  // RADEDEVOR_TRANSPORT_UNIQUE_FD_H_
