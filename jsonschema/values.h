// Comparisons of JSON values as the JSON data model sees them: numbers are
// compared by value whatever their representation (1 equals 1.0), member order
// of objects does not matter, string length counts code points.
#ifndef JSONSCHEMA_VALUES_H_
#define JSONSCHEMA_VALUES_H_

#include <cstddef>
#include <string>

#include "jsonschema/json.h"

namespace jsonschema {

// Equality of two JSON values.
bool json_equal(const Json& a, const Json& b);

// Three-way comparison of two numbers (-1, 0, 1); both must be numbers.
int compare_numbers(const Json& a, const Json& b);

// Whether a number has no fractional part (2.0 counts as an integer).
bool is_integral(const Json& number);

// Whether `value` is an integer multiple of the positive number `divisor`.
bool is_multiple_of(const Json& value, const Json& divisor);

// The number of Unicode code points of a UTF-8 text.
std::size_t code_point_length(const std::string& text);

// Compact JSON text of `value`, cut with "..." after about `limit` characters.
// Works on any depth and any bytes, never throws.
std::string summarize(const Json& value, std::size_t limit = 120);

}  // namespace jsonschema

#endif  // JSONSCHEMA_VALUES_H_
