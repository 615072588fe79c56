// Service parameters of SVCB and HTTPS: "key" or "key=value" items, stored in
// ascending key order, each value in the wire shape its key defines.
#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "dnstext/error.h"
#include "dnstext/internal/encoding.h"
#include "dnstext/internal/field_text.h"
#include "dnstext/internal/special_fields.h"

namespace dnstext {
namespace {

enum Key : std::uint16_t {
  MANDATORY = 0,
  ALPN = 1,
  NO_DEFAULT_ALPN = 2,
  PORT = 3,
  IPV4HINT = 4,
  ECH = 5,
  IPV6HINT = 6,
  DOHPATH = 7,
  OHTTP = 8,
};

constexpr std::string_view KEY_NAMES[] = {"mandatory", "alpn",     "no-default-alpn",
                                          "port",      "ipv4hint", "ech",
                                          "ipv6hint",  "dohpath",  "ohttp"};
constexpr std::uint32_t INVALID_KEY = 65535;

// A listed name gives its index, and "keyNNN" gives NNN, so "key5" and "ech" name the same code 5.
// Any other name throws, and so does the code 65535.
std::uint16_t key_code(std::string_view name) {
  for (size_t i = 0; i < std::size(KEY_NAMES); ++i) {
    if (name == KEY_NAMES[i]) return static_cast<std::uint16_t>(i);
  }
  if (name.size() > 3 && name.substr(0, 3) == "key") {
    std::uint32_t code = parse_number(name.substr(3), INVALID_KEY, "service parameter key");
    if (code == INVALID_KEY)
      throw ParseError("invalid service parameter key '" + std::string(name) + "'");
    return static_cast<std::uint16_t>(code);
  }
  throw ParseError("unknown service parameter key '" + std::string(name) + "'");
}

// Codes below 9 print by name and all others as "keyNNN" (9 gives "key9"), a form that key_code
// reads back.
std::string key_name(std::uint16_t code) {
  if (code < std::size(KEY_NAMES)) return std::string(KEY_NAMES[code]);
  return "key" + std::to_string(code);
}

// Splits a value list at commas that no backslash escapes; "\," and "\\"
// stand for the comma and the backslash.
std::vector<std::string> split_value_list(std::string_view value) {
  // Starting with one empty item means a value with no comma yields exactly one item, and each
  // comma opens a new one. An escape keeps only the character after the backslash, and a lone
  // trailing backslash is kept as itself. E.g. "a\,b,c" gives "a,b" and "c".
  std::vector<std::string> out(1);
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      out.back().push_back(value[++i]);
    } else if (value[i] == ',') {
      out.emplace_back();
    } else {
      out.back().push_back(value[i]);
    }
  }
  for (const auto& item : out) {
    if (item.empty()) throw ParseError("empty item in service parameter value list");
  }
  return out;
}

