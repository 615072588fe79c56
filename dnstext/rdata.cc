/*
 * Maps record type codes to ordered lists of field kinds and uses that one table in both
 * directions. Reading turns presentation text into wire bytes plus canonical items; printing turns
 * wire bytes back into items. Text may use the type's own syntax or the generic "\#" form. Generic
 * data for a type that has its own syntax is passed through the printer, so the items come out in
 * the type's own form. Types with no table row read and print only in the generic form. After the
 * fields, an optional check of the whole data runs on both the read path and the print path.
 */
#include "dnstext/rdata.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "absl/strings/str_join.h"
#include "dnstext/error.h"
#include "dnstext/internal/encoding.h"
#include "dnstext/internal/field_text.h"
#include "dnstext/internal/fields.h"
#include "dnstext/internal/special_fields.h"
#include "dnstext/types.h"

namespace dnstext {
namespace {

using Check = void (*)(std::string_view wire);

// The presentation syntax of one type: its fields in order and the checks of
// the whole data that no single field can make.
struct Syntax {
  // find_syntax searches the table by this code, so the table must stay sorted by it.
  std::uint16_t type;
  // Nine slots fit RRSIG, the longest field list in the table. Only the first `count` slots are
  // used.
  std::array<Kind, 9> kinds;
  std::uint8_t count;
  // Runs on the complete wire data after every field has been read or printed. It is null when the
  // type needs no check of the whole data.
  Check check;
};

// Builds a Syntax at compile time by copying the listed kinds into the fixed array and recording
// how many there are.
constexpr Syntax S(std::uint16_t type, std::initializer_list<Kind> kinds, Check check = nullptr) {
  Syntax s{type, {}, static_cast<std::uint8_t>(kinds.size()), check};
  size_t i = 0;
  for (Kind k : kinds) s.kinds[i++] = k;
  return s;
}

void check_digest_length(std::string_view digest, size_t expected, std::string_view what) {
  if (digest.size() != expected) {
    throw ParseError(std::string(what) + " must have " + std::to_string(expected) + " bytes, not " +
                     std::to_string(digest.size()));
  }
}

// Skips the first 3 bytes (a 16-bit field and the algorithm byte), then reads the digest type
// byte; the rest is the digest. Type 0 is refused. Types 1 to 4 must have their fixed digest
// lengths. Any other type is accepted with a digest of any length, as the "1 8 9 00" test row
// shows.
void check_ds(std::string_view wire) {
  WireIn in(wire);
  in.bytes(3);
  unsigned digest_type = in.u8();
  std::string_view digest = in.rest();
  switch (digest_type) {
    case 0:
      throw ParseError("digest type 0 is reserved");
    case 1:
      return check_digest_length(digest, 20, "a SHA-1 digest");
    case 2:
      return check_digest_length(digest, 32, "a SHA-256 digest");
    case 3:
      return check_digest_length(digest, 32, "a GOST digest");
    case 4:
      return check_digest_length(digest, 48, "a SHA-384 digest");
    default:
      return;
  }
}

// Skips the 4-byte serial, then reads the scheme and hash algorithm bytes. Algorithms 1 and 2
// require 48 and 64 digest bytes. Any other nonzero algorithm needs at least 12 bytes, so
// algorithm 240 with a 2-byte digest is refused.
void check_zonemd(std::string_view wire) {
  WireIn in(wire);
  in.bytes(4);
  unsigned scheme = in.u8();
  unsigned algorithm = in.u8();
  std::string_view digest = in.rest();
  if (scheme == 0) throw ParseError("ZONEMD scheme 0 is reserved");
  if (algorithm == 0) throw ParseError("ZONEMD hash algorithm 0 is reserved");
  if (algorithm == 1) return check_digest_length(digest, 48, "a SHA-384 digest");
  if (algorithm == 2) return check_digest_length(digest, 64, "a SHA-512 digest");
  if (digest.size() < 12) throw ParseError("ZONEMD digest shorter than 12 bytes");
}

using K = Kind;

// Types with a syntax of their own, in ascending code order.
constexpr Syntax SYNTAXES[] = {
    S(1, {K::kIpv4}),  // A
    S(2, {K::kName}),  // NS
    S(5, {K::kName}),  // CNAME
    // SOA
    S(6, {K::kName, K::kName, K::kU32, K::kSeconds, K::kSeconds, K::kSeconds, K::kSeconds}),
    S(11, {K::kIpv4, K::kWks}),                                               // WKS
    S(12, {K::kName}),                                                        // PTR
    S(13, {K::kString, K::kString}),                                          // HINFO
    S(15, {K::kU16, K::kName}),                                               // MX
    S(16, {K::kStrings}),                                                     // TXT
    S(17, {K::kName, K::kName}),                                              // RP
    S(18, {K::kU16, K::kName}),                                               // AFSDB
    S(19, {K::kString}),                                                      // X25
    S(20, {K::kString, K::kOptString}),                                       // ISDN
    S(21, {K::kU16, K::kName}),                                               // RT
    S(22, {K::kNsap}),                                                        // NSAP
    S(23, {K::kName}),                                                        // NSAP-PTR
    S(26, {K::kU16, K::kName, K::kName}),                                     // PX
    S(27, {K::kLatitude, K::kLongitude, K::kAltitude}),                       // GPOS
    S(28, {K::kIpv6}),                                                        // AAAA
    S(29, {K::kLoc}),                                                         // LOC
    S(33, {K::kU16, K::kU16, K::kU16, K::kName}),                             // SRV
    S(35, {K::kU16, K::kU16, K::kString, K::kString, K::kString, K::kName}),  // NAPTR
    S(36, {K::kU16, K::kName}),                                               // KX
    S(37, {K::kCertType, K::kU16, K::kCertAlgorithm, K::kBase64}),            // CERT
    S(39, {K::kName}),                                                        // DNAME
    S(42, {K::kApl}),                                                         // APL
    S(43, {K::kU16, K::kAlgorithm, K::kU8, K::kHex}, check_ds),               // DS
    S(44, {K::kU8, K::kU8, K::kHex}),                                         // SSHFP
    S(45, {K::kU8, K::kIpseckeyGateway, K::kBase64OrNone}),                   // IPSECKEY
    S(46, {K::kTypeCode, K::kAlgorithm, K::kU8, K::kSeconds, K::kTime, K::kTime, K::kU16, K::kName,
           K::kBase64}),                                                     // RRSIG
    S(47, {K::kName, K::kBitmap}),                                           // NSEC
    S(48, {K::kU16, K::kU8, K::kAlgorithm, K::kBase64}),                     // DNSKEY
    S(49, {K::kBase64}),                                                     // DHCID
    S(50, {K::kU8, K::kU8, K::kU16, K::kSalt, K::kNextHashed, K::kBitmap}),  // NSEC3
    S(51, {K::kU8, K::kU8, K::kU16, K::kSalt}),                              // NSEC3PARAM
    S(52, {K::kU8, K::kU8, K::kU8, K::kHex}),                                // TLSA
    S(53, {K::kU8, K::kU8, K::kU8, K::kHex}),                                // SMIMEA
    S(55, {K::kHip}),                                                        // HIP
    S(59, {K::kU16, K::kAlgorithm, K::kU8, K::kHex}, check_ds),              // CDS
    S(60, {K::kU16, K::kU8, K::kAlgorithm, K::kBase64}),                     // CDNSKEY
    S(61, {K::kBase64Whole}),                                                // OPENPGPKEY
    S(62, {K::kU32, K::kU16, K::kBitmap}),                                   // CSYNC
    S(63, {K::kU32, K::kU8, K::kU8, K::kHex}, check_zonemd),                 // ZONEMD
    S(64, {K::kU16, K::kName, K::kSvcParams}, check_svcb),                   // SVCB
    S(65, {K::kU16, K::kName, K::kSvcParams}, check_svcb),                   // HTTPS
    S(99, {K::kStrings}),                                                    // SPF
    S(104, {K::kU16, K::kIlnp64}),                                           // NID
    S(105, {K::kU16, K::kIpv4}),                                             // L32
    S(106, {K::kU16, K::kIlnp64}),                                           // L64
    S(107, {K::kU16, K::kName}),                                             // LP
    S(108, {K::kEui48}),                                                     // EUI48
    S(109, {K::kEui64}),                                                     // EUI64
    S(257, {K::kU8, K::kCaaTag, K::kCaaValue}),                              // CAA
    S(258, {K::kStrings}),                                                   // AVC
    S(260, {K::kU8, K::kAmtrelay}),                                          // AMTRELAY
};

// Binary search by type code; if SYNTAXES falls out of ascending order, lookups can miss rows. For
// example, type 15 finds the MX row, while a code with no row returns null.
const Syntax* find_syntax(std::uint16_t type) {
  auto it = std::lower_bound(std::begin(SYNTAXES), std::end(SYNTAXES), type,
                             [](const Syntax& s, std::uint16_t t) { return s.type < t; });
  return it != std::end(SYNTAXES) && it->type == type ? it : nullptr;
}

// The largest data a record can carry, since its length is a 16-bit count.
constexpr size_t MAX_RDATA = 65535;

// Applied on the own-syntax read path. Generic data is bounded instead through the length limit
// passed to read_number.
void check_size(const std::string& wire) {
  if (wire.size() > MAX_RDATA) throw ParseError("record data longer than 65535 bytes");
}

// Builds the generic items: "\#", the byte count in decimal, then the hexadecimal text cut into
// groups of 32 digits. For example, 20 bytes give "\#", "20", a 32-digit group and an 8-digit
// group.
std::vector<std::string> generic_items(std::string_view wire) {
  std::vector<std::string> items{"\\#", std::to_string(wire.size())};
  std::string hex;
  append_hex(wire, hex);
  append_groups(hex, 32, items);
  return items;
}

// The generic form after its "\#": the length and the data in hexadecimal.
std::string read_generic(TextIn& in) {
  // The declared length is capped at MAX_RDATA here. Once the hex is decoded, it must also equal
  // the real byte count, so a length that disagrees with the hex is refused.
  auto length = read_number(in.next("data length"), MAX_RDATA, "data length");
  std::string hex;
  std::string scratch;
  while (!in.done()) hex += bare_text(in.next("data"), scratch, "data");
  std::string wire;
  if (!decode_hex(hex, wire)) throw ParseError("invalid hexadecimal data");
  if (wire.size() != length) {
    throw ParseError("data length " + std::to_string(length) + " does not match " +
                     std::to_string(wire.size()) + " bytes of data");
  }
  return wire;
}

// Walks the wire with one cursor through each field in order. Bytes left after the last field are
// an error. The whole-data check runs only after all fields have printed without error.
void print_with(const Syntax& syntax, std::string_view wire, const Name& origin,
                std::vector<std::string>& items) {
  WireIn in(wire);
  for (size_t i = 0; i < syntax.count; ++i) print_field(syntax.kinds[i], in, origin, items);
  if (!in.done()) throw ParseError("record data has bytes left over");
  if (syntax.check) syntax.check(wire);
}

}  // namespace

bool has_own_syntax(std::uint16_t type) { return find_syntax(type) != nullptr; }

Rdata read_rdata_items(std::uint16_t type, const std::vector<Token>& items, size_t start,
                       const Name& origin) {
  Rdata out;
  const Syntax* syntax = find_syntax(type);
  TextIn in(items, start);
  const Token* first = in.peek();
  // Only an unquoted "\#" selects the generic form. A quoted "\#" is treated as the type's first
  // field.
  if (first != nullptr && !first->quoted && first->raw == "\\#") {
    in.next("generic form");
    out.wire = read_generic(in);
    if (syntax) {
      print_with(*syntax, out.wire, origin, out.items);
    } else {
      out.items = generic_items(out.wire);
    }
    return out;
  }
  // A type with no table row has no field list, so any text for it other than the generic form is
  // refused.
  if (!syntax) {
    throw ParseError("type " + type_text(type) + " is read only in the generic form");
  }
  out.items.reserve(syntax->count + 4);
  // Each field takes its tokens from `in`, appends its bytes to the wire and pushes its canonical
  // items.
  for (size_t i = 0; i < syntax->count; ++i)
    read_field(syntax->kinds[i], in, origin, out.wire, out.items);
  // Any token left after the last field means the text has too many items.
  if (const Token* extra = in.peek())
    throw ParseError("unexpected item '" + std::string(extra->raw) + "'");
  // The size is checked once all fields are encoded; then the whole-data check runs on the
  // finished wire.
  check_size(out.wire);
  if (syntax->check) syntax->check(out.wire);
  return out;
}

Rdata read_rdata(std::uint16_t type, std::string_view text, const Name& origin) {
  // Tokenizing splits off the comment. read_rdata_items leaves the comment empty, so it is copied
  // onto the result here.
  Tokens tokens = tokenize(text);
  Rdata out = read_rdata_items(type, tokens.items, 0, origin);
  out.comment = tokens.comment;
  return out;
}

std::vector<std::string> print_rdata(std::uint16_t type, std::string_view wire,
                                     const Name& origin) {
  std::vector<std::string> items;
  // Types without a row print in the generic form. For the others, bytes that break the type's
  // wire form throw from print_with.
  if (const Syntax* syntax = find_syntax(type)) {
    print_with(*syntax, wire, origin, items);
  } else {
    items = generic_items(wire);
  }
  return items;
}

std::string join_items(const std::vector<std::string>& items) { return absl::StrJoin(items, " "); }

// Each character-string is a length byte followed by that many bytes, read until the cursor
// reaches the end. Empty data gives an empty vector, and a zero length byte gives an empty string.
std::vector<std::string> character_strings(std::string_view wire) {
  std::vector<std::string> out;
  WireIn in(wire);
  while (!in.done()) out.emplace_back(in.bytes(in.u8()));
  return out;
}

}  // namespace dnstext
