// Where a client connection comes from, as the agent charges it: what one
// source may hold of the agent's connections, and which source a flood is
// refused from.
#ifndef RADEDEVOR_TRANSPORT_SOURCE_H_
#define RADEDEVOR_TRANSPORT_SOURCE_H_

#include <sys/socket.h>

#include <string>

namespace radedevor {

// The source of a peer at `address`: an IPv4 address in dotted form (an
// IPv4-mapped IPv6 address included), or for IPv6 the /64 network, as
// "2001:db8:1:2::/64", since one IPv6 host commonly holds a whole /64 to
// pick addresses from. "unknown" for any other family.
std::string source_of(const sockaddr_storage& address);

}  // namespace radedevor

#endif  // RADEDEVOR_TRANSPORT_SOURCE_H_
