/*
 * Wraps one compiled schema. The constructor compiles once, and validate and is_valid both call
 * evaluate on the compiled root; they differ only in whether a violation is collected.
 */
#include "jsonschema/validator.h"

#include "jsonschema/compiled.h"
#include "jsonschema/embedded.h"
#include "jsonschema/evaluator.h"

namespace jsonschema {

Validator::Validator(Json schema, const DocumentLoader& loader, std::string_view base_uri)
    : compiled_(internal::compile(std::move(schema), std::string(base_uri), loader)) {}

const Json& Validator::schema() const { return compiled_->documents.front(); }

std::optional<Violation> Validator::validate(const Json& instance) const {
  std::optional<Violation> violation;
  internal::evaluate(*compiled_->root, instance, &violation);
  return violation;
}

bool Validator::is_valid(const Json& instance) const {
  // nullptr asks evaluate for the verdict alone, with no violation to build.
  return internal::evaluate(*compiled_->root, instance, nullptr);
}

std::optional<Violation> check_schema(const Json& schema) {
  // This static is compiled on the first call only; C++ makes its initialization thread-safe, and
  // later calls reuse it.
  static const Validator kMetaSchema(*embedded_metaschema(kDraft202012MetaSchema));
  return kMetaSchema.validate(schema);
}

}  // namespace jsonschema
