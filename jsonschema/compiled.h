// The compiled form of a schema: a graph of nodes, one per schema object or
// boolean schema, with references resolved to the nodes they name. Built once
// by the compiler and only read afterwards, so any number of threads may
// evaluate it at once.
#ifndef JSONSCHEMA_COMPILED_H_
#define JSONSCHEMA_COMPILED_H_

#include <re2/re2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "jsonschema/json.h"

namespace jsonschema::internal {

struct Node;

// A schema resource: a document, or a subschema with its own "$id".
struct Resource {
  struct Anchor {
    const Json* location;
    bool dynamic;
  };
  std::string uri;
  const Json* root = nullptr;
  std::map<std::string, Anchor, std::less<>> anchors;
  // Targets of this resource's "$dynamicAnchor"s, for "$dynamicRef".
  std::map<std::string, const Node*, std::less<>> dynamic_nodes;
  bool dynamic_nodes_compiled = false;
};

enum class Op : std::uint8_t {
  kRef,
  kDynamicRef,
  kType,
  kEnum,
  kConst,
  kMultipleOf,
  kMaximum,
  kExclusiveMaximum,
  kMinimum,
  kExclusiveMinimum,
  kMaxLength,
  kMinLength,
  kPattern,
  kMaxItems,
  kMinItems,
  kUniqueItems,
  kMaxProperties,
  kMinProperties,
  kRequired,
  kDependentRequired,
  kPrefixItems,
  kItems,
  kContains,
  kAdditionalProperties,
  kProperties,
  kPatternProperties,
  kDependentSchemas,
  kPropertyNames,
  kIf,
  kAllOf,
  kAnyOf,
  kOneOf,
  kNot,
  kUnevaluatedItems,
  kUnevaluatedProperties,
};

// Bits of the "type" keyword.
enum TypeBit : std::uint8_t {
  kNull = 1,
  kBoolean = 2,
  kObject = 4,
  kArray = 8,
  kNumber = 16,
  kString = 32,
  kInteger = 64,
};

struct Pattern {
  std::string_view source;  // as spelled in the schema
  std::shared_ptr<const re2::RE2> regex;
  const Node* node = nullptr;
};

// One keyword of a schema object, with what it needs from its siblings.
struct Keyword {
  Op op;
  std::string_view name;        // as spelled in the schema
  const Json* value = nullptr;  // the keyword's value in the schema
  std::uint8_t types = 0;       // kType
  std::uint64_t limit =
      0;  // size limits; kItems: the number of "prefixItems"; kContains: minContains
  std::optional<std::uint64_t> max_contains;
  const Node* node = nullptr;  // the subschema, reference target or "if"
  const Node* then_node = nullptr;
  const Node* else_node = nullptr;
  std::vector<const Node*> nodes;                               // allOf, anyOf, oneOf, prefixItems
  std::vector<std::pair<std::string_view, const Node*>> named;  // properties, dependentSchemas
  std::vector<Pattern> patterns;  // patternProperties; sibling patterns of additionalProperties
  std::vector<std::string_view> names;    // required; sibling properties of additionalProperties
  std::shared_ptr<const re2::RE2> regex;  // pattern
  std::string dynamic_anchor;             // kDynamicRef: set when the reference is dynamic
};

struct Node {
  const Json* schema = nullptr;
  const Resource* resource = nullptr;
  std::optional<bool> boolean;    // set for the schemas true and false
  std::vector<Keyword> keywords;  // document order, unevaluated* last
  bool has_unevaluated = false;
};

struct CompiledSchema {
  std::deque<Json> documents;
  std::deque<Resource> resource_storage;
  std::unordered_map<std::string, Resource*> resources;
  std::deque<Node> nodes;
  const Node* root = nullptr;
};

}  // namespace jsonschema::internal

#endif  // JSONSCHEMA_COMPILED_H_
