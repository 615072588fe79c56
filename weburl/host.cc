/*
 * Parses URL hosts into their serialized form. host_parse sends bracketed input through parse_ipv6
 * and serialize_ipv6. Opaque input gets a forbidden-code-point check and C0-control
 * percent-encoding. Anything else is percent-decoded, checked as UTF-8 and passed to
 * domain_to_ascii. A domain whose last label looks numeric is then parsed with parse_ipv4 and
 * written in dotted decimal. Every failure is a thrown ParseError carrying one of the fault texts
 * declared in host.h.
 */
#include "weburl/host.h"

#include <optional>
#include <vector>

#include "absl/strings/str_split.h"
#include "weburl/idna.h"
#include "weburl/percent_encode.h"
#include "weburl/url.h"

namespace weburl {

namespace {

// Returns 0 to 15 for a hex digit and -1 for any other byte, so callers can compare the result
// with zero or with a radix.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Empty parts are kept, so "1.2." yields "1", "2", "" and an empty text yields one empty part;
// callers rely on there being at least one part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (absl::string_view part : absl::StrSplit(absl::string_view(text.data(), text.size()), '.')) {
    parts.emplace_back(part.data(), part.size());
  }
  return parts;
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal.
// Values are saturated just above 2^32, which is out of range in any place.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // Clamping after each digit keeps value * 16 + 15 far inside 64 bits, and a clamped value still
  // fails every range check in parse_ipv4.
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 33;
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > kSaturated) value = kSaturated;
  }
  return value;
}

// Decides whether a domain must be read as IPv4: its last label, ignoring one trailing empty
// label, is all decimal digits or parses as an IPv4 number. "foo.09x" gives false because '9' is
// not octal and 'x' is not a digit, while "foo.09" gives true and then fails in parse_ipv4.
bool ends_in_number(std::string_view text) {
  std::vector<std::string_view> parts = split_dots(text);
  // An empty last part comes from a trailing dot; if it is the only part, the whole text was
  // empty.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Opaque hosts keep their case and are not percent-decoded, so "%20" survives; the encode step
// escapes every byte below 0x20 or above 0x7E.
std::string parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      throw ParseError(kInvalidDomainCharacter);
    }
  }
  std::string out;
  append_percent_encoded(out, input, EncodeSet::kC0Control);
  return out;
}

}  // namespace

// Bytes that no host may hold; the domain check below adds the other controls, '%' and 0x7F.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::uint32_t parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  // Only one trailing empty part is dropped, so "1.2.3.4." has four parts; any other empty part
  // makes parse_ipv4_number fail.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) throw ParseError(kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) throw ParseError(kInvalidIpv4);
    numbers.push_back(*number);
  }
  // Every part but the last must fit in one byte.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) throw ParseError(kInvalidIpv4);
  }
  const std::uint64_t last = numbers.back();
  // The last part fills the bytes the others leave, so with n numbers it must be below
  // 2^(8*(5-n)). In "0x7f.1", n is 2, so the last part may be up to 2^24 - 1; 127 goes in the top
  // byte and 1 in the bottom, giving 127.0.0.1.
  if (last >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
    throw ParseError(kInvalidIpv4);
  }
  std::uint64_t address = last;
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    // Part i lands in byte 3-i counted from the low end; the checks above keep the sum below 2^32,
    // so the cast drops no bits.
    address += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

