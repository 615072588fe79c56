/*
 * Implements the JSON data-model comparisons declared in values.h and a length-bounded text
 * summary of a value. Numbers take one of three paths: an exact 128-bit comparison when both are
 * integers, long double otherwise, and an exact decimal form (Decimal, built by to_decimal) that
 * is_multiple_of uses so that decimal fractions divide as written. json_equal recurses through
 * arrays and objects and hands every pair of numbers to compare_numbers. summarize makes a fresh
 * Summarizer per call, whose only state is the text built so far and its limit; the limit is
 * checked before each piece is written, so work stops early on large or deep values.
 */
#include "jsonschema/values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace jsonschema {
namespace {

// long double holds every 64-bit integer exactly on the platforms we build for.
long double as_long_double(const Json& n) {
  // Each integer representation is read at its own type, so integers beyond 2^53 are not first
  // rounded through double; the default case reads a floating-point number as double.
  switch (n.type()) {
    case Json::value_t::number_integer:
      return static_cast<long double>(n.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return static_cast<long double>(n.get<std::uint64_t>());
    default:
      return static_cast<long double>(n.get<double>());
  }
}

// is_number_integer is true for signed and unsigned integers alike, and false for a float such as
// 3.0.
bool is_integer_type(const Json& n) { return n.is_number_integer(); }

// Widening to 128 bits lets a negative int64 and a uint64 above INT64_MAX compare correctly: -1
// stays below 18446744073709551615 instead of wrapping.
__int128 as_int128(const Json& n) {
  return n.is_number_unsigned() ? static_cast<__int128>(n.get<std::uint64_t>())
                                : static_cast<__int128>(n.get<std::int64_t>());
}

using Uint128 = unsigned __int128;

// |n| as mantissa * 10^exponent, with no trailing zeros in the mantissa.
struct Decimal {
  // Zero is mantissa 0 with exponent 0; 128 bits hold any 64-bit integer and the at most 17
  // significant digits of a shortest double form.
  Uint128 mantissa = 0;
  int exponent = 0;
};

Decimal to_decimal(const Json& n) {
  Decimal d;
  if (n.is_number_unsigned()) {
    d.mantissa = n.get<std::uint64_t>();
  } else if (n.is_number_integer()) {
    std::int64_t i = n.get<std::int64_t>();
    // Negating in __int128 keeps INT64_MIN usable, since its magnitude 2^63 does not fit in int64.
    d.mantissa =
        i < 0 ? static_cast<Uint128>(-(static_cast<__int128>(i))) : static_cast<Uint128>(i);
  } else {
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back to the same double,
    // e.g. 0.0075 as 7.5e-03, so the digits are the decimal ones a JSON reader expects rather than
    // the binary expansion.
    auto result = std::to_chars(buf, buf + sizeof buf, std::fabs(n.get<double>()),
                                std::chars_format::scientific);
    std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
    std::size_t e = text.find('e');
    int fraction_digits = 0;
    bool after_point = false;
    // Every digit before the 'e' joins the mantissa and those after the point are counted: 7.5e-03
    // gives mantissa 75 and one fraction digit.
    for (char c : text.substr(0, e)) {
      if (c == '.') {
        after_point = true;
      } else {
        d.mantissa = d.mantissa * 10 + static_cast<unsigned>(c - '0');
        fraction_digits += after_point ? 1 : 0;
      }
    }
    int exponent = 0;
    // from_chars accepts a leading '-' but not '+', so a '+' is skipped; for 7.5e-03 the exponent
    // is -3 and d.exponent becomes -3 - 1 = -4, i.e. 75 * 10^-4.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                    exponent);
    d.exponent = exponent - fraction_digits;
  }
  // Normalises so that equal values share one form: the integer 1200 becomes mantissa 12, exponent
  // 2.
  while (d.mantissa != 0 && d.mantissa % 10 == 0) {
    d.mantissa /= 10;
    ++d.exponent;
  }
  return d;
}

class Summarizer {
 public:
  explicit Summarizer(std::size_t limit) : limit_(limit) {}

  // Writing stops only once the text exceeds limit, then the text is cut to exactly limit
  // characters and "..." appended, so a cut result is limit + 3 characters long.
  std::string run(const Json& value) {
    put(value);
    if (out_.size() > limit_) {
      out_.resize(limit_);
      out_ += "...";
    }
    return out_;
  }

 private:
  // Strictly greater, so a text exactly limit long is returned whole, while one more character
  // triggers the cut in run.
  bool full() const { return out_.size() > limit_; }

  void put_string(const std::string& s) {
    out_.push_back('"');
    // Checked per source byte: with limit 5, the string abcdef writes a quote and a to e, stops
    // before f with no closing quote, and run returns the quote, abcd and "...".
    for (unsigned char c : s) {
      if (full()) return;
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default:
          if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out_ += buf;
          } else {
            out_.push_back(static_cast<char>(c));
          }
      }
    }
    out_.push_back('"');
  }

