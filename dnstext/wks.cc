// WKS: a protocol and the bitmap of its service ports. Protocol and service
// names are looked up in the system's tables.
#include <arpa/inet.h>
#include <netdb.h>

#include <string>
#include <vector>

#include "dnstext/error.h"
#include "dnstext/internal/field_text.h"
#include "dnstext/internal/special_fields.h"

namespace dnstext {
namespace {

// Digits only; a sign or a blank makes the text a name to look up.
bool is_number(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// All-digit text is a protocol number up to 255. Any other text is looked up with
// getprotobyname_r, which keeps the entry's strings in `buffer`. An unknown name or a lookup error
// throws ParseError.
unsigned protocol_number(std::string_view text) {
  if (is_number(text)) return parse_number(text, 255, "protocol");
  std::string name(text);
  protoent entry{};
  protoent* result = nullptr;
  std::vector<char> buffer(4096);
  if (getprotobyname_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
      result == nullptr) {
    throw ParseError("unknown protocol '" + name + "'");
  }
  return static_cast<unsigned>(result->p_proto);
}

unsigned service_port(std::string_view text, unsigned protocol) {
  if (is_number(text)) return parse_number(text, 65535, "service");
  // Names are looked up only in the "tcp" table (protocol 6) or the "udp" table (protocol 17).
  // Numbered ports pass for any protocol.
  const char* table = protocol == 6 ? "tcp" : protocol == 17 ? "udp" : nullptr;
  std::string name(text);
  if (table == nullptr) throw ParseError("service names need protocol TCP or UDP: '" + name + "'");
  servent entry{};
  servent* result = nullptr;
  std::vector<char> buffer(4096);
  if (getservbyname_r(name.c_str(), table, &entry, buffer.data(), buffer.size(), &result) != 0 ||
      result == nullptr) {
    throw ParseError("unknown service '" + name + "'");
  }
  // s_port is in network byte order, so ntohs turns it into the port number.
  return ntohs(static_cast<std::uint16_t>(result->s_port));
}

}  // namespace

void read_wks(TextIn& in, const Name&, std::string& wire, Items&) {
  std::string scratch;
  unsigned protocol = protocol_number(bare_text(in.next("protocol"), scratch, "protocol"));
  std::string bitmap;
  while (!in.done()) {
    unsigned port = service_port(bare_text(in.next("service"), scratch, "service"), protocol);
    // The bitmap grows to the byte of the highest port, most significant bit first. Port 25, for
    // example, sets byte 3 with 0x80 >> 1 = 0x40. A repeated port sets the same bit again.
    if (bitmap.size() <= port / 8) bitmap.resize(port / 8 + 1, '\0');
    bitmap[port / 8] = static_cast<char>(bitmap[port / 8] | (0x80 >> (port % 8)));
  }
  // The protocol byte comes before the bitmap. With no services the bitmap is empty.
  put_u8(wire, protocol);
  wire += bitmap;
}

void print_wks(WireIn& in, const Name&, Items& items) {
  items.push_back(std::to_string(in.u8()));
  std::string_view bitmap = in.rest();
  // 8192 bytes hold exactly the bits of ports 0 to 65535.
  if (bitmap.size() > 8192) throw ParseError("WKS bitmap longer than 8192 bytes");
  // Ports are printed by bit position, so they come out ascending whatever order they were written
  // in.
  for (size_t i = 0; i < bitmap.size() * 8; ++i) {
    if (static_cast<unsigned char>(bitmap[i / 8]) & (0x80 >> (i % 8)))
      items.push_back(std::to_string(i));
  }
}

}  // namespace dnstext
