#include "enlister/prompts.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace enlister {
namespace {

void draw(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void show_error(std::string_view message) { draw("error: " + std::string(message) + "\n"); }

[[noreturn]] void throw_terminal_error(int err) { throw PromptUnavailable(std::strerror(err)); }

// The terminal the answers come from: standard input when it is one, else
// the process's controlling terminal.
class Terminal {
 public:
  Terminal() {
    if (!::isatty(STDERR_FILENO)) throw PromptUnavailable("Not a terminal");
    if (::isatty(STDIN_FILENO)) {
      fd_ = STDIN_FILENO;
      return;
    }
    fd_ = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) throw_terminal_error(errno);
    owned_ = true;
  }
  ~Terminal() {
    if (owned_) ::close(fd_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int fd() const { return fd_; }

  // One line without its line feed, as the terminal's line editing left it.
  std::string read_line() {
    std::string line;
    while (true) {
      char c;
      ssize_t n = ::read(fd_, &c, 1);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_terminal_error(errno);
      }
      if (n == 0) throw PromptUnavailable("unexpected end of input");
      if (c == '\n') return line;
      line.push_back(c);
    }
  }

 private:
  int fd_ = -1;
  bool owned_ = false;
};

// Echo stays off only while a secret is asked for; a signal that ends the
// process meanwhile restores it first. Echo goes off before the prompt is
// drawn, so nothing typed in answer to it is ever shown, and the terminal
// settings change without flushing, so keys typed ahead are kept.
int echo_fd = -1;
struct termios echo_saved;

void restore_echo_and_reraise(int sig) {
  if (echo_fd >= 0) ::tcsetattr(echo_fd, TCSANOW, &echo_saved);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

class HiddenInput {
 public:
  explicit HiddenInput(int fd) {
    if (::tcgetattr(fd, &echo_saved) != 0) throw_terminal_error(errno);
    struct termios hidden = echo_saved;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden.c_lflag |= ECHONL;
    echo_fd = fd;
    for (int sig : SIGNALS) std::signal(sig, restore_echo_and_reraise);
    if (::tcsetattr(fd, TCSANOW, &hidden) != 0) {
      int err = errno;
      restore();
      throw_terminal_error(err);
    }
  }
  ~HiddenInput() { restore(); }
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

 private:
  static constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

  void restore() {
    ::tcsetattr(echo_fd, TCSADRAIN, &echo_saved);
    echo_fd = -1;
    for (int sig : SIGNALS) std::signal(sig, SIG_DFL);
  }
};

std::string read_secret(Terminal& terminal, std::string_view text) {
  HiddenInput hidden(terminal.fd());
  while (true) {
    draw(std::string(text) + ": ");
    std::string answer = terminal.read_line();
    if (!answer.empty()) return answer;
  }
}

}  // namespace

std::string ask(std::string_view text, const std::optional<std::string>& default_answer,
                const AnswerCheck& check) {
  Terminal terminal;
  std::string question(text);
  if (default_answer) question += " [" + *default_answer + "]";
  question += ": ";
  while (true) {
    draw(question);
    std::string answer = terminal.read_line();
    if (answer.empty()) {
      if (!default_answer) continue;
      answer = *default_answer;
    }
    if (check) {
      if (std::optional<std::string> refusal = check(answer)) {
        show_error(*refusal);
        continue;
      }
    }
    return answer;
  }
}

std::string ask_confirmed_secret(std::string_view text, std::string_view confirm_text,
                                 std::string_view mismatch) {
  Terminal terminal;
  while (true) {
    std::string first = read_secret(terminal, text);
    std::string second = read_secret(terminal, confirm_text);
    if (first == second) return first;
    show_error(mismatch);
  }
}

}  // namespace enlister