  // Recursion stops once the text is long enough, so depth is bounded by the
  // limit whatever the nesting of the value.
  void put(const Json& v) {
    if (full()) return;
    // A loop that returns early leaves its container unclosed; that happens only once the text is
    // past the limit, so run always cuts and marks such a text.
    switch (v.type()) {
      case Json::value_t::object: {
        out_.push_back('{');
        bool first = true;
        for (const auto& [key, member] : v.items()) {
          if (full()) return;
          if (!first) out_.push_back(',');
          first = false;
          put_string(key);
          out_.push_back(':');
          put(member);
        }
        out_.push_back('}');
        break;
      }
      case Json::value_t::array: {
        out_.push_back('[');
        bool first = true;
        for (const auto& element : v) {
          if (full()) return;
          if (!first) out_.push_back(',');
          first = false;
          put(element);
        }
        out_.push_back(']');
        break;
      }
      case Json::value_t::string:
        put_string(v.get_ref<const std::string&>());
        break;
      case Json::value_t::binary:
        out_ += "<binary>";
        break;
      case Json::value_t::discarded:
        out_ += "<discarded>";
        break;
      default:
        // Numbers, booleans and null are written by the library's own compact dump.
        out_ += v.dump();
    }
  }

  std::size_t limit_;
  std::string out_;
};

}  // namespace

// Two integers take the exact 128-bit path; any pair with a floating-point side is compared as
// long double, so 1 and 1.0 compare equal.
int compare_numbers(const Json& a, const Json& b) {
  if (is_integer_type(a) && is_integer_type(b)) {
    __int128 x = as_int128(a), y = as_int128(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  long double x = as_long_double(a), y = as_long_double(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

bool json_equal(const Json& a, const Json& b) {
  // Numbers are matched before the type test because 1 and 1.0 carry different value types yet are
  // equal in the JSON data model.
  if (a.is_number() && b.is_number()) {
    return compare_numbers(a, b) == 0;
  }
  if (a.type() != b.type()) {
    return false;
  }
  switch (a.type()) {
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      // Equal sizes plus every key of a found in b means both hold the same key set, since object
      // keys are unique; member order is never looked at.
      if (a.size() != b.size()) return false;
      for (const auto& [key, value] : a.items()) {
        auto it = b.find(key);
        if (it == b.end() || !json_equal(value, *it)) return false;
      }
      return true;
    }
    default:
      // Strings, booleans, null and binary values fall to the library's own equality.
      return a == b;
  }
}

bool is_integral(const Json& number) {
  // Integers return at once; a double counts when finite and equal to its floor: 2.0 yes, 2.5 no,
  // infinity and NaN no.
  if (number.is_number_integer()) return true;
  double d = number.get<double>();
  return std::isfinite(d) && std::floor(d) == d;
}

bool is_multiple_of(const Json& value, const Json& divisor) {
  // JSON numbers are decimals, so the test is exact decimal arithmetic on the
  // shortest decimal form of each value: 0.0075 is a multiple of 0.0001 even
  // though neither has an exact binary form.
  Decimal v = to_decimal(value);
  Decimal d = to_decimal(divisor);
  // A zero divisor divides nothing, while a zero value is a multiple of any non-zero divisor.
  if (d.mantissa == 0) {
    return false;
  }
  if (v.mantissa == 0) {
    return true;
  }
  if (v.exponent >= d.exponent) {
    // v.mantissa * 10^(v.exponent - d.exponent) modulo d.mantissa.
    Uint128 factor = 1 % d.mantissa;
    Uint128 ten = 10 % d.mantissa;
    for (int k = v.exponent - d.exponent; k > 0; --k) factor = (factor * ten) % d.mantissa;
    return (v.mantissa % d.mantissa) * factor % d.mantissa == 0;
  }
  // v.mantissa must be divisible by d.mantissa * 10^(d.exponent - v.exponent).
  Uint128 step = d.mantissa;
  // The divisor is shifted up one decade at a time and the test gives up once it passes the
  // value's mantissa, which bounds the loop and keeps step from overflowing. For 1.5 (15, -1) and
  // 3 (3, 0), step grows to 30, above 15, so the result is false.
  for (int k = d.exponent - v.exponent; k > 0; --k) {
    if (step > v.mantissa) return false;
    step *= 10;
  }
  return step <= v.mantissa && v.mantissa % step == 0;
}

std::size_t code_point_length(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), so é, encoded as 0xC3
    // 0xA9, counts once.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

// A new Summarizer per call, so calls share no state.
std::string summarize(const Json& value, std::size_t limit) { return Summarizer(limit).run(value); }

}  // namespace jsonschema
