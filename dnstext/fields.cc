/*
 * Holds one reader and one printer for each kind of record field, plus the table that dispatches
 * to them by Kind. A reader takes tokens from a TextIn and appends wire bytes; a printer takes
 * bytes from a WireIn and pushes presentation items. read_field runs the reader and then, unless
 * the kind's row says the reader pushes its own items, runs the printer over just the bytes that
 * were written. The items therefore come from a reprint of the stored value, not from the input
 * text. Both paths throw ParseError on text or wire data that breaks a field's rules.
 */
#include "dnstext/internal/fields.h"

#include <array>

#include "dnstext/error.h"
#include "dnstext/internal/chars.h"
#include "dnstext/internal/encoding.h"
#include "dnstext/internal/field_text.h"
#include "dnstext/internal/special_fields.h"
#include "dnstext/types.h"

namespace dnstext {
namespace {

// read_cert_type matches these names after upper-casing; cert_type_text maps codes back to names.
struct CertTypeName {
  std::string_view name;
  std::uint16_t code;
};

constexpr CertTypeName CERT_TYPES[] = {
    {"PKIX", 1}, {"SPKI", 2},   {"PGP", 3},     {"IPKIX", 4}, {"ISPKI", 5},
    {"IPGP", 6}, {"ACPKIX", 7}, {"IACPKIX", 8}, {"URI", 253}, {"OID", 254},
};

// Upper-cases ASCII letters only; every other byte is copied unchanged.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Requires a non-empty run of ASCII letters and digits. `c | 0x20` folds an upper-case letter to
// lower case, so one range check covers both cases.
bool is_caa_tag(std::string_view tag) {
  for (char c : tag) {
    if (!is_digit(c) && !((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return false;
  }
  return !tag.empty();
}

// Joins the remaining items (none quoted) for base64 and hexadecimal values.
std::string join_rest(TextIn& in, std::string_view what, bool allow_none) {
  // The pieces are concatenated with no separator, so "Zm9v Yg==" decodes the same as "Zm9vYg==".
  if (in.done() && !allow_none) throw ParseError("missing " + std::string(what));
  std::string joined;
  std::string scratch;
  while (!in.done()) joined += bare_text(in.next(what), scratch, what);
  return joined;
}

// With allow_none set, an empty remainder joins to "" and decodes to no bytes.
std::string decode_rest_base64(TextIn& in, bool allow_none) {
  std::string text = join_rest(in, "base64 data", allow_none);
  std::string out;
  if (!decode_base64(text, out)) throw ParseError("invalid base64 data");
  return out;
}

std::string base64_text(std::string_view data) {
  std::string out;
  append_base64(data, out);
  return out;
}

std::string hex_text(std::string_view data) {
  std::string out;
  append_hex(data, out);
  return out;
}

// A GPOS coordinate: optional sign, digits, optional fraction; within `limit`
// in absolute value when a limit is given.
void check_coordinate(std::string_view text, double limit, std::string_view what) {
  // The sign is skipped, so the limit is compared with the magnitude: -91 fails a latitude just as
  // 91 does.
  size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  size_t digits = 0;
  double value = 0;
  double scale = 0;
  for (; i < text.size(); ++i) {
    // Only the first '.' starts the fraction; a second one falls to the last branch and makes the
    // text invalid.
    if (text[i] == '.' && scale == 0) {
      scale = 1;
    } else if (is_digit(text[i])) {
      ++digits;
      if (scale == 0) {
        value = value * 10 + (text[i] - '0');
      } else {
        scale /= 10;
        value += (text[i] - '0') * scale;
      }
    } else {
      // Zeroing the count turns any stray character into the invalid-text error, even after valid
      // digits. A lone sign or '.' has no digits and fails as well, while "1." passes.
      digits = 0;
      break;
    }
  }
  if (digits == 0)
    throw ParseError("invalid " + std::string(what) + " '" + std::string(text) + "'");
  if (limit > 0 && value > limit)
    throw ParseError(std::string(what) + " out of range '" + std::string(text) + "'");
}

// Expects size bytes, each as two hex digits, joined by '-'. Six bytes need 6*3-1 = 17 characters,
// with dashes at positions 2, 5, 8 and so on.
void read_eui(std::string_view text, size_t size, std::string& wire) {
  if (text.size() != size * 3 - 1)
    throw ParseError("invalid EUI address '" + std::string(text) + "'");
  std::string hex;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i % 3 == 2) {
      if (text[i] != '-') throw ParseError("invalid EUI address '" + std::string(text) + "'");
    } else {
      hex.push_back(text[i]);
    }
  }
  if (!decode_hex(hex, wire)) throw ParseError("invalid EUI address '" + std::string(text) + "'");
}

// Prints each byte as two hex digits separated by '-', the form that read_eui accepts.
std::string eui_text(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.push_back('-');
    append_hex(bytes.substr(i, 1), out);
  }
  return out;
}

// Exactly four groups of four hex digits separated by ':', 19 characters in all; the scan stops at
// the first misplaced character.
void read_ilnp64(std::string_view text, std::string& wire) {
  bool ok = text.size() == 19;
  std::string hex;
  for (size_t i = 0; ok && i < text.size(); ++i) {
    if (i % 5 == 4) {
      ok = text[i] == ':';
    } else {
      hex.push_back(text[i]);
    }
  }
  if (!ok || !decode_hex(hex, wire))
    throw ParseError("invalid 64-bit locator '" + std::string(text) + "'");
}

// Prints the first 8 bytes as four ':'-separated groups of two bytes each.
std::string ilnp64_text(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < 8; i += 2) {
    if (i > 0) out.push_back(':');
    append_hex(bytes.substr(i, 2), out);
  }
  return out;
}

// Mnemonics match case-insensitively; any other text must be a decimal code up to 65535.
std::uint16_t read_cert_type(const Token& token) {
  std::string scratch;
  std::string_view text = bare_text(token, scratch, "certificate type");
  std::string name = upper(text);
  for (const CertTypeName& t : CERT_TYPES) {
    if (name == t.name) return t.code;
  }
  return static_cast<std::uint16_t>(parse_number(text, 65535, "certificate type"));
}

std::string cert_type_text(std::uint16_t code) {
  for (const CertTypeName& t : CERT_TYPES) {
    if (t.code == code) return std::string(t.name);
  }
  return std::to_string(code);
}

// Numbers: decimal digits in, the value out.

void read_u8(TextIn& in, const Name&, std::string& wire, Items&) {
  put_u8(wire, read_number(in.next("number"), 255, "number"));
}

void print_u8(WireIn& in, const Name&, Items& items) { items.push_back(std::to_string(in.u8())); }

void read_u16(TextIn& in, const Name&, std::string& wire, Items&) {
  put_u16(wire, read_number(in.next("number"), 65535, "number"));
}

void print_u16(WireIn& in, const Name&, Items& items) { items.push_back(std::to_string(in.u16())); }

void read_u32(TextIn& in, const Name&, std::string& wire, Items&) {
  put_u32(wire, read_number(in.next("number"), UINT32_MAX, "number"));
}

void print_u32(WireIn& in, const Name&, Items& items) { items.push_back(std::to_string(in.u32())); }

// Accepts either form that parse_seconds takes, such as "86400" or "1d", and stores the count of
// seconds as 32 bits.
void read_seconds(TextIn& in, const Name&, std::string& wire, Items&) {
  std::string scratch;
  put_u32(wire,
          parse_seconds(bare_text(in.next("time value"), scratch, "time value"), "time value"));
}

void read_name(TextIn& in, const Name& origin, std::string& wire, Items&) {
  append_name(name_text(in.next("name")), origin, wire);
}

// The name is read into its own buffer, and relative_name prints it against the origin.
void print_name(WireIn& in, const Name& origin, Items& items) {
  std::string wire;
  in.name(wire);
  items.push_back(relative_name(wire, origin));
}

// Character-strings: a length byte and the bytes, printed quoted.

void read_string(TextIn& in, const Name&, std::string& wire, Items&) {
  // The length byte goes before the bytes; read_character_string has already capped the size at
  // 255, so the cast keeps the value.
  std::string s = read_character_string(in.next("character-string"), "character-string");
  put_u8(wire, static_cast<std::uint32_t>(s.size()));
  wire += s;
}

void print_string(WireIn& in, const Name&, Items& items) {
  items.push_back(quoted(in.bytes(in.u8())));
}

// At least one string is required; each remaining item becomes its own length-prefixed string.
void read_strings(TextIn& in, const Name& origin, std::string& wire, Items& items) {
  if (in.done()) throw ParseError("missing character-string");
  while (!in.done()) read_string(in, origin, wire, items);
}

// Wire data with nothing left is an error; otherwise strings are read back to back until the data
// ends.
void print_strings(WireIn& in, const Name& origin, Items& items) {
  if (in.done()) throw ParseError("missing character-string");
  while (!in.done()) print_string(in, origin, items);
}

// Absent text writes nothing at all, not even a zero length byte.
void read_opt_string(TextIn& in, const Name& origin, std::string& wire, Items& items) {
  if (!in.done()) read_string(in, origin, wire, items);
}

// Missing data and a zero-length string both print as no item, so an empty string never comes back
// as "".
void print_opt_string(WireIn& in, const Name&, Items& items) {
  if (in.done()) return;
  std::string_view s = in.bytes(in.u8());
  if (!s.empty()) items.push_back(quoted(s));
}

// Addresses. An IPv6 address keeps the text it was written in.

void read_ipv4(TextIn& in, const Name&, std::string& wire, Items&) {
  std::string scratch;
  std::string_view text = bare_text(in.next("IPv4 address"), scratch, "IPv4 address");
  std::array<std::uint8_t, 4> a{};
  if (!parse_ipv4(text, a)) throw ParseError("invalid IPv4 address '" + std::string(text) + "'");
  wire.append(reinterpret_cast<const char*>(a.data()), a.size());
}

void print_ipv4(WireIn& in, const Name&, Items& items) {
  items.push_back(ipv4_text(reinterpret_cast<const std::uint8_t*>(in.bytes(4).data())));
}

// The item is the address text as written, not a reprint of the 16 bytes.
void read_ipv6(TextIn& in, const Name&, std::string& wire, Items& items) {
  std::string scratch;
  std::string_view text = bare_text(in.next("IPv6 address"), scratch, "IPv6 address");
  std::array<std::uint8_t, 16> a{};
  if (!parse_ipv6(text, a)) throw ParseError("invalid IPv6 address '" + std::string(text) + "'");
  wire.append(reinterpret_cast<const char*>(a.data()), a.size());
  items.emplace_back(text);
}

void print_ipv6(WireIn& in, const Name&, Items& items) {
  items.push_back(ipv6_text(reinterpret_cast<const std::uint8_t*>(in.bytes(16).data())));
}

// Binary data to the end of the record: base64 or hexadecimal, which the text
// may split into several items.

void read_base64(TextIn& in, const Name&, std::string& wire, Items&) {
  wire += decode_rest_base64(in, false);
}

void read_base64_or_none(TextIn& in, const Name&, std::string& wire, Items&) {
  wire += decode_rest_base64(in, true);
}

// Empty data is an error here, unlike in print_base64_or_none; the encoded text goes to
// append_groups with a group size of 32.
void print_base64(WireIn& in, const Name&, Items& items) {
  std::string_view data = in.rest();
  if (data.empty()) throw ParseError("missing base64 data");
  append_groups(base64_text(data), 32, items);
}

void print_base64_or_none(WireIn& in, const Name&, Items& items) {
  append_groups(base64_text(in.rest()), 32, items);
}

// Makes the same emptiness check as print_base64, but the whole encoding stays one item.
void print_base64_whole(WireIn& in, const Name&, Items& items) {
  std::string_view data = in.rest();
  if (data.empty()) throw ParseError("missing base64 data");
  items.push_back(base64_text(data));
}

// Hex may be split across items just as base64 may; at least one item is required.
void read_hex(TextIn& in, const Name&, std::string& wire, Items&) {
  std::string text = join_rest(in, "hexadecimal data", false);
  if (!decode_hex(text, wire)) throw ParseError("invalid hexadecimal data");
}

void print_hex(WireIn& in, const Name&, Items& items) {
  std::string_view data = in.rest();
  if (data.empty()) throw ParseError("missing hexadecimal data");
  append_groups(hex_text(data), 128, items);
}

// Codes with mnemonics.

void read_algorithm_code(TextIn& in, const Name&, std::string& wire, Items&) {
  put_u8(wire, read_algorithm(in.next("algorithm")));
}

void print_algorithm_mnemonic(WireIn& in, const Name&, Items& items) {
  items.push_back(algorithm_text(in.u8()));
}

void read_cert_type_code(TextIn& in, const Name&, std::string& wire, Items&) {
  put_u16(wire, read_cert_type(in.next("certificate type")));
}

void print_cert_type(WireIn& in, const Name&, Items& items) {
  items.push_back(cert_type_text(in.u16()));
}

// Any text that resolve_type does not resolve is an error.
void read_type_code(TextIn& in, const Name&, std::string& wire, Items&) {
  std::string scratch;
  std::string_view text = bare_text(in.next("type"), scratch, "type");
  auto code = resolve_type(text);
  if (!code) throw ParseError("unknown type '" + std::string(text) + "'");
  put_u16(wire, *code);
}

void print_type_code(WireIn& in, const Name&, Items& items) {
  items.push_back(type_text(in.u16()));
}

void read_time(TextIn& in, const Name&, std::string& wire, Items&) {
  std::string scratch;
  put_u32(wire, parse_time(bare_text(in.next("time"), scratch, "time")));
}

void print_time(WireIn& in, const Name&, Items& items) { items.push_back(time_text(in.u32())); }

// NSEC3 hashing: a salt and the next hashed owner, each with a length byte.

void read_salt(TextIn& in, const Name&, std::string& wire, Items&) {
  std::string scratch;
  std::string_view text = bare_text(in.next("salt"), scratch, "salt");
  std::string salt;
  if (text != "-" && !decode_hex(text, salt))
    throw ParseError("invalid salt '" + std::string(text) + "'");
  // The limit is on the decoded bytes: 510 hex digits give 255 bytes, the most that a length byte
  // can hold.
  if (salt.size() > 255) throw ParseError("salt longer than 255 bytes");
  put_u8(wire, static_cast<std::uint32_t>(salt.size()));
  wire += salt;
}

void print_salt(WireIn& in, const Name&, Items& items) {
  std::string_view salt = in.bytes(in.u8());
  items.push_back(salt.empty() ? "-" : hex_text(salt));
}

// Unpadded base32hex that must decode to between 1 and 255 bytes; "cpnmuoj1e8" gives the 6 bytes
// of "foobar".
void read_next_hashed(TextIn& in, const Name&, std::string& wire, Items&) {
  std::string scratch;
  std::string_view text = bare_text(in.next("next hashed owner"), scratch, "next hashed owner");
  std::string hash;
  if (!decode_base32hex(text, hash) || hash.empty() || hash.size() > 255) {
    throw ParseError("invalid next hashed owner '" + std::string(text) + "'");
  }
  put_u8(wire, static_cast<std::uint32_t>(hash.size()));
  wire += hash;
}

void print_next_hashed(WireIn& in, const Name&, Items& items) {
  std::string_view hash = in.bytes(in.u8());
  if (hash.empty()) throw ParseError("empty next hashed owner");
  std::string text;
  append_base32hex(hash, text);
  items.push_back(text);
}

// The text is 0x or 0X followed by hex digits, with any dots dropped before decoding: "0x47.0005"
// gives the bytes 0x47, 0x00, 0x05. The prefix checks come before decode_hex in the condition, so
// nothing is decoded for text without the prefix.
void read_nsap(TextIn& in, const Name&, std::string& wire, Items&) {
  std::string scratch;
  std::string_view text = bare_text(in.next("NSAP address"), scratch, "NSAP address");
  std::string hex;
  for (size_t i = 2; i < text.size(); ++i) {
    if (text[i] != '.') hex.push_back(text[i]);
  }
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X') ||
      !decode_hex(hex, wire)) {
    throw ParseError("invalid NSAP address '" + std::string(text) + "'");
  }
}

