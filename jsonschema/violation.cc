/*
 * Formats one violation as a single readable line joining its message, keyword, locations and
 * compact values.
 */
#include "jsonschema/violation.h"

namespace jsonschema {

std::string Violation::to_string() const {
  return message + " (failed keyword \"" + keyword + "\" at schema location #" + schema_location +
         ": " + schema_value + "; instance location #" + instance_location + ": " + instance_value +
         ")";
}

}  // namespace jsonschema
