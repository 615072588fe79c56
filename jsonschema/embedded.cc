/*
 * Parses every embedded meta-schema text once, on the first lookup, into a map keyed by its "$id",
 * then answers each lookup by exact URI with a pointer into that map.
 */
#include "jsonschema/embedded.h"

#include <map>
#include <string>

namespace jsonschema {

const Json* embedded_metaschema(std::string_view uri) {
  static const auto* const kById = [] {
    auto* by_id = new std::map<std::string, Json, std::less<>>();
    for (std::string_view text : embedded_metaschema_texts()) {
      Json doc = Json::parse(text);
      std::string id = doc.at("$id").get<std::string>();
      by_id->emplace(std::move(id), std::move(doc));
    }
    return by_id;
  }();
  auto it = kById->find(uri);
  return it == kById->end() ? nullptr : &it->second;
}

}  // namespace jsonschema
