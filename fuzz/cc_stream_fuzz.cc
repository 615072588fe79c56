// Plays a command-channel server to a client Connection: a valid version
// reply, then the fuzz input as the rest of the stream, which the client
// reads until it fails. Every run of 19 'N's in the input is replaced by the
// client's nonce (zero-padded decimal, the same length), so that inputs can
// pass the `_pnon` check and reach the later checks.
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "vevez/connection.h"
#include "vevez/message.h"
#include "vevez/wire.h"

namespace {

constexpr std::size_t NONCE_DIGITS = 19;
const std::string PLACEHOLDER(NONCE_DIGITS, 'N');

bool read_exact(int fd, char* out, std::size_t count) {
  for (std::size_t got = 0; got < count;) {
    const ssize_t n = ::recv(fd, out + got, count - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

void send_all(int fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the client stopped reading and closed
    sent += static_cast<std::size_t>(n);
  }
}

void serve(int fd, std::string input) {
  char header[4];
  if (!read_exact(fd, header, 4)) return;
  const auto* u = reinterpret_cast<const unsigned char*>(header);
  std::string body((std::size_t{u[0]} << 24) | (u[1] << 16) | (u[2] << 8) | u[3], '\0');
  if (!read_exact(fd, body.data(), body.size())) return;
  const vevez::Table request = vevez::from_wire(body, std::nullopt);
  const std::string nonce = *request.table("_ctrl")->binary("_snon");

  char padded[NONCE_DIGITS + 1];
  std::snprintf(padded, sizeof padded, "%019llu", std::stoull(nonce));
  for (std::size_t at = input.find(PLACEHOLDER); at != std::string::npos;
       at = input.find(PLACEHOLDER, at + NONCE_DIGITS)) {
    input.replace(at, NONCE_DIGITS, padded);
  }
  vevez::Table reply = vevez::reply_to(request);
  vevez::Table& ctrl = *reply.table("_ctrl");
  ctrl.set("_snon", "5");
  ctrl.set("_sseq", "7");
  ctrl.set("_pnon", nonce);
  send_all(fd, vevez::to_wire(reply, std::nullopt) + input);
  ::shutdown(fd, SHUT_WR);
}

// One long-lived server thread: starting a thread per input costs more than
// the input itself.
class ServerThread {
 public:
  ServerThread() : thread_([this] { run(); }) { thread_.detach(); }

  void start(int fd, std::string input) {
    std::lock_guard<std::mutex> lock(lock_);
    fd_ = fd;
    input_ = std::move(input);
    busy_ = true;
    wake_.notify_all();
  }

  void wait() {
    std::unique_lock<std::mutex> lock(lock_);
    wake_.wait(lock, [this] { return !busy_; });
  }

 private:
  void run() {
    for (;;) {
      std::unique_lock<std::mutex> lock(lock_);
      wake_.wait(lock, [this] { return busy_ && fd_ >= 0; });
      const int fd = fd_;
      std::string input = std::move(input_);
      fd_ = -1;
      lock.unlock();
      serve(fd, std::move(input));
      lock.lock();
      busy_ = false;
      wake_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  int fd_ = -1;
  std::string input_;
  bool busy_ = false;
  std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ServerThread* server = new ServerThread();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  server->start(fds[1], std::string(reinterpret_cast<const char*>(data), size));
  try {
    vevez::Connection connection(fds[0], std::nullopt, vevez::EncryptionPolicy::DESIRED);
    for (;;) connection.read();
  } catch (const std::exception&) {
    // Every failure is an orderly end of the stream for the client.
  }
  // The connection has closed its end, so a server still sending gets EPIPE.
  server->wait();
  ::close(fds[1]);
  return 0;
}
