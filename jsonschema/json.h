// The JSON value type of the validator. Objects keep their member order,
// which decides the order in which keywords are applied and so which
// violation is reported first.
#ifndef JSONSCHEMA_JSON_H_
#define JSONSCHEMA_JSON_H_

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace jsonschema {

using Json = nlohmann::ordered_json;

// A schema that cannot be compiled or evaluated: a malformed keyword value, a
// reference that resolves to nothing, an unsupported required vocabulary or
// regular expression, or evaluation that exceeds the nesting limit.
class SchemaError : public std::runtime_error {
 public:
  explicit SchemaError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace jsonschema

#endif  // JSONSCHEMA_JSON_H_
