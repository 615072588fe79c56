// LOC record data: a position in degrees, minutes and seconds, an altitude in
// metres and three precisions coded as mantissa and power of ten centimetres.
#include <cstdint>
#include <cstdio>

#include "dnstext/error.h"
#include "dnstext/internal/chars.h"
#include "dnstext/internal/field_text.h"
#include "dnstext/internal/special_fields.h"

namespace dnstext {
namespace {

// Coordinates are stored as milliseconds of arc offset from this value, which codes zero degrees
// (equator or prime meridian).
constexpr std::uint32_t EQUATOR = 1u << 31;
// Altitude is stored in centimetres plus this base, so the lowest storable altitude is
// -100000.00m.
constexpr std::int64_t ALTITUDE_BASE = 10000000;   // centimetres below the reference
constexpr std::uint8_t DEFAULT_SIZE = 0x12;        // 1 m
constexpr std::uint8_t DEFAULT_HORIZONTAL = 0x16;  // 10000 m
constexpr std::uint8_t DEFAULT_VERTICAL = 0x13;    // 10 m

// A decimal with up to `fraction` fraction digits, as an integer scaled by
// 10^fraction; a leading "-" when `sign` and a final "m" when `metres`.
std::int64_t parse_decimal(std::string_view text, int fraction, bool sign, bool metres,
                           std::string_view what) {
  // Keeps `text` whole for the error messages.
  std::string_view t = text;
  if (metres && !t.empty() && (t.back() == 'm' || t.back() == 'M')) t.remove_suffix(1);
  bool negative = sign && !t.empty() && t[0] == '-';
  if (negative) t.remove_prefix(1);
  std::int64_t value = 0;
  int digits = 0;
  int fraction_digits = -1;
  for (char c : t) {
    if (c == '.' && fraction_digits < 0) {
      fraction_digits = 0;
      continue;
    }
    // Rejects a second '.', any non-digit, a 14th digit and a fraction digit beyond `fraction`,
    // which keeps the scaled value well inside 64 bits.
    if (!is_digit(c) || digits > 12 || fraction_digits >= fraction) {
      throw ParseError("invalid " + std::string(what) + " '" + std::string(text) + "'");
    }
    value = value * 10 + (c - '0');
    ++digits;
    if (fraction_digits >= 0) ++fraction_digits;
  }
  // Text that is only "-", "." or "m" has no digits and is rejected.
  if (digits == 0)
    throw ParseError("invalid " + std::string(what) + " '" + std::string(text) + "'");
  // Pads the missing fraction digits, so "10.5m" with fraction 2 gives 1050.
  for (int i = fraction_digits < 0 ? 0 : fraction_digits; i < fraction; ++i) value *= 10;
  return negative ? -value : value;
}

bool is_hemisphere(std::string_view text, bool latitude) {
  if (text.size() != 1) return false;
  // Clearing bit 0x20 folds an ASCII lower-case letter to upper case, so "n" counts as "N".
  char c = static_cast<char>(text[0] & ~0x20);
  return latitude ? (c == 'N' || c == 'S') : (c == 'E' || c == 'W');
}

std::uint32_t read_coordinate(TextIn& in, bool latitude) {
  std::string scratch;
  const std::string_view what = latitude ? "latitude" : "longitude";
  const std::uint32_t max_degrees = latitude ? 90 : 180;
  // Minutes and seconds are optional: the hemisphere may follow the degrees, the minutes or the
  // seconds. For example, "52 22 23 N" gives 52*3600000 + 22*60000 + 23000 = 188543000 ms.
  std::int64_t total = std::int64_t{read_number(in.next(what), max_degrees, what)} * 3600000;
  std::string_view text = bare_text(in.next(what), scratch, what);
  if (!is_hemisphere(text, latitude)) {
    total += std::int64_t{parse_number(text, 59, "minutes")} * 60000;
    text = bare_text(in.next(what), scratch, what);
    if (!is_hemisphere(text, latitude)) {
      std::int64_t ms = parse_decimal(text, 3, false, false, "seconds");
      if (ms >= 60000) throw ParseError("seconds out of range '" + std::string(text) + "'");
      total += ms;
      text = bare_text(in.next(what), scratch, what);
      if (!is_hemisphere(text, latitude))
        throw ParseError("missing hemisphere of the " + std::string(what));
    }
  }
  // The total is checked as a whole, so "90 0 0.001 N" is rejected even though each part is in
  // range.
  if (total > std::int64_t{max_degrees} * 3600000)
    throw ParseError(std::string(what) + " out of range");
  // `text` is a single hemisphere letter here, because every path that reaches this line has
  // passed is_hemisphere.
  char c = static_cast<char>(text[0] & ~0x20);
  bool negative = c == 'S' || c == 'W';
  // South and west lie below the base, so the 188543000 ms example becomes 2147483648 + 188543000
  // = 2336026648.
  return static_cast<std::uint32_t>(negative ? EQUATOR - total : EQUATOR + total);
}

std::uint8_t read_precision(const Token& token) {
  std::string scratch;
  std::string_view text = bare_text(token, scratch, "precision");
  std::int64_t cm = parse_decimal(text, 2, false, true, "precision");
  // 9000000000 cm is mantissa 9 with power 9, the largest value the code can hold.
  if (cm > 9000000000) throw ParseError("precision out of range '" + std::string(text) + "'");
  int exponent = 0;
  // Digits below the leading one are dropped. "10000m" is 1000000 cm, giving mantissa 1 and power
  // 6 (0x16), while "15m" truncates to 0x13, which is 10 m.
  while (cm >= 10 && exponent < 9) {
    cm /= 10;
    ++exponent;
  }
  return static_cast<std::uint8_t>(cm << 4 | exponent);
}

void print_coordinate(std::uint32_t value, bool latitude, Items& items) {
  std::int64_t offset = std::int64_t{value} - EQUATOR;
  std::int64_t total = offset < 0 ? -offset : offset;
  if (total > (latitude ? 90 : 180) * std::int64_t{3600000}) {
    throw ParseError(std::string(latitude ? "latitude" : "longitude") + " out of range");
  }
  items.push_back(std::to_string(total / 3600000));
  // With 188543000 ms this gives 52 degrees, then 3142 % 60 = 22 minutes, then "23.000" seconds.
  items.push_back(std::to_string(total / 60000 % 60));
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%lld.%03lld", static_cast<long long>(total % 60000 / 1000),
                static_cast<long long>(total % 1000));
  items.emplace_back(buffer);
  // A zero offset prints as N or E.
  items.emplace_back(latitude ? (offset < 0 ? "S" : "N") : (offset < 0 ? "W" : "E"));
}

std::string metres(std::int64_t cm) {
  char buffer[32];
  // The sign is written separately so that -50 cm prints as "-0.50m" rather than losing its minus
  // sign.
  std::int64_t magnitude = cm < 0 ? -cm : cm;
  std::snprintf(buffer, sizeof buffer, "%s%lld.%02lldm", cm < 0 ? "-" : "",
                static_cast<long long>(magnitude / 100), static_cast<long long>(magnitude % 100));
  return buffer;
}

std::string precision_text(std::uint8_t coded) {
  std::int64_t cm = coded >> 4;
  // The mantissa times ten to the power: 0x13 is 1*10^3 cm, which prints "10.00m".
  for (int i = 0; i < (coded & 15); ++i) cm *= 10;
  return metres(cm);
}

}  // namespace