// Turns the unescaped text value of one key into its wire bytes. has_value tells "key" from "key="
// even when the value is empty, which matters for the two keys that take no value.
std::string encode_value(std::uint16_t key, bool has_value, const std::string& value) {
  const std::string name = key_name(key);
  // Every named key except no-default-alpn and ohttp needs a non-empty value. keyNNN codes of 9
  // and above may be empty, and their bytes pass through unchanged.
  bool needs_value = key != NO_DEFAULT_ALPN && key != OHTTP && key < 9;
  if (key == NO_DEFAULT_ALPN || key == OHTTP) {
    if (has_value) throw ParseError("service parameter " + name + " takes no value");
    return {};
  }
  if (needs_value && value.empty())
    throw ParseError("service parameter " + name + " needs a value");
  std::string wire;
  switch (key) {
    case MANDATORY: {
      std::vector<std::uint16_t> keys;
      for (const auto& item : split_value_list(value)) {
        std::uint16_t code = key_code(item);
        if (code == MANDATORY) throw ParseError("mandatory may not list itself");
        keys.push_back(code);
      }
      // Sorting makes the wire list ascending whatever the text order, and puts a repeat next to
      // its twin for adjacent_find. E.g. "port,alpn" writes 1, then 3.
      std::sort(keys.begin(), keys.end());
      if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) {
        throw ParseError("a key is listed twice under mandatory");
      }
      for (auto k : keys) put_u16(wire, k);
      return wire;
    }
    case ALPN:
      for (const auto& id : split_value_list(value)) {
        if (id.size() > 255) throw ParseError("ALPN identifier longer than 255 bytes");
        put_u8(wire, static_cast<std::uint32_t>(id.size()));
        wire += id;
      }
      return wire;
    case PORT:
      put_u16(wire, parse_number(value, 65535, "port"));
      return wire;
    // Addresses go back to back with no separator; value_text splits them apart again by their
    // fixed size.
    case IPV4HINT:
      for (const auto& item : split_value_list(value)) {
        std::array<std::uint8_t, 4> a{};
        if (!parse_ipv4(item, a))
          throw ParseError("invalid IPv4 address '" + item + "' in ipv4hint");
        wire.append(reinterpret_cast<const char*>(a.data()), a.size());
      }
      return wire;
    case IPV6HINT:
      for (const auto& item : split_value_list(value)) {
        std::array<std::uint8_t, 16> a{};
        if (!parse_ipv6(item, a))
          throw ParseError("invalid IPv6 address '" + item + "' in ipv6hint");
        wire.append(reinterpret_cast<const char*>(a.data()), a.size());
      }
      return wire;
    case ECH:
      if (!decode_base64(value, wire)) throw ParseError("invalid base64 in ech");
      return wire;
    default:
      return value;
  }
}

// Appends a value-list item: its commas and backslashes escaped for the list,
// then escaped again as the quoted string that holds the list.
void append_list_item(std::string_view item, std::string& out) {
  // A comma or backslash gets two extra backslashes. unescape turns those into one, which
  // split_value_list then reads as the escape that keeps the character inside its item.
  for (char c : item) {
    if (c == ',' || c == '\\') out += "\\\\";
    append_escaped(std::string_view(&c, 1), out);
  }
}

std::string value_text(std::uint16_t key, std::string_view value) {
  const std::string name = key_name(key);
  auto malformed = [&] { return ParseError("malformed value of service parameter " + name); };
  std::string out;
  switch (key) {
    case MANDATORY: {
      // Each key is two bytes, so an odd length cannot be split. Codes must rise strictly and
      // exclude mandatory, as in the list encode_value writes; e.g. codes 1 and 3 print
      // "alpn,port".
      if (value.empty() || value.size() % 2 != 0) throw malformed();
      WireIn in(value);
      int last = -1;
      while (!in.done()) {
        int code = in.u16();
        if (code <= last || code == MANDATORY) throw malformed();
        last = code;
        if (!out.empty()) out.push_back(',');
        out += key_name(static_cast<std::uint16_t>(code));
      }
      return out;
    }
    case ALPN: {
      if (value.empty()) throw malformed();
      WireIn in(value);
      while (!in.done()) {
        std::string_view id = in.bytes(in.u8());
        if (id.empty()) throw malformed();
        if (!out.empty()) out.push_back(',');
        append_list_item(id, out);
      }
      return out;
    }
    case PORT: {
      if (value.size() != 2) throw malformed();
      WireIn in(value);
      return std::to_string(in.u16());
    }
    case IPV4HINT:
    case IPV6HINT: {
      // An address is 4 bytes for IPv4 and 16 for IPv6, so the length must be a non-zero multiple
      // of that size; e.g. 8 bytes of ipv4hint print as two addresses.
      size_t size = key == IPV4HINT ? 4 : 16;
      if (value.empty() || value.size() % size != 0) throw malformed();
      for (size_t i = 0; i < value.size(); i += size) {
        if (!out.empty()) out.push_back(',');
        auto bytes = reinterpret_cast<const std::uint8_t*>(value.data() + i);
        out += size == 4 ? ipv4_text(bytes) : ipv6_text(bytes);
      }
      return out;
    }
    case ECH:
      if (value.empty()) throw malformed();
      append_base64(value, out);
      return out;
    case DOHPATH:
      if (value.empty()) throw malformed();
      append_escaped(value, out);
      return out;
    default:
      append_escaped(value, out);
      return out;
  }
}

}  // namespace

