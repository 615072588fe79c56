// URI references as schemas use them in "$id", "$ref" and "$schema": RFC 3986
// reference resolution and the split into a resource URI and a fragment.
#ifndef JSONSCHEMA_URI_H_
#define JSONSCHEMA_URI_H_

#include <string>
#include <string_view>
#include <utility>

namespace jsonschema {

// Resolves `reference` against the absolute URI `base` (RFC 3986 section 5.2,
// dot segments removed). A reference that has a scheme is taken as it is.
std::string resolve_uri(std::string_view base, std::string_view reference);

// Splits a URI at its first "#": the URI without fragment, and the fragment
// (empty when there is none or it is empty).
std::pair<std::string, std::string> split_fragment(std::string_view uri);

// Decodes %XX escapes; a "%" not followed by two hexadecimal digits stays.
std::string percent_decode(std::string_view text);

}  // namespace jsonschema

#endif  // JSONSCHEMA_URI_H_
