// RRSIG times: seconds since 1970 in 32 bits, written as 14 digits of a UTC
// date and time.
#include <cstdio>

#include "dnstext/error.h"
#include "dnstext/internal/chars.h"
#include "dnstext/internal/field_text.h"

namespace dnstext {
namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March so that the leap day falls at the end of the year, then works in
  // 400-year eras of 146097 days; the 719468 offset makes 1970-01-01 day 0. Tracing 1970-01-01: y
  // is 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097+135080-719468 = 0.
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  auto yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : DAYS[m - 1];
}

}  // namespace

// Accepts digits only. Exactly 14 digits are read as YYYYMMDDHHmmSS in UTC, and any other length
// as plain seconds up to UINT32_MAX. Dates before 1970 or beyond 32 bits are refused;
// "19700101000000" gives 0.
std::uint32_t parse_time(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c)) throw ParseError("invalid time '" + std::string(text) + "'");
  }
  if (text.size() != 14) return parse_number(text, UINT32_MAX, "time");
  auto num = [&](size_t pos, size_t len) {
    return static_cast<unsigned>(parse_number(text.substr(pos, len), 9999, "time"));
  };
  unsigned y = num(0, 4), mo = num(4, 2), d = num(6, 2), h = num(8, 2), mi = num(10, 2),
           s = num(12, 2);
  if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 || s > 59) {
    throw ParseError("invalid time '" + std::string(text) + "'");
  }
  std::int64_t seconds = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  if (seconds < 0 || seconds > UINT32_MAX)
    throw ParseError("time out of range '" + std::string(text) + "'");
  return static_cast<std::uint32_t>(seconds);
}

std::string time_text(std::uint32_t value) {
  // Runs days_from_civil backwards on the day count value / 86400. Tracing 0 gives doe 135080, yoe
  // 369, doy 306 and mp 10, so month 1 and day 1. January belongs to the March-based year before,
  // so y rises to 1970: "19700101000000".
  std::int64_t z = value / 86400 + 719468;
  std::int64_t era = z / 146097;
  auto doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  unsigned rest = value % 86400;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04lld%02u%02u%02u%02u%02u", static_cast<long long>(y), m,
                d, rest / 3600, rest / 60 % 60, rest % 60);
  return buffer;
}

}  // namespace dnstext