// Prints 0x followed by unbroken hex digits, with no dots.
void print_nsap(WireIn& in, const Name&, Items& items) {
  std::string_view data = in.rest();
  if (data.empty()) throw ParseError("empty NSAP address");
  items.push_back("0x" + hex_text(data));
}

// GPOS coordinates, character-strings that must read as numbers.

struct Coordinate {
  // Used both in error messages and as the description passed to in.next.
  std::string_view name;
  double limit;  // 0 when any magnitude is allowed
};

constexpr Coordinate LATITUDE{"latitude", 90.0};
constexpr Coordinate LONGITUDE{"longitude", 180.0};
constexpr Coordinate ALTITUDE{"altitude", 0.0};

// C is a reference template argument, so each coordinate constant gets its own reader. The check
// runs on the unescaped bytes, and the value is stored as a length-prefixed character-string, not
// as a number.
template <const Coordinate& C>
void read_coordinate(TextIn& in, const Name&, std::string& wire, Items&) {
  std::string s = read_character_string(in.next(C.name), C.name);
  check_coordinate(s, C.limit, C.name);
  put_u8(wire, static_cast<std::uint32_t>(s.size()));
  wire += s;
}

template <const Coordinate& C>
void print_coordinate(WireIn& in, const Name&, Items& items) {
  std::string_view s = in.bytes(in.u8());
  check_coordinate(s, C.limit, C.name);
  items.emplace_back(s);
}

