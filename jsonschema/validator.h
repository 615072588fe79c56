// A JSON Schema draft 2020-12 validator. A Validator is compiled once from a
// schema and then validates any number of instances, from any number of
// threads at once: it is immutable and validation keeps its working state
// per call. "format" and the content keywords are annotations only; defaults
// are never applied.
#ifndef JSONSCHEMA_VALIDATOR_H_
#define JSONSCHEMA_VALIDATOR_H_

#include <memory>
#include <optional>
#include <string>

#include "jsonschema/compiler.h"
#include "jsonschema/json.h"
#include "jsonschema/violation.h"

namespace jsonschema {

namespace internal {
struct CompiledSchema;
}

// The base URI of a schema that has no "$id" of its own.
inline constexpr std::string_view kDefaultBaseUri = "urn:jsonschema:root";

class Validator {
 public:
  // Compiles `schema`. Documents it refers to are taken from the embedded
  // meta-schemas, then from `loader`; nothing is fetched otherwise. Throws
  // SchemaError when the schema cannot be compiled.
  explicit Validator(Json schema, const DocumentLoader& loader = {},
                     std::string_view base_uri = kDefaultBaseUri);

  // The schema document exactly as given.
  const Json& schema() const;

  // The first violation met when each schema object's keywords are applied
  // in document order, or nullopt when `instance` conforms. Throws
  // SchemaError when evaluation nests too deeply.
  std::optional<Violation> validate(const Json& instance) const;

  // Whether `instance` conforms; cheaper than validate().
  bool is_valid(const Json& instance) const;

 private:
  std::shared_ptr<const internal::CompiledSchema> compiled_;
};

// Checks `schema` as data against the draft 2020-12 meta-schema: the first
// violation, or nullopt when it is a valid schema document.
std::optional<Violation> check_schema(const Json& schema);

}  // namespace jsonschema

#endif  // JSONSCHEMA_VALIDATOR_H_
