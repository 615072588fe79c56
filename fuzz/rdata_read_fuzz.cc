// Record data from untrusted text or wire form. The first byte picks the
// input form, the next two the type; the rest is the data. Whatever is
// accepted must print, and its printing must read back to itself. TXT text
// also goes through the re-cutting of long strings on its way to the reader.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dnstext/error.h"
#include "dnstext/name.h"
#include "dnstext/rdata.h"
#include "dnstext/txt_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, size_t size) {
  if (size < 3) return 0;
  static const dnstext::Name origin = dnstext::parse_origin("zone.example");
  const bool from_wire = bytes[0] & 1;
  const auto type = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
  // A view of the fuzzer's own buffer, so that reading past it is caught.
  const std::string_view data(reinterpret_cast<const char*>(bytes) + 3, size - 3);
  if (!from_wire && type == 16) {
    try {
      dnstext::read_rdata(type, dnstext::recut_txt_data(data), origin);
    } catch (const dnstext::ParseError&) {
    }
  }
  std::vector<std::string> items;
  try {
    if (from_wire) {
      items = dnstext::print_rdata(type, data, origin);
    } else {
      items = dnstext::read_rdata(type, data, origin).items;
    }
  } catch (const dnstext::ParseError&) {
    return 0;
  }
  // The canonical text reads back to the same items: printing is a fixed point.
  std::vector<std::string> again;
  try {
    dnstext::Rdata reread = dnstext::read_rdata(type, dnstext::join_items(items), origin);
    if (reread.items != items) std::abort();
    again = dnstext::print_rdata(type, reread.wire, origin);
  } catch (const dnstext::ParseError&) {
    std::abort();
  }
  if (from_wire && again != items) std::abort();
  return 0;
}
