#include "dnstext/fields.h"

#include <array>

#include "dnstext/chars.h"
#include "dnstext/encoding.h"
#include "dnstext/error.h"
#include "dnstext/field_text.h"
#include "dnstext/special_fields.h"
#include "dnstext/types.h"

namespace dnstext {
namespace {

struct CertTypeName {
  std::string_view name;
  std::uint16_t code;
};

constexpr CertTypeName CERT_TYPES[] = {
    {"PKIX", 1}, {"SPKI", 2},   {"PGP", 3},     {"IPKIX", 4}, {"ISPKI", 5},
    {"IPGP", 6}, {"ACPKIX", 7}, {"IACPKIX", 8}, {"URI", 253}, {"OID", 254},
};

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_caa_tag(std::string_view tag) {
  for (char c : tag) {
    if (!is_digit(c) && !((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return false;
  }
  return !tag.empty();
}

// Joins the remaining items (none quoted) for base64 and hexadecimal values.
std::string join_rest(TextIn& in, std::string_view what, bool allow_none) {
  if (in.done() && !allow_none) throw ParseError("missing " + std::string(what));
  std::string joined;
  std::string scratch;
  while (!in.done()) joined += bare_text(in.next(what), scratch, what);
  return joined;
}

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
  size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  size_t digits = 0;
  double value = 0;
  double scale = 0;
  for (; i < text.size(); ++i) {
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
      digits = 0;
      break;
    }
  }
  if (digits == 0) throw ParseError("invalid " + std::string(what) + " '" + std::string(text) + "'");
  if (limit > 0 && value > limit) throw ParseError(std::string(what) + " out of range '" + std::string(text) + "'");
}

double coordinate_limit(Kind kind) {
  return kind == Kind::kLatitude ? 90.0 : kind == Kind::kLongitude ? 180.0 : 0.0;
}

std::string_view coordinate_name(Kind kind) {
  return kind == Kind::kLatitude ? "latitude" : kind == Kind::kLongitude ? "longitude" : "altitude";
}

void read_eui(std::string_view text, size_t size, std::string& wire) {
  if (text.size() != size * 3 - 1) throw ParseError("invalid EUI address '" + std::string(text) + "'");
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

std::string eui_text(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.push_back('-');
    append_hex(bytes.substr(i, 1), out);
  }
  return out;
}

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
  if (!ok || !decode_hex(hex, wire)) throw ParseError("invalid 64-bit locator '" + std::string(text) + "'");
}

std::string ilnp64_text(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < 8; i += 2) {
    if (i > 0) out.push_back(':');
    append_hex(bytes.substr(i, 2), out);
  }
  return out;
}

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

// Fields whose text reader writes its own items; the others are printed from
// the wire form they have just produced, so text and wire input agree.
bool writes_own_items(Kind kind) {
  switch (kind) {
    case Kind::kIpv6:
    case Kind::kIlnp64:
    case Kind::kIpseckeyGateway:
    case Kind::kAmtrelay:
      return true;
    default:
      return false;
  }
}

void read_text(Kind kind, TextIn& in, const Name& origin, std::string& wire, Items& items) {
  std::string scratch;
  switch (kind) {
    case Kind::kU8:
      put_u8(wire, read_number(in.next("number"), 255, "number"));
      return;
    case Kind::kU16:
      put_u16(wire, read_number(in.next("number"), 65535, "number"));
      return;
    case Kind::kU32:
      put_u32(wire, read_number(in.next("number"), UINT32_MAX, "number"));
      return;
    case Kind::kSeconds:
      put_u32(wire, parse_seconds(bare_text(in.next("time value"), scratch, "time value"), "time value"));
      return;
    case Kind::kName:
      append_name(name_text(in.next("name")), origin, wire);
      return;
    case Kind::kString: {
      std::string s = read_character_string(in.next("character-string"), "character-string");
      put_u8(wire, static_cast<std::uint32_t>(s.size()));
      wire += s;
      return;
    }
    case Kind::kStrings:
      if (in.done()) throw ParseError("missing character-string");
      while (!in.done()) read_text(Kind::kString, in, origin, wire, items);
      return;
    case Kind::kOptString:
      if (!in.done()) read_text(Kind::kString, in, origin, wire, items);
      return;
    case Kind::kIpv4: {
      std::string_view text = bare_text(in.next("IPv4 address"), scratch, "IPv4 address");
      std::array<std::uint8_t, 4> a{};
      if (!parse_ipv4(text, a)) throw ParseError("invalid IPv4 address '" + std::string(text) + "'");
      wire.append(reinterpret_cast<const char*>(a.data()), a.size());
      return;
    }
    case Kind::kIpv6: {
      std::string_view text = bare_text(in.next("IPv6 address"), scratch, "IPv6 address");
      std::array<std::uint8_t, 16> a{};
      if (!parse_ipv6(text, a)) throw ParseError("invalid IPv6 address '" + std::string(text) + "'");
      wire.append(reinterpret_cast<const char*>(a.data()), a.size());
      items.emplace_back(text);
      return;
    }
    case Kind::kBase64:
    case Kind::kBase64Whole:
      wire += decode_rest_base64(in, false);
      return;
    case Kind::kBase64OrNone:
      wire += decode_rest_base64(in, true);
      return;
    case Kind::kHex: {
      std::string text = join_rest(in, "hexadecimal data", false);
      if (!decode_hex(text, wire)) throw ParseError("invalid hexadecimal data");
      return;
    }
    case Kind::kAlgorithm:
    case Kind::kCertAlgorithm:
      put_u8(wire, read_algorithm(in.next("algorithm")));
      return;
    case Kind::kCertType:
      put_u16(wire, read_cert_type(in.next("certificate type")));
      return;
    case Kind::kTypeCode: {
      std::string_view text = bare_text(in.next("type"), scratch, "type");
      auto code = resolve_type(text);
      if (!code) throw ParseError("unknown type '" + std::string(text) + "'");
      put_u16(wire, *code);
      return;
    }
    case Kind::kTime:
      put_u32(wire, parse_time(bare_text(in.next("time"), scratch, "time")));
      return;
    case Kind::kBitmap:
      read_bitmap(in, wire);
      return;
    case Kind::kSalt: {
      std::string_view text = bare_text(in.next("salt"), scratch, "salt");
      std::string salt;
      if (text != "-" && !decode_hex(text, salt)) throw ParseError("invalid salt '" + std::string(text) + "'");
      if (salt.size() > 255) throw ParseError("salt longer than 255 bytes");
      put_u8(wire, static_cast<std::uint32_t>(salt.size()));
      wire += salt;
      return;
    }
    case Kind::kNextHashed: {
      std::string_view text = bare_text(in.next("next hashed owner"), scratch, "next hashed owner");
      std::string hash;
      if (!decode_base32hex(text, hash) || hash.empty() || hash.size() > 255) {
        throw ParseError("invalid next hashed owner '" + std::string(text) + "'");
      }
      put_u8(wire, static_cast<std::uint32_t>(hash.size()));
      wire += hash;
      return;
    }
    case Kind::kNsap: {
      std::string_view text = bare_text(in.next("NSAP address"), scratch, "NSAP address");
      std::string hex;
      for (size_t i = 2; i < text.size(); ++i) {
        if (text[i] != '.') hex.push_back(text[i]);
      }
      if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X') || !decode_hex(hex, wire)) {
        throw ParseError("invalid NSAP address '" + std::string(text) + "'");
      }
      return;
    }
    case Kind::kLatitude:
    case Kind::kLongitude:
    case Kind::kAltitude: {
      std::string s = read_character_string(in.next(coordinate_name(kind)), coordinate_name(kind));
      check_coordinate(s, coordinate_limit(kind), coordinate_name(kind));
      put_u8(wire, static_cast<std::uint32_t>(s.size()));
      wire += s;
      return;
    }
    case Kind::kIlnp64: {
      std::string_view text = bare_text(in.next("locator"), scratch, "locator");
      read_ilnp64(text, wire);
      items.emplace_back(text);
      return;
    }
    case Kind::kEui48:
    case Kind::kEui64:
      read_eui(bare_text(in.next("EUI address"), scratch, "EUI address"), kind == Kind::kEui48 ? 6 : 8, wire);
      return;
    case Kind::kCaaTag: {
      std::string tag = read_character_string(in.next("tag"), "tag");
      if (!is_caa_tag(tag)) throw ParseError("a CAA tag is one or more letters and digits");
      put_u8(wire, static_cast<std::uint32_t>(tag.size()));
      wire += tag;
      return;
    }
    case Kind::kCaaValue:
      wire += unescape(in.next("value").raw);
      return;
    case Kind::kIpseckeyGateway:
      read_ipseckey_gateway(in, origin, wire, items);
      return;
    case Kind::kAmtrelay:
      read_amtrelay(in, origin, wire, items);
      return;
    case Kind::kHip:
      read_hip(in, origin, wire);
      return;
    case Kind::kLoc:
      read_loc(in, wire);
      return;
    case Kind::kApl:
      read_apl(in, wire);
      return;
    case Kind::kWks:
      read_wks(in, wire);
      return;
    case Kind::kSvcParams:
      read_svc_params(in, wire);
      return;
  }
}

}  // namespace

