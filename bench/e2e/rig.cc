#include "bench/e2e/rig.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Probes with a plain TCP connect to the loopback address and closes the socket at once, so each
// probe is one short connection.
bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Waits until the agent listens; its log tells why when it ends instead.
void wait_listening(const Child& agent, int port) {
  // Polls every 10 ms for at most 30 seconds. It throws as soon as the agent process has ended,
  // without waiting out the deadline.
  const Clock::time_point until = Clock::now() + std::chrono::seconds(30);
  while (!accepts_connections(port)) {
    if (agent.ended() || Clock::now() > until) {
      std::ifstream log(agent.log());
      throw std::runtime_error("the agent does not listen on port " + std::to_string(port) + ":\n" +
                               std::string(std::istreambuf_iterator<char>(log), {}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

Rig::Rig(const Programs& programs, std::size_t zones, std::size_t records)
    : standin_({programs.standin.string(), "--zones", std::to_string(zones), "--records",
                std::to_string(records)},
               {}, programs.scratch, programs.scratch / "standin.log"),
      channel_(standin_.read_line(std::chrono::seconds(30))),
      port_(free_port()),
      // The working directory and its parent hold no ssl/ folder, so the
      // agent serves plain text.
      agent_({programs.agent.string()},
             {"PORT=" + std::to_string(port_), "LOGLEVEL=" + programs.loglevel},
             programs.scratch / "agent", programs.scratch / "agent.log") {
  // The constructor returns only once the agent listens, so agent_address() can be dialled at
  // once. If this throws, the Child members already built are destroyed.
  wait_listening(agent_, port_);
}

}  // namespace e2e
