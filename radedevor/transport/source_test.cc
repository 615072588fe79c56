/*
 * Checks source_of on socket addresses built from text, covering IPv4, IPv4-mapped and IPv6
 * addresses that share a /64 or differ in it, and a family that is neither.
 */
#include "radedevor/transport/source.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <string>

#include <gtest/gtest.h>

namespace radedevor {
namespace {

// `text`, an IPv4 or IPv6 address, as a peer's socket address.
sockaddr_storage peer(const std::string& text) {
  sockaddr_storage address{};
  auto& v4 = reinterpret_cast<sockaddr_in&>(address);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
  // IPv4 is tried first. Text that is neither form fails the test and yields an all-zero IPv6
  // address.
  if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
  } else {
    EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr), 1) << text;
    v6.sin6_family = AF_INET6;
  }
  return address;
}

// "::1" has only zero bits in its first 64, so its network prints as "::/64".
TEST(Source, AnIpv4AddressAloneAnIpv6AddressByItsSlash64) {
  const struct {
    const char* peer;
    const char* source;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      // Every bit past the first 64 is the host's to choose.
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
  };
  for (const auto& c : cases) EXPECT_EQ(source_of(peer(c.peer)), c.source) << c.peer;
}

TEST(Source, AnotherFamilyIsUnknown) {
  sockaddr_storage address{};
  // Only the family is set; source_of reads no address bytes for it.
  address.ss_family = AF_UNIX;
  EXPECT_EQ(source_of(address), "unknown");
}

}  // namespace
}  // namespace radedevor