void read_field(Kind kind, TextIn& in, const Name& origin, std::string& wire, Items& items) {
  size_t start = wire.size();
  read_text(kind, in, origin, wire, items);
  if (writes_own_items(kind)) return;
  WireIn written(std::string_view(wire).substr(start));
  print_field(kind, written, origin, items);
}

void print_field(Kind kind, WireIn& in, const Name& origin, Items& items) {
  switch (kind) {
    case Kind::kU8:
    case Kind::kAlgorithm:
      items.push_back(std::to_string(in.u8()));
      return;
    case Kind::kU16:
      items.push_back(std::to_string(in.u16()));
      return;
    case Kind::kU32:
    case Kind::kSeconds:
      items.push_back(std::to_string(in.u32()));
      return;
    case Kind::kName: {
      std::string wire;
      in.name(wire);
      items.push_back(relative_name(wire, origin));
      return;
    }
    case Kind::kString:
      items.push_back(quoted(in.bytes(in.u8())));
      return;
    case Kind::kStrings:
      if (in.done()) throw ParseError("missing character-string");
      while (!in.done()) print_field(Kind::kString, in, origin, items);
      return;
    case Kind::kOptString:
      if (!in.done()) {
        std::string_view s = in.bytes(in.u8());
        if (!s.empty()) items.push_back(quoted(s));
      }
      return;
    case Kind::kIpv4:
      items.push_back(ipv4_text(reinterpret_cast<const std::uint8_t*>(in.bytes(4).data())));
      return;
    case Kind::kIpv6:
      items.push_back(ipv6_text(reinterpret_cast<const std::uint8_t*>(in.bytes(16).data())));
      return;
    case Kind::kBase64:
    case Kind::kBase64OrNone: {
      std::string_view data = in.rest();
      if (data.empty() && kind == Kind::kBase64) throw ParseError("missing base64 data");
      append_groups(base64_text(data), 32, items);
      return;
    }
    case Kind::kBase64Whole: {
      std::string_view data = in.rest();
      if (data.empty()) throw ParseError("missing base64 data");
      items.push_back(base64_text(data));
      return;
    }
    case Kind::kHex: {
      std::string_view data = in.rest();
      if (data.empty()) throw ParseError("missing hexadecimal data");
      append_groups(hex_text(data), 128, items);
      return;
    }
    case Kind::kCertAlgorithm:
      items.push_back(algorithm_text(in.u8()));
      return;
    case Kind::kCertType:
      items.push_back(cert_type_text(in.u16()));
      return;
    case Kind::kTypeCode:
      items.push_back(type_text(in.u16()));
      return;
    case Kind::kTime:
      items.push_back(time_text(in.u32()));
      return;
    case Kind::kBitmap:
      print_bitmap(in, items);
      return;
    case Kind::kSalt: {
      std::string_view salt = in.bytes(in.u8());
      items.push_back(salt.empty() ? "-" : hex_text(salt));
      return;
    }
    case Kind::kNextHashed: {
      std::string_view hash = in.bytes(in.u8());
      if (hash.empty()) throw ParseError("empty next hashed owner");
      std::string text;
      append_base32hex(hash, text);
      items.push_back(text);
      return;
    }
    case Kind::kNsap: {
      std::string_view data = in.rest();
      if (data.empty()) throw ParseError("empty NSAP address");
      items.push_back("0x" + hex_text(data));
      return;
    }
    case Kind::kLatitude:
    case Kind::kLongitude:
    case Kind::kAltitude: {
      std::string_view s = in.bytes(in.u8());
      check_coordinate(s, coordinate_limit(kind), coordinate_name(kind));
      items.emplace_back(s);
      return;
    }
    case Kind::kIlnp64:
      items.push_back(ilnp64_text(in.bytes(8)));
      return;
    case Kind::kEui48:
      items.push_back(eui_text(in.bytes(6)));
      return;
    case Kind::kEui64:
      items.push_back(eui_text(in.bytes(8)));
      return;
    case Kind::kCaaTag: {
      std::string_view tag = in.bytes(in.u8());
      if (!is_caa_tag(tag)) throw ParseError("a CAA tag is one or more letters and digits");
      items.emplace_back(tag);
      return;
    }
    case Kind::kCaaValue:
      items.push_back(quoted(in.rest()));
      return;
    case Kind::kIpseckeyGateway:
      print_ipseckey_gateway(in, origin, items);
      return;
    case Kind::kAmtrelay:
      print_amtrelay(in, origin, items);
      return;
    case Kind::kHip:
      print_hip(in, origin, items);
      return;
    case Kind::kLoc:
      print_loc(in, items);
      return;
    case Kind::kApl:
      print_apl(in, items);
      return;
    case Kind::kWks:
      print_wks(in, items);
      return;
    case Kind::kSvcParams:
      print_svc_params(in, items);
      return;
  }
}

}  // namespace dnstext
