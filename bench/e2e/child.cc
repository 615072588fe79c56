/*
 * Starts a program as a child process, with pipes on its standard input and output and its
 * standard error sent to a log file, and stops it when the object is destroyed. Each live pid sits
 * in a fixed table of atomic slots, so a signal handler can kill every child without locks or
 * allocation. It also reads lines from the child with a timeout and finds a free loopback port.
 */
#include "bench/e2e/child.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The pids a signal handler may have to kill; 0 is a free slot.
std::array<std::atomic<pid_t>, 16> running_children{};

// Claims the first empty slot with a compare-and-swap, so concurrent starts never take the same
// slot; a seventeenth live child throws.
void remember(pid_t pid) {
  for (auto& slot : running_children) {
    pid_t free = 0;
    if (slot.compare_exchange_strong(free, pid)) return;
  }
  throw std::runtime_error("too many child processes");
}

void forget(pid_t pid) {
  for (auto& slot : running_children) {
    pid_t expected = pid;
    slot.compare_exchange_strong(expected, 0);
  }
}

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The driver's environment with `changes` ("NAME=value") set over it.
std::vector<std::string> merged_environment(const std::vector<std::string>& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Keys by the text before the first '=', so a change such as PATH=x replaces the inherited
    // PATH instead of adding a second entry.
    vars[entry.substr(0, entry.find('='))] = entry;
  }
  for (const std::string& entry : changes) vars[entry.substr(0, entry.find('='))] = entry;
  std::vector<std::string> merged;
  for (auto& [name, entry] : vars) merged.push_back(std::move(entry));
  return merged;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::filesystem::path& cwd, const std::filesystem::path& log)
    : name_(argv.at(0)), log_(log) {
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = merged_environment(env);
  // Every string and pointer array is built before fork, because the child must not allocate
  // between fork and execve.
  std::vector<char*> arg_ptrs = pointers(args);
  std::vector<char*> env_ptrs = pointers(environment);
  const std::string dir = cwd.string();
  int to_child[2];
  int from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) fail("pipe");
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0) fail("open " + log.string());
  const pid_t parent = ::getpid();

  pid_ = ::fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, the death signal will never come, so the child
    // exits at once.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(to_child[0], STDIN_FILENO);
    ::dup2(from_child[1], STDOUT_FILENO);
    ::dup2(log_fd, STDERR_FILENO);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    ::_exit(127);
  }
  remember(pid_);
  ::close(to_child[0]);
  ::close(from_child[1]);
  ::close(log_fd);
  // The parent keeps only the write end of the child's input and the read end of its output;
  // closing the other ends lets end-of-file reach each side.
  in_ = to_child[1];
  out_ = from_child[0];
}

Child::~Child() {
  ::close(in_);
  ::close(out_);
  ::kill(pid_, SIGTERM);
  // After SIGTERM, the child gets up to five seconds, checked every 5 ms, before SIGKILL and a
  // blocking wait.
  const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  forget(pid_);
}

std::string Child::read_line(std::chrono::milliseconds timeout) {
  const Clock::time_point until = Clock::now() + timeout;
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd ready{out_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      throw std::runtime_error(name_ + ": no line on standard output in time");
    }
    char c;
    // Reads one byte at a time, so nothing past the newline is taken from the pipe and lost to the
    // next call.
    const ssize_t n = ::read(out_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(name_ + ": ended before it printed a line");
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// WNOWAIT leaves an exited child unreaped, so the destructor's waitpid can still collect it.
bool Child::ended() const {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

// Uses only atomic loads and kill, which are safe inside a signal handler.
void kill_children_now() {
  for (auto& slot : running_children) {
    const pid_t pid = slot.load();
    if (pid > 0) ::kill(pid, SIGKILL);
  }
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    fail("bind 127.0.0.1:0");
  }
  ::close(fd);
  // Binding to port 0 lets the kernel choose an unused port, which getsockname reads back before
  // the socket is closed.
  return ntohs(address.sin_port);
}

}  // namespace e2e
