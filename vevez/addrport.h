// Where a command-channel server listens: an IPv4 or IPv6 address text with
// a port and, for IPv6, a scope id.
#ifndef VEVEZ_ADDRPORT_H_
#define VEVEZ_ADDRPORT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vevez {

struct Addrport {
  enum class Family { kIPv4, kIPv6 };

  Family family = Family::kIPv4;
  // Holds no control character, and is not validated further: an IPv4
  // address may be a host name for the resolver.
  std::string address;
  // Any decimal integer that was written; ports above 65535 fail only when
  // connecting (see checked_port).
  std::uint64_t port = 0;
  std::uint32_t flowinfo = 0;
  std::uint64_t scope_id = 0;

  // The address to connect to: "0.0.0.0" becomes "127.0.0.1" and "::"
  // becomes "::1"; everything else is kept.
  Addrport sending_sockaddr() const;
  // The port for a socket address; throws std::out_of_range above 65535.
  std::uint16_t checked_port() const;
  // The scope id for a socket address; throws std::out_of_range above 2^32-1.
  std::uint32_t checked_scope_id() const;

  friend bool operator==(const Addrport&, const Addrport&) = default;
};

// Reads an addrport text: IPv6 when it contains ":", else IPv4; the port
// follows the first "#" (0 without one) and an IPv6 scope id follows the
// first "%" before it (0 without one). A port or scope id that is not a
// decimal integer, or an address holding a control character (C0 or DEL),
// throws std::invalid_argument, whose text names the field but never quotes
// the addrport text.
Addrport make_addrport(std::string_view text);

}  // namespace vevez

#endif  // VEVEZ_ADDRPORT_H_
