// JSON Pointer (RFC 6901) tokens: parsing a pointer and escaping a token.
#ifndef JSONSCHEMA_POINTER_H_
#define JSONSCHEMA_POINTER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jsonschema {

// The unescaped reference tokens of `pointer` ("" gives none), or nullopt
// when it is malformed (no leading "/", or "~" not followed by 0 or 1).
std::optional<std::vector<std::string>> parse_pointer(std::string_view pointer);

// A token as a pointer spells it: "~" becomes "~0" and "/" becomes "~1".
std::string escape_pointer_token(std::string_view token);

// The array index a token names: decimal digits without a leading zero.
std::optional<std::size_t> parse_array_index(std::string_view token);

}  // namespace jsonschema

#endif  // JSONSCHEMA_POINTER_H_
