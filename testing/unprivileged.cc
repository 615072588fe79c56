/*
 * Runs a callback in a forked child that, when the parent is root, gives up all groups and
 * switches to UNPRIVILEGED_ID, and sends its result text back over a pipe. The parent reads the
 * pipe until end of file, reaps the child, and returns the text only when the child exited with
 * status 0. Every failure along the way (pipe, fork, dropping, a throw, an abnormal end) becomes a
 * text starting with "child:".
 */
#include "testing/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace testutil {
namespace {

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string drop_privileges() {
  if (::geteuid() != 0) return "";
  // Groups are dropped before the gid and uid, because once setuid has run the process can no
  // longer change its groups or gid.
  if (::setgroups(0, nullptr) != 0) return std::string("setgroups: ") + std::strerror(errno);
  if (::setgid(UNPRIVILEGED_ID) != 0) return std::string("setgid: ") + std::strerror(errno);
  if (::setuid(UNPRIVILEGED_ID) != 0) return std::string("setuid: ") + std::strerror(errno);
  return "";
}

// The child's whole life: its result goes to `fd`, and it ends by _exit so
// that nothing of the parent's (test framework, leak check) runs twice.
[[noreturn]] void run_child(int fd, const std::function<std::string()>& check) {
  std::string result;
  if (std::string failure = drop_privileges(); !failure.empty()) {
    result = "child: cannot drop privileges: " + failure;
  } else {
    try {
      result = check();
    } catch (const std::exception& e) {
      result = std::string("child: check threw: ") + e.what();
    } catch (...) {
      result = "child: check threw";
    }
  }
  write_all(fd, result);
  ::_exit(0);
}

}  // namespace

std::string run_unprivileged(const std::function<std::string()>& check) {
  int fds[2];
  if (::pipe(fds) != 0) return std::string("child: pipe: ") + std::strerror(errno);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::string("child: fork: ") + std::strerror(errno);
  }
  if (pid == 0) {
    ::close(fds[0]);
    run_child(fds[1], check);
  }
  ::close(fds[1]);
  std::string result;
  char buf[4096];
  while (true) {
    // The parent closed its write end just before, else this read would never see end of file
    // while the child lives.
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A check that calls _exit with a nonzero status, or a child killed by a signal, ends here, and
  // whatever it wrote is discarded.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "child: ended abnormally (wait status " + std::to_string(status) + ")";
  }
  return result;
}

}  // namespace testutil
