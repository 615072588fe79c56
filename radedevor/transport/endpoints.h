// The two ends of a client connection as one text, the key by which the
// agent finds the gRPC library's own record of a connection it accepted:
// "<local address>:<port> <remote address>:<port>", an IPv4-mapped IPv6
// address written as IPv4, as the library writes it.
#ifndef RADEDEVOR_TRANSPORT_ENDPOINTS_H_
#define RADEDEVOR_TRANSPORT_ENDPOINTS_H_

#include <optional>
#include <string>
#include <string_view>

namespace radedevor {

// From the raw address bytes (4 for IPv4, 16 for IPv6) and ports of each
// end; nullopt when an address has another length.
std::optional<std::string> endpoints_text(std::string_view local_address, int local_port,
                                          std::string_view remote_address, int remote_port);

// Those of the connected TCP socket `fd`; nullopt when the system cannot
// tell them (a socket of another family, or one no longer connected).
std::optional<std::string> endpoints_of(int fd);

}  // namespace radedevor

#endif  // RADEDEVOR_TRANSPORT_ENDPOINTS_H_
