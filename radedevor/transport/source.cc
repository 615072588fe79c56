/*
 * Turns a peer's socket address into its charged source: dotted IPv4, or an IPv6 /64 network.
 */
#include "radedevor/transport/source.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace radedevor {

std::string source_of(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return text;
  }
  if (address.ss_family != AF_INET6) return "unknown";
  in6_addr bytes = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&bytes)) {
    in_addr v4{};
    // A mapped address keeps its IPv4 address in its last four bytes.
    std::memcpy(&v4, &bytes.s6_addr[12], sizeof v4);
    ::inet_ntop(AF_INET, &v4, text, sizeof text);
    return text;
  }
  // Zeroing the low 64 bits makes every address of one /64 print alike.
  std::memset(&bytes.s6_addr[8], 0, 8);
  ::inet_ntop(AF_INET6, &bytes, text, sizeof text);
  return std::string(text) + "/64";
}

}  // namespace radedevor