std::array<std::uint16_t, 8> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  size_t piece_index = 0;
  std::optional<size_t> compress;
  size_t pointer = 0;
  // at yields NUL past the end so lookahead never reads out of range; eof is still tested wherever
  // a NUL byte in the input must be told apart from the end.
  const auto at = [&](size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto eof = [&] { return pointer >= input.size(); };
  // The reason names the rule for readers of this code; callers see one text.
  const auto fail = [](const char* /*why*/) { throw ParseError(kInvalidIpv6); };

  // A leading colon must start "::"; piece 0 is left zero and compress becomes 1, so "[:1]" fails
  // here.
  if (at(pointer) == ':' && !eof()) {
    if (at(pointer + 1) != ':' || pointer + 1 >= input.size()) fail("lone leading colon");
    pointer += 2;
    compress = ++piece_index;
  }
  while (!eof()) {
    if (piece_index == 8) fail("too many pieces");
    if (at(pointer) == ':') {
      if (compress) fail("more than one \"::\"");
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    // At most four hex digits make a piece; a fifth digit is left unread and then fails as an
    // unexpected code point.
    while (length < 4 && !eof() && hex_value(at(pointer)) >= 0) {
      value = value * 16 + hex_value(at(pointer));
      ++pointer;
      ++length;
    }
    // A dot means the digits just read begin a dotted IPv4 part, so the pointer rewinds to reread
    // them as decimal; the part needs two pieces, so piece_index may be at most 6.
    if (!eof() && at(pointer) == '.') {
      if (length == 0) fail("IPv4 part without a number");
      pointer -= length;
      if (piece_index > 6) fail("IPv4 part does not fit");
      int numbers_seen = 0;
      while (!eof()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            fail("malformed IPv4 part");
          }
        }
        if (eof() || !is_digit(at(pointer))) fail("malformed IPv4 part");
        while (!eof() && is_digit(at(pointer))) {
          const unsigned number = at(pointer) - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            fail("IPv4 part with a leading zero");
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) fail("IPv4 part out of range");
          ++pointer;
        }
        // Each number shifts into the current piece, which is complete after the second and fourth
        // numbers; 192.168 gives 0xc0a8.
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) fail("IPv4 part too short");
      // The inner loop ran to the end of the input, so a dotted part always ends the address.
      break;
    }
    // A colon after a piece must be followed by more input, so "1:" fails as a trailing colon.
    if (!eof() && at(pointer) == ':') {
      ++pointer;
      if (eof()) fail("trailing colon");
    } else if (!eof()) {
      fail("unexpected code point");
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Pieces written after the "::" move to the end. With "1::2", 1 goes to piece 0, the "::" skips
  // piece 1 and sets compress to 2, and 2 lands in piece 2. swaps is then 1, so piece 2 trades
  // places with piece 7, giving 1:0:0:0:0:0:0:2.
  if (compress) {
    size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    fail("too few pieces");
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  std::optional<size_t> compress;
  // Starting best at 1 with a strict comparison is what limits compression to runs of two and
  // keeps the first of equal runs.
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run > 0 ? run : 1;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // At index 0 the "::" supplies both colons; elsewhere the previous piece already wrote one.
      // Skipping best - 1 pieces lets the loop's own increment land after the run, so
      // 1:0:0:2:0:0:0:3 gives "1:0:0:2::3".
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    std::string piece;
    std::uint16_t v = address[i];
    // The do-while emits at least one digit, so a zero piece prints "0" and no leading zeros
    // appear.
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v = static_cast<std::uint16_t>(v >> 4);
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

// Brackets are tested before the opaque branch, so opaque hosts may also be IPv6. Decoding
// precedes the UTF-8 check, so "%C3%28" fails like the raw bytes, and the IPv4 test sees the
// lower-cased ASCII result.
std::string host_parse(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" or an unclosed "[::1" is refused here.
    if (input.size() < 2 || input.back() != ']') throw ParseError(kInvalidIpv6);
    return "[" + serialize_ipv6(parse_ipv6(input.substr(1, input.size() - 2))) + "]";
  }
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) throw ParseError(kEmptyHost);
  const std::string domain = percent_decode(input);
  if (!is_valid_utf8(domain)) throw ParseError(kInvalidInternationalDomain);
  const std::string ascii = domain_to_ascii(domain);
  if (ends_in_number(ascii)) return serialize_ipv4(parse_ipv4(ascii));
  return ascii;
}

// Hosts of special URLs; the opaque rules are never used here.
std::string parse_host(std::string_view input) { return host_parse(input, false); }

}  // namespace weburl
