// Gateways of IPSECKEY and relays of AMTRELAY share one shape: a type 0 to 3
// selects none ("."), an IPv4 address, an IPv6 address or a domain name.
#include <array>

#include "dnstext/error.h"
#include "dnstext/internal/field_text.h"
#include "dnstext/internal/special_fields.h"

namespace dnstext {
namespace {

// Type 3 takes its text through name_text, so a name keeps its raw escapes; types 0 to 2 reject
// quoted tokens through bare_text. Items are pushed here, and only a type 3 name is printed back,
// from the wire bytes just appended.
void read_gateway(unsigned type, const Token& token, const Name& origin, std::string& wire,
                  Items& items) {
  std::string scratch;
  std::string_view text = type == 3 ? name_text(token) : bare_text(token, scratch, "gateway");
  switch (type) {
    case 0:
      if (text != ".") throw ParseError("gateway of type 0 must be '.'");
      // Type 0 writes no wire bytes at all.
      items.emplace_back(".");
      return;
    case 1: {
      std::array<std::uint8_t, 4> a{};
      if (!parse_ipv4(text, a))
        throw ParseError("invalid IPv4 gateway '" + std::string(text) + "'");
      wire.append(reinterpret_cast<const char*>(a.data()), a.size());
      items.emplace_back(text);
      return;
    }
    case 2: {
      std::array<std::uint8_t, 16> a{};
      if (!parse_ipv6(text, a))
        throw ParseError("invalid IPv6 gateway '" + std::string(text) + "'");
      wire.append(reinterpret_cast<const char*>(a.data()), a.size());
      items.emplace_back(text);
      return;
    }
    // Callers range-check the type first, so only type 3 reaches this branch.
    default: {
      size_t start = wire.size();
      append_name(text, origin, wire);
      items.push_back(relative_name(std::string_view(wire).substr(start), origin));
      return;
    }
  }
}

// Consumes bytes according to a type that the caller has already read and range-checked.
void print_gateway(unsigned type, WireIn& in, const Name& origin, Items& items) {
  switch (type) {
    case 0:
      items.emplace_back(".");
      return;
    case 1:
      items.push_back(ipv4_text(reinterpret_cast<const std::uint8_t*>(in.bytes(4).data())));
      return;
    case 2:
      items.push_back(ipv6_text(reinterpret_cast<const std::uint8_t*>(in.bytes(16).data())));
      return;
    default: {
      std::string wire;
      in.name(wire);
      items.push_back(relative_name(wire, origin));
      return;
    }
  }
}

}  // namespace

void read_ipseckey_gateway(TextIn& in, const Name& origin, std::string& wire, Items& items) {
  // Type and algorithm are both read and checked before any byte is written, so a bad value leaves
  // wire unchanged.
  unsigned type = read_number(in.next("gateway type"), 255, "gateway type");
  if (type > 3) throw ParseError("gateway type out of range: " + std::to_string(type));
  unsigned algorithm = read_number(in.next("algorithm"), 255, "algorithm");
  put_u8(wire, type);
  put_u8(wire, algorithm);
  items.push_back(std::to_string(type));
  items.push_back(std::to_string(algorithm));
  read_gateway(type, in.next("gateway"), origin, wire, items);
}

void print_ipseckey_gateway(WireIn& in, const Name& origin, Items& items) {
  unsigned type = in.u8();
  if (type > 3) throw ParseError("gateway type out of range: " + std::to_string(type));
  items.push_back(std::to_string(type));
  items.push_back(std::to_string(in.u8()));
  print_gateway(type, in, origin, items);
}

void read_amtrelay(TextIn& in, const Name& origin, std::string& wire, Items& items) {
  unsigned discovery = read_number(in.next("discovery optional"), 255, "discovery optional");
  if (discovery > 1) throw ParseError("discovery optional must be 0 or 1");
  unsigned type = read_number(in.next("relay type"), 255, "relay type");
  if (type > 3) throw ParseError("relay type out of range: " + std::to_string(type));
  // Discovery goes in the top bit and the type in the low seven bits: discovery 1 with type 2
  // gives 0x82.
  put_u8(wire, discovery << 7 | type);
  items.push_back(std::to_string(discovery));
  items.push_back(std::to_string(type));
  read_gateway(type, in.next("relay"), origin, wire, items);
}

void print_amtrelay(WireIn& in, const Name& origin, Items& items) {
  unsigned byte = in.u8();
  // Bits 0 to 6 hold the type, so a byte of 0x85 has type 5 and fails whatever bit 7 holds.
  unsigned type = byte & 0x7f;
  if (type > 3) throw ParseError("relay type out of range: " + std::to_string(type));
  // The top bit alone prints as 0 or 1.
  items.push_back(std::to_string(byte >> 7));
  items.push_back(std::to_string(type));
  print_gateway(type, in, origin, items);
}

}  // namespace dnstext
