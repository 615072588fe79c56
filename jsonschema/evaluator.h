// Applies a compiled schema to one instance. An evaluator holds the working
// state of one validation (dynamic scope, depth, paths) and is used once, so
// compiled schemas stay shared and read-only.
#ifndef JSONSCHEMA_EVALUATOR_H_
#define JSONSCHEMA_EVALUATOR_H_

#include <optional>

#include "jsonschema/compiled.h"
#include "jsonschema/json.h"
#include "jsonschema/violation.h"

namespace jsonschema::internal {

// Whether `instance` conforms to `root`. With `violation` given, the first
// violation met in keyword order is stored there. Throws SchemaError when
// evaluation nests deeper than the limit (a reference cycle that makes no
// progress, or deeply nested data).
bool evaluate(const Node& root, const Json& instance, std::optional<Violation>* violation);

}  // namespace jsonschema::internal

#endif  // JSONSCHEMA_EVALUATOR_H_
