#include "radedevor/transport/endpoints.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace radedevor {
namespace {

std::optional<std::string> end_text(std::string_view address, int port) {
  char text[INET6_ADDRSTRLEN] = {};
  static constexpr unsigned char kV4Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (address.size() == 16 && std::memcmp(address.data(), kV4Mapped, sizeof kV4Mapped) == 0) {
    address.remove_prefix(sizeof kV4Mapped);
  }
  if (address.size() == 4) {
    ::inet_ntop(AF_INET, address.data(), text, sizeof text);
    return std::string(text) + ":" + std::to_string(port);
  }
  if (address.size() == 16) {
    ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(port);
  }
  return std::nullopt;
}

std::optional<std::string> end_text(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    // Ports in sockaddr are in network byte order, so they are converted before being written.
    return end_text(std::string_view(reinterpret_cast<const char*>(&v4.sin_addr), 4),
                    ntohs(v4.sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    return end_text(std::string_view(reinterpret_cast<const char*>(&v6.sin6_addr), 16),
                    ntohs(v6.sin6_port));
  }
  // Other families, such as Unix sockets, have no address:port form.
  return std::nullopt;
}

std::optional<std::string> joined(const std::optional<std::string>& local,
                                  const std::optional<std::string>& remote) {
  // A half-known pair is no key at all.
  if (!local || !remote) return std::nullopt;
  return *local + " " + *remote;
}

}  // namespace

std::optional<std::string> endpoints_text(std::string_view local_address, int local_port,
                                          std::string_view remote_address, int remote_port) {
  return joined(end_text(local_address, local_port), end_text(remote_address, remote_port));
}

std::optional<std::string> endpoints_of(int fd) {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t local_size = sizeof local;
  socklen_t remote_size = sizeof remote;
  // Both calls must succeed: getpeername fails on a socket that is no longer connected.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0) {
    return std::nullopt;
  }
  return joined(end_text(local), end_text(remote));
}

}  // namespace radedevor
