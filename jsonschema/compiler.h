// Turns schema documents into the node graph of compiled.h: indexes every
// resource, anchor and vocabulary, loads referenced documents, and resolves
// each "$ref" and "$dynamicRef" to its node.
#ifndef JSONSCHEMA_COMPILER_H_
#define JSONSCHEMA_COMPILER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "jsonschema/compiled.h"
#include "jsonschema/json.h"

namespace jsonschema {

// Supplies the document at an absolute URI without fragment, or nullopt when
// there is none. Called only while a schema is compiled.
using DocumentLoader = std::function<std::optional<Json>(const std::string& uri)>;

namespace internal {

// Compiles `schema` with `base_uri` as the base of a schema without "$id".
// Referenced documents come from the embedded meta-schemas, then `loader`.
// Throws SchemaError.
std::shared_ptr<const CompiledSchema> compile(Json schema, const std::string& base_uri,
                                              const DocumentLoader& loader);

}  // namespace internal
}  // namespace jsonschema

#endif  // JSONSCHEMA_COMPILER_H_