// ILNP locators and EUI addresses: fixed-size values in hexadecimal groups.

void read_ilnp64_field(TextIn& in, const Name&, std::string& wire, Items& items) {
  std::string scratch;
  std::string_view text = bare_text(in.next("locator"), scratch, "locator");
  read_ilnp64(text, wire);
  items.emplace_back(text);
}

void print_ilnp64(WireIn& in, const Name&, Items& items) {
  items.push_back(ilnp64_text(in.bytes(8)));
}

// Size is a count of bytes; read_eui checks the text length against it.
template <size_t Size>
void read_eui_field(TextIn& in, const Name&, std::string& wire, Items&) {
  std::string scratch;
  read_eui(bare_text(in.next("EUI address"), scratch, "EUI address"), Size, wire);
}

template <size_t Size>
void print_eui(WireIn& in, const Name&, Items& items) {
  items.push_back(eui_text(in.bytes(Size)));
}

// CAA: a tag of letters and digits, and a value that runs to the end.

void read_caa_tag(TextIn& in, const Name&, std::string& wire, Items&) {
  // The tag is a character-string that must also pass is_caa_tag, so an empty tag or one with
  // punctuation fails.
  std::string tag = read_character_string(in.next("tag"), "tag");
  if (!is_caa_tag(tag)) throw ParseError("a CAA tag is one or more letters and digits");
  put_u8(wire, static_cast<std::uint32_t>(tag.size()));
  wire += tag;
}