void read_loc(TextIn& in, const Name&, std::string& wire, Items&) {
  std::uint32_t latitude = read_coordinate(in, true);
  std::uint32_t longitude = read_coordinate(in, false);
  std::string scratch;
  std::string_view text = bare_text(in.next("altitude"), scratch, "altitude");
  std::int64_t altitude = parse_decimal(text, 2, true, true, "altitude") + ALTITUDE_BASE;
  // After the base is added, only altitudes from -100000.00m to 42849672.95m fit the 32-bit field.
  if (altitude < 0 || altitude > UINT32_MAX)
    throw ParseError("altitude out of range '" + std::string(text) + "'");
  // Precisions are optional from the end, and any not given keep their defaults; at most three
  // items are read.
  std::uint8_t precision[3] = {DEFAULT_SIZE, DEFAULT_HORIZONTAL, DEFAULT_VERTICAL};
  for (auto& p : precision) {
    if (in.done()) break;
    p = read_precision(in.next("precision"));
  }
  // Version 0 is the only layout, and print_loc rejects any other.
  put_u8(wire, 0);
  for (auto p : precision) put_u8(wire, p);
  put_u32(wire, latitude);
  put_u32(wire, longitude);
  put_u32(wire, static_cast<std::uint32_t>(altitude));
}

void print_loc(WireIn& in, const Name&, Items& items) {
  if (in.u8() != 0) throw ParseError("unknown LOC version");
  std::uint8_t precision[3];
  for (auto& p : precision) {
    p = in.u8();
    // Each nibble is a decimal digit, so mantissa and power are each at most 9.
    if ((p >> 4) > 9 || (p & 15) > 9) throw ParseError("invalid LOC precision");
  }
  print_coordinate(in.u32(), true, items);
  print_coordinate(in.u32(), false, items);
  items.push_back(metres(std::int64_t{in.u32()} - ALTITUDE_BASE));
  // All three precisions print together, and only when any differs from its default, so text with
  // the defaults omitted yields the same wire as text that spells them out.
  if (precision[0] != DEFAULT_SIZE || precision[1] != DEFAULT_HORIZONTAL ||
      precision[2] != DEFAULT_VERTICAL) {
    for (auto p : precision) items.push_back(precision_text(p));
  }
}

}  // namespace dnstext
