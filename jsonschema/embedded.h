// The draft 2020-12 meta-schema and its vocabulary meta-schemas, built into
// the library so that they are never read from disk or the network.
#ifndef JSONSCHEMA_EMBEDDED_H_
#define JSONSCHEMA_EMBEDDED_H_

#include <span>
#include <string_view>

#include "jsonschema/json.h"

namespace jsonschema {

// The identifier of the draft 2020-12 meta-schema.
inline constexpr std::string_view kDraft202012MetaSchema =
    "https://json-schema.org/draft/2020-12/schema";

// The JSON texts of the embedded documents (generated at configure time).
std::span<const std::string_view> embedded_metaschema_texts();

// The embedded document whose "$id" is `uri`, or null when there is none.
const Json* embedded_metaschema(std::string_view uri);

}  // namespace jsonschema

#endif  // JSONSCHEMA_EMBEDDED_H_
