// The host parser and serializers: domains, IPv4 and IPv6 addresses, and
// the opaque hosts of non-special URLs.
#ifndef WEBURL_HOST_H_
#define WEBURL_HOST_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace weburl {

// The texts of a failed host, one per class of fault; callers show them as
// the reason a host was refused.
inline constexpr const char* kEmptyHost = "empty host";
inline constexpr const char* kInvalidDomainCharacter = "invalid domain character";
inline constexpr const char* kInvalidInternationalDomain = "invalid international domain name";
inline constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
inline constexpr const char* kInvalidIpv6 = "invalid IPv6 address";

bool is_forbidden_host_code_point(unsigned char c);
bool is_forbidden_domain_code_point(unsigned char c);

// Parses a host as it stands in a URL (UTF-8, possibly percent-encoded) and
// returns its serialization. `is_opaque` selects the rules of a non-special
// URL. Throws ParseError when the input is not a valid host.
std::string host_parse(std::string_view input, bool is_opaque);

// An IPv4 address in any of its number forms ("0x7f.1", "017700000001").
// Throws ParseError when a part is not a number or the value is too large.
std::uint32_t parse_ipv4(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);

// An IPv6 address without its brackets, with "::" and a trailing dotted
// IPv4 part allowed. Throws ParseError when malformed.
std::array<std::uint16_t, 8> parse_ipv6(std::string_view input);
// Lower-case hexadecimal, the first longest run of two or more zero pieces
// written as "::"; no brackets.
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

}  // namespace weburl

#endif  // WEBURL_HOST_H_
