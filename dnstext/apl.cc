// APL address prefix lists: "[!]family:address/prefix" items; the wire form
// drops the address's trailing zero bytes.
#include <array>

#include "dnstext/error.h"
#include "dnstext/internal/field_text.h"
#include "dnstext/internal/special_fields.h"

namespace dnstext {

void read_apl(TextIn& in, const Name&, std::string& wire, Items&) {
  std::string scratch;
  while (!in.done()) {
    std::string_view text = bare_text(in.next("address prefix"), scratch, "address prefix");
    std::string_view item = text;
    bool negated = !item.empty() && item[0] == '!';
    if (negated) item.remove_prefix(1);
    size_t colon = item.find(':');
    size_t slash = item.rfind('/');
    // rfind takes the last slash, and a slash before the colon is rejected along with a missing
    // one.
    if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) {
      throw ParseError("invalid address prefix '" + std::string(text) + "'");
    }
    unsigned family = parse_number(item.substr(0, colon), 65535, "address family");
    std::string_view address = item.substr(colon + 1, slash - colon - 1);
    std::array<std::uint8_t, 16> bytes{};
    size_t size = 0;
    bool ok = false;
    if (family == 1) {
      std::array<std::uint8_t, 4> v4{};
      ok = parse_ipv4(address, v4);
      std::copy(v4.begin(), v4.end(), bytes.begin());
      size = 4;
    } else if (family == 2) {
      ok = parse_ipv6(address, bytes);
      size = 16;
    } else {
      throw ParseError("unknown address family in '" + std::string(text) + "'");
    }
    if (!ok) throw ParseError("invalid address in '" + std::string(text) + "'");
    // The prefix limit comes from the untrimmed size: 32 for family 1 and 128 for family 2.
    unsigned prefix =
        parse_number(item.substr(slash + 1), static_cast<std::uint32_t>(size * 8), "prefix length");
    while (size > 0 && bytes[size - 1] == 0) --size;
    put_u16(wire, family);
    put_u8(wire, prefix);
    put_u8(wire, (negated ? 0x80u : 0u) | static_cast<unsigned>(size));
    wire.append(reinterpret_cast<const char*>(bytes.data()), size);
  }
}

void print_apl(WireIn& in, const Name&, Items& items) {
  while (!in.done()) {
    unsigned family = in.u16();
    unsigned prefix = in.u8();
    unsigned flags = in.u8();
    size_t size = flags & 0x7f;
    // Families other than 1 and 2 are rejected when printing as well.
    size_t max = family == 1 ? 4 : family == 2 ? 16 : 0;
    if (max == 0) throw ParseError("unknown address family " + std::to_string(family));
    if (size > max || prefix > max * 8) throw ParseError("invalid address prefix");
    // The zeroed 16-byte buffer restores the trailing zero bytes the wire form dropped, so the
    // address prints in full.
    std::array<std::uint8_t, 16> bytes{};
    std::string_view data = in.bytes(size);
    std::copy(data.begin(), data.end(), bytes.begin());
    std::string text = (flags & 0x80) ? "!" : "";
    text += std::to_string(family);
    text += ':';
    text += family == 1 ? ipv4_text(bytes.data()) : ipv6_text(bytes.data());
    text += '/';
    text += std::to_string(prefix);
    items.push_back(std::move(text));
  }
}

}  // namespace dnstext
