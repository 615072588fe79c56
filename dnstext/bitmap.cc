// Type bitmaps of NSEC, NSEC3 and CSYNC: windows of 256 types, each a
// window number, a length and up to 32 bytes of bits.
#include <array>
#include <set>

#include "dnstext/error.h"
#include "dnstext/internal/field_text.h"
#include "dnstext/internal/special_fields.h"
#include "dnstext/types.h"

namespace dnstext {

void read_bitmap(TextIn& in, const Name&, std::string& wire, Items&) {
  // The set sorts the types and drops duplicates, so windows come out ascending and each bit is
  // set once.
  std::set<std::uint16_t> types;
  std::string scratch;
  while (!in.done()) {
    std::string_view text = bare_text(in.next("type"), scratch, "type");
    auto code = resolve_type(text);
    if (!code) throw ParseError("unknown type '" + std::string(text) + "' in type bitmap");
    types.insert(*code);
  }
  auto it = types.begin();
  while (it != types.end()) {
    unsigned window = *it >> 8;
    std::array<std::uint8_t, 32> bits{};
    unsigned length = 0;
    for (; it != types.end() && (*it >> 8) == window; ++it) {
      unsigned low = *it & 0xff;
      // Type 1 sets 0x40 in byte 0, and type 28 sets 0x80 >> 4 = 0x08 in byte 3. Together they
      // give window 0, length 4: 00 04 40 00 00 08.
      bits[low / 8] |= static_cast<std::uint8_t>(0x80 >> (low % 8));
      // The types arrive in ascending order, so the last one in a window fixes the length and
      // trailing zero bytes are never written.
      length = low / 8 + 1;
    }
    put_u8(wire, window);
    put_u8(wire, length);
    wire.append(reinterpret_cast<const char*>(bits.data()), length);
  }
}

void print_bitmap(WireIn& in, const Name&, Items& items) {
  int last_window = -1;
  while (!in.done()) {
    int window = in.u8();
    unsigned length = in.u8();
    // Windows must rise strictly and each must carry 1 to 32 bytes. Anything else is rejected
    // rather than printed.
    if (window <= last_window || length == 0 || length > 32)
      throw ParseError("malformed type bitmap");
    last_window = window;
    std::string_view bits = in.bytes(length);
    for (unsigned i = 0; i < length * 8; ++i) {
      if (static_cast<unsigned char>(bits[i / 8]) & (0x80 >> (i % 8))) {
        items.push_back(type_text(static_cast<std::uint16_t>(window * 256 + i)));
      }
    }
  }
}

}  // namespace dnstext
