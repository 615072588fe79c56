/*
 * Converts domain names between presentation text and uncompressed wire form. append_name and
 * parse_origin build labels through append_labels, which resolves escapes and fills in each length
 * byte once its label ends; a name without a final dot gets the origin's wire appended.
 * read_wire_name copies a name out of record data with bounds checks. origin_offset finds the
 * origin as a label-aligned suffix, and append_relative_name uses it to print "@", relative labels
 * or an absolute name, re-escaping bytes as it goes.
 */
#include "dnstext/name.h"

#include "dnstext/error.h"
#include "dnstext/internal/chars.h"

namespace dnstext {
namespace {

constexpr size_t MAX_LABEL = 63;
constexpr size_t MAX_NAME = 255;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Appends the labels of `raw` (no final dot handled here) to `wire` without
// the root byte; gives whether the name ended with an unescaped dot.
bool append_labels(std::string_view raw, std::string& wire) {
  if (raw == ".") return true;
  // A placeholder length byte is pushed and patched when the label ends, because the label's
  // length is not known until then.
  size_t label_start = wire.size();
  wire.push_back('\0');
  size_t i = 0;
  while (i < raw.size()) {
    char c = raw[i];
    if (c == '.') {
      size_t len = wire.size() - label_start - 1;
      // Catches "a..b" and a leading ".".
      if (len == 0) throw ParseError("empty label in name '" + std::string(raw) + "'");
      wire[label_start] = static_cast<char>(len);
      ++i;
      // A final unescaped dot marks the name absolute, and the caller then adds the root byte.
      if (i == raw.size()) return true;
      label_start = wire.size();
      wire.push_back('\0');
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= raw.size()) throw ParseError("backslash at the end of a name");
      if (is_digit(raw[i + 1])) {
        if (i + 3 >= raw.size() || !is_digit(raw[i + 2]) || !is_digit(raw[i + 3])) {
          throw ParseError("a backslash followed by a digit needs three digits");
        }
        // Always three digits, so "\065" gives 65, which is 'A'.
        int value = (raw[i + 1] - '0') * 100 + (raw[i + 2] - '0') * 10 + (raw[i + 3] - '0');
        if (value > 255) throw ParseError("escaped byte value over 255");
        wire.push_back(static_cast<char>(value));
        i += 4;
      } else {
        wire.push_back(raw[i + 1]);
        i += 2;
      }
    } else {
      wire.push_back(c);
      ++i;
    }
    // Checked after every byte, so an overlong label fails as soon as its 64th byte arrives.
    if (wire.size() - label_start - 1 > MAX_LABEL) {
      throw ParseError("label longer than 63 bytes in name '" + std::string(raw) + "'");
    }
  }
  // The last label has no dot after it: "a.b" gives 01 'a' 01 'b' and returns false, so the origin
  // follows.
  size_t len = wire.size() - label_start - 1;
  if (len == 0) throw ParseError("empty label in name '" + std::string(raw) + "'");
  wire[label_start] = static_cast<char>(len);
  return false;
}

void escape_label_byte(unsigned char c, std::string& out) {
  switch (c) {
    case '"':
    case '(':
    case ')':
    case '.':
    case ';':
    case '\\':
    case '@':
    case '$':
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      return;
    default:
      break;
  }
  // Bytes outside the printable range become three decimal digits, so a space (0x20) becomes
  // "\032".
  if (c < 0x21 || c > 0x7e) {
    out.push_back('\\');
    out.push_back(static_cast<char>('0' + c / 100));
    out.push_back(static_cast<char>('0' + c / 10 % 10));
    out.push_back(static_cast<char>('0' + c % 10));
  } else {
    out.push_back(static_cast<char>(c));
  }
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

void append_name(std::string_view raw, const Name& origin, std::string& wire) {
  size_t start = wire.size();
  // "@" stands for the origin only when it is the whole name.
  if (raw == "@") {
    wire += origin.wire();
    return;
  }
  if (raw.empty()) throw ParseError("empty name");
  if (append_labels(raw, wire)) {
    wire.push_back('\0');
  } else {
    wire += origin.wire();
  }
  // The limit covers the appended origin too, so a short relative name can still overflow.
  if (wire.size() - start > MAX_NAME) {
    throw ParseError("name longer than 255 bytes: '" + std::string(raw) + "'");
  }
}

Name parse_name(std::string_view raw, const Name& origin) {
  std::string wire;
  append_name(raw, origin, wire);
  return Name::from_wire(std::move(wire));
}

Name parse_origin(std::string_view text) {
  // Empty text, ".", and "@" all give the root name.
  if (text.empty() || text == "." || text == "@") return Name();
  std::string wire;
  // The return value is ignored, so "example" and "example." both become absolute.
  append_labels(text, wire);
  wire.push_back('\0');
  if (wire.size() > MAX_NAME) throw ParseError("zone name longer than 255 bytes");
  return Name::from_wire(std::move(wire));
}

void read_wire_name(std::string_view data, size_t& pos, std::string& out) {
  size_t start = out.size();
  while (true) {
    if (pos >= data.size()) throw ParseError("record data ends inside a name");
    auto len = static_cast<unsigned char>(data[pos]);
    // A compression pointer has its top bits set, so its length byte exceeds 63 and is rejected
    // here.
    if (len > MAX_LABEL) throw ParseError("compressed or malformed name in record data");
    if (pos + 1 + len > data.size()) throw ParseError("record data ends inside a name");
    out.append(data.substr(pos, len + 1));
    pos += len + 1;
    if (out.size() - start > MAX_NAME) throw ParseError("name longer than 255 bytes");
    if (len == 0) return;
  }
}

size_t origin_offset(std::string_view wire, const Name& origin) {
  std::string_view zone = origin.wire();
  if (wire.size() < zone.size()) return std::string_view::npos;
  size_t offset = wire.size() - zone.size();
  // The suffix must start on a label boundary of `wire`.
  size_t p = 0;
  while (p < offset) p += static_cast<unsigned char>(wire[p]) + 1;
  // The walk lands exactly on `offset` only if the suffix starts at a label. For
  // "\3www\7example\3com\0" with origin "\7example\3com\0", offset is 17 - 13 = 4, and p goes from
  // 0 to 4.
  if (p != offset || !equal_ignoring_case(wire.substr(offset), zone)) return std::string_view::npos;
  return offset;
}

void append_relative_name(std::string_view wire, const Name& origin, std::string& out) {
  size_t offset = origin_offset(wire, origin);
  if (offset == 0) {
    out.push_back('@');
    return;
  }
  bool relative = offset != std::string_view::npos;
  // The root name that is not the origin prints as ".".
  if (!relative && wire.size() == 1) {
    out.push_back('.');
    return;
  }
  size_t end = relative ? offset : wire.size();
  size_t p = 0;
  bool first = true;
  // For an absolute name the walk stops at the root byte, which then prints as the final dot.
  while (p < end && wire[p] != 0) {
    auto len = static_cast<unsigned char>(wire[p]);
    if (!first) out.push_back('.');
    first = false;
    for (size_t i = 1; i <= len; ++i)
      escape_label_byte(static_cast<unsigned char>(wire[p + i]), out);
    p += len + 1;
  }
  if (!relative) out.push_back('.');
}

std::string relative_name(std::string_view wire, const Name& origin) {
  std::string out;
  append_relative_name(wire, origin, out);
  return out;
}

}  // namespace dnstext