void print_caa_tag(WireIn& in, const Name&, Items& items) {
  std::string_view tag = in.bytes(in.u8());
  if (!is_caa_tag(tag)) throw ParseError("a CAA tag is one or more letters and digits");
  items.emplace_back(tag);
}

// Takes one more token, quoted or not, and appends its unescaped bytes with no length byte, so the
// value's length is whatever remains of the record.
void read_caa_value(TextIn& in, const Name&, std::string& wire, Items&) {
  wire += unescape(in.next("value").raw);
}

// Everything left in the wire data is the value, printed quoted.
void print_caa_value(WireIn& in, const Name&, Items& items) { items.push_back(quoted(in.rest())); }

using ReadText = void (*)(TextIn& in, const Name& origin, std::string& wire, Items& items);
using PrintWire = void (*)(WireIn& in, const Name& origin, Items& items);

// How one kind of field is read and printed, as fields.h lists it.
struct KindRow {
  ReadText read;
  PrintWire print;
  // True when read pushes its own items, so read_field skips printing the bytes back.
  bool writes_own_items;
};

// read_field and print_field index this table by the numeric value of a Kind. Each row comes from
// one DNSTEXT_FIELD_KINDS entry, and the entry's name is not used here.
constexpr KindRow KINDS[] = {
#define DNSTEXT_KIND_ROW(name, read, print, writes_own_items) {read, print, writes_own_items},
    DNSTEXT_FIELD_KINDS(DNSTEXT_KIND_ROW)
#undef DNSTEXT_KIND_ROW
};

}  // namespace

// Records where this field's bytes start so that the printer sees only those bytes. For example,
// read_u16 on "0080" writes 0x00 0x50, and the reprint pushes the item "80".
void read_field(Kind kind, TextIn& in, const Name& origin, std::string& wire, Items& items) {
  const KindRow& row = KINDS[static_cast<size_t>(kind)];
  size_t start = wire.size();
  row.read(in, origin, wire, items);
  if (row.writes_own_items) return;
  // A fresh WireIn over the new bytes means the printer's wire checks, such as the CAA tag rule,
  // also apply to values read from text.
  WireIn written(std::string_view(wire).substr(start));
  row.print(written, origin, items);
}

// There is no reprint step; the printer consumes from the caller's WireIn and leaves it positioned
// at the next field.
void print_field(Kind kind, WireIn& in, const Name& origin, Items& items) {
  KINDS[static_cast<size_t>(kind)].print(in, origin, items);
}

}  // namespace dnstext