// Reads the remaining items as "key" or "key=value" and encodes each one. It then writes them
// sorted by key, each as its code, a two-byte length and the value. The whole list is collected
// first because the text may give keys in any order while the wire needs ascending order. A key
// given twice is refused after the sort.
void read_svc_params(TextIn& in, const Name&, std::string& wire, Items&) {
  std::vector<std::pair<std::uint16_t, std::string>> params;
  while (!in.done()) {
    const Token& token = in.next("service parameter");
    if (token.quoted) throw ParseError("a service parameter must start with its key");
    std::string_view raw = token.raw;
    size_t eq = raw.find('=');
    std::uint16_t key = key_code(raw.substr(0, eq));
    bool has_value = eq != std::string_view::npos;
    std::string value;
    if (has_value) {
      std::string_view rest = raw.substr(eq + 1);
      const Token* next = in.peek();
      // The tokenizer splits alpn="h2,h3" into "alpn=" and a glued quoted item "h2,h3". When
      // nothing follows "=" in the same item, that glued quoted item becomes the value; a blank
      // after "=" leaves the value empty instead.
      if (rest.empty() && next != nullptr && next->quoted && next->glued) {
        value = unescape(in.next("value").raw);
      } else {
        value = unescape(rest);
      }
    }
    std::string encoded = encode_value(key, has_value, value);
    if (encoded.size() > 65535) throw ParseError("service parameter value too long");
    params.emplace_back(key, std::move(encoded));
  }
  std::sort(params.begin(), params.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 1; i < params.size(); ++i) {
    if (params[i].first == params[i - 1].first) {
      throw ParseError("service parameter " + key_name(params[i].first) + " appears twice");
    }
  }
  for (const auto& [key, value] : params) {
    put_u16(wire, key);
    put_u16(wire, static_cast<std::uint32_t>(value.size()));
    wire += value;
  }
}

// Pushes one text item per key, either "key" alone or key="value". Keys must rise strictly, the
// order read_svc_params writes, and this also rules out repeats.
void print_svc_params(WireIn& in, const Name&, Items& items) {
  int last = -1;
  while (!in.done()) {
    int key = in.u16();
    if (key <= last) throw ParseError("service parameters out of order or repeated");
    last = key;
    std::string_view value = in.bytes(in.u16());
    std::string text = key_name(static_cast<std::uint16_t>(key));
    // The reserved key has no text form that reads back, so it is refused
    // here as it is in text.
    if (key == INVALID_KEY) throw ParseError("invalid service parameter key '" + text + "'");
    // no-default-alpn and ohttp print bare and must carry no bytes. Keys 9 and up print bare when
    // empty. A named key always has its value checked by value_text, which refuses the empty
    // values that encode_value never writes.
    if (key == NO_DEFAULT_ALPN || key == OHTTP) {
      if (!value.empty()) throw ParseError("service parameter " + text + " takes no value");
    } else if (!value.empty() || key < 9) {
      text += "=\"" + value_text(static_cast<std::uint16_t>(key), value) + "\"";
    }
    items.push_back(std::move(text));
  }
}

// Checks rules that span the whole record: priority 0 carries no parameters, each key named under
// mandatory is present, and no-default-alpn comes with alpn. binary_search in `has` relies on the
// keys arriving in ascending order.
void check_svcb(std::string_view wire) {
  WireIn in(wire);
  std::uint16_t priority = in.u16();
  std::string target;
  in.name(target);
  std::vector<std::uint16_t> keys;
  std::vector<std::uint16_t> mandatory;
  while (!in.done()) {
    std::uint16_t key = in.u16();
    std::string_view value = in.bytes(in.u16());
    keys.push_back(key);
    if (key == MANDATORY) {
      WireIn list(value);
      while (!list.done()) mandatory.push_back(list.u16());
    }
  }
  auto has = [&](std::uint16_t key) { return std::binary_search(keys.begin(), keys.end(), key); };
  if (priority == 0 && !keys.empty())
    throw ParseError("a record of priority 0 takes no service parameters");
  for (auto key : mandatory) {
    if (!has(key)) throw ParseError("mandatory key " + key_name(key) + " is missing");
  }
  if (has(NO_DEFAULT_ALPN) && !has(ALPN)) throw ParseError("no-default-alpn requires alpn");
}

}  // namespace dnstext
