#include "jsonschema/compiler.h"

#include <array>
#include <limits>
#include <string_view>

#include "jsonschema/embedded.h"
#include "jsonschema/pointer.h"
#include "jsonschema/regex.h"
#include "jsonschema/uri.h"
#include "jsonschema/values.h"

namespace jsonschema::internal {
namespace {

// Deeper schema documents are refused rather than risking the stack.
constexpr int kMaxSchemaDepth = 1000;

enum Vocabulary : std::uint8_t {
  kApplicator = 1,
  kUnevaluated = 2,
  kValidation = 4,
  kAllVocabularies = 7,
};

constexpr std::string_view kVocabPrefix = "https://json-schema.org/draft/2020-12/vocab/";

struct KeywordSpec {
  std::string_view name;
  Op op;
  std::uint8_t vocabulary;
};

constexpr std::array<KeywordSpec, 35> kKeywords = {{
    {"$ref", Op::kRef, 0},
    {"$dynamicRef", Op::kDynamicRef, 0},
    {"type", Op::kType, kValidation},
    {"enum", Op::kEnum, kValidation},
    {"const", Op::kConst, kValidation},
    {"multipleOf", Op::kMultipleOf, kValidation},
    {"maximum", Op::kMaximum, kValidation},
    {"exclusiveMaximum", Op::kExclusiveMaximum, kValidation},
    {"minimum", Op::kMinimum, kValidation},
    {"exclusiveMinimum", Op::kExclusiveMinimum, kValidation},
    {"maxLength", Op::kMaxLength, kValidation},
    {"minLength", Op::kMinLength, kValidation},
    {"pattern", Op::kPattern, kValidation},
    {"maxItems", Op::kMaxItems, kValidation},
    {"minItems", Op::kMinItems, kValidation},
    {"uniqueItems", Op::kUniqueItems, kValidation},
    {"maxProperties", Op::kMaxProperties, kValidation},
    {"minProperties", Op::kMinProperties, kValidation},
    {"required", Op::kRequired, kValidation},
    {"dependentRequired", Op::kDependentRequired, kValidation},
    {"prefixItems", Op::kPrefixItems, kApplicator},
    {"items", Op::kItems, kApplicator},
    {"contains", Op::kContains, kApplicator},
    {"additionalProperties", Op::kAdditionalProperties, kApplicator},
    {"properties", Op::kProperties, kApplicator},
    {"patternProperties", Op::kPatternProperties, kApplicator},
    {"dependentSchemas", Op::kDependentSchemas, kApplicator},
    {"propertyNames", Op::kPropertyNames, kApplicator},
    {"if", Op::kIf, kApplicator},
    {"allOf", Op::kAllOf, kApplicator},
    {"anyOf", Op::kAnyOf, kApplicator},
    {"oneOf", Op::kOneOf, kApplicator},
    {"not", Op::kNot, kApplicator},
    {"unevaluatedItems", Op::kUnevaluatedItems, kUnevaluated},
    {"unevaluatedProperties", Op::kUnevaluatedProperties, kUnevaluated},
}};

// Keywords whose value is one subschema, a map of subschemas, or a list of them.
constexpr std::array<std::string_view, 11> kSchemaKeywords = {"additionalProperties",
                                                              "propertyNames",
                                                              "items",
                                                              "contains",
                                                              "if",
                                                              "then",
                                                              "else",
                                                              "not",
                                                              "unevaluatedItems",
                                                              "unevaluatedProperties",
                                                              "contentSchema"};
constexpr std::array<std::string_view, 4> kSchemaMapKeywords = {"properties", "patternProperties",
                                                                "$defs", "dependentSchemas"};
constexpr std::array<std::string_view, 4> kSchemaListKeywords = {"allOf", "anyOf", "oneOf",
                                                                 "prefixItems"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name) {
  for (std::string_view n : list) {
    if (n == name) return true;
  }
  return false;
}

// The bit of a vocabulary this validator implements (0 for the annotation
// vocabularies and core), or nullopt for any other vocabulary.
std::optional<std::uint8_t> vocabulary_bit(std::string_view uri) {
  if (!uri.starts_with(kVocabPrefix)) return std::nullopt;
  std::string_view name = uri.substr(kVocabPrefix.size());
  if (name == "applicator") return kApplicator;
  if (name == "unevaluated") return kUnevaluated;
  if (name == "validation") return kValidation;
  if (name == "core" || name == "meta-data" || name == "format-annotation" || name == "content")
    return 0;
  return std::nullopt;
}

[[noreturn]] void malformed(std::string_view keyword, std::string_view what) {
  throw SchemaError("the value of \"" + std::string(keyword) + "\" must be " + std::string(what));
}

std::uint64_t non_negative_integer(std::string_view keyword, const Json& v) {
  if (!v.is_number() || !is_integral(v) || compare_numbers(v, Json(0)) < 0) {
    malformed(keyword, "a non-negative integer");
  }
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  double d = v.get<double>();
  return d >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(d);
}

class Compiler {
 public:
  Compiler(CompiledSchema& out, const DocumentLoader& loader) : out_(out), loader_(loader) {}

  void run(Json schema, const std::string& base_uri) {
    const Json& doc = add_document(std::move(schema), base_uri);
    out_.root = node_at(&doc, info_.at(&doc));
    while (!pending_.empty()) {
      Node* node = pending_.front();
      pending_.pop_front();
      compile_node(*node);
    }
  }

 private:
  struct LocInfo {
    Resource* resource;
    std::uint8_t vocabulary;
  };

  Resource* add_resource(const std::string& uri, const Json* root) {
    auto it = out_.resources.find(uri);
    if (it != out_.resources.end()) {
      return it->second;
    }
    Resource& r = out_.resource_storage.emplace_back();
    r.uri = uri;
    r.root = root;
    out_.resources.emplace(uri, &r);
    return &r;
  }

  const Json& add_document(Json doc, const std::string& uri) {
    const Json& stored = out_.documents.emplace_back(std::move(doc));
    Resource* resource = add_resource(uri, &stored);
    index(stored, resource, kAllVocabularies, 0);
    return stored;
  }

  // Records the resource, vocabularies and anchors of every subschema.
  void index(const Json& s, Resource* resource, std::uint8_t vocabulary, int depth) {
    if (depth > kMaxSchemaDepth) {
      throw SchemaError("schema nesting is too deep");
    }
    if (!s.is_object()) {
      info_.try_emplace(&s, LocInfo{resource, vocabulary});
      return;
    }
    if (auto id = s.find("$id"); id != s.end() && id->is_string()) {
      auto [uri, fragment] =
          split_fragment(resolve_uri(resource->uri, id->get_ref<const std::string&>()));
      if (fragment.empty()) {
        resource = add_resource(uri, &s);
      }
    }
    if (auto meta = s.find("$schema"); meta != s.end() && meta->is_string()) {
      auto [uri, fragment] =
          split_fragment(resolve_uri(resource->uri, meta->get_ref<const std::string&>()));
      vocabulary = vocabulary_of(uri);
    }
    info_.try_emplace(&s, LocInfo{resource, vocabulary});
    for (const char* key : {"$anchor", "$dynamicAnchor"}) {
      if (auto a = s.find(key); a != s.end() && a->is_string()) {
        bool dynamic = key[1] == 'd';
        auto [it, inserted] =
            resource->anchors.try_emplace(a->get<std::string>(), Resource::Anchor{&s, dynamic});
        if (!inserted && it->second.location == &s) {
          it->second.dynamic = it->second.dynamic || dynamic;
        }
      }
    }
    for (const auto& [key, value] : s.items()) {
      if (contains(kSchemaKeywords, key)) {
        index(value, resource, vocabulary, depth + 1);
      } else if (contains(kSchemaMapKeywords, key) && value.is_object()) {
        for (const auto& member : value) index(member, resource, vocabulary, depth + 1);
      } else if (contains(kSchemaListKeywords, key) && value.is_array()) {
        for (const auto& element : value) index(element, resource, vocabulary, depth + 1);
      }
    }
  }

  std::uint8_t vocabulary_of(const std::string& metaschema_uri) {
    if (metaschema_uri == kDraft202012MetaSchema) {
      return kAllVocabularies;
    }
    if (auto it = vocabularies_.find(metaschema_uri); it != vocabularies_.end()) {
      return it->second;
    }
    const Resource* meta = resource_for(metaschema_uri);
    std::uint8_t result = kAllVocabularies;
    auto declared = meta->root->find("$vocabulary");
    if (meta->root->is_object() && declared != meta->root->end() && declared->is_object()) {
      result = 0;
      for (const auto& [uri, required] : declared->items()) {
        std::optional<std::uint8_t> bit = vocabulary_bit(uri);
        if (!bit && required == true) {
          throw SchemaError("unsupported required vocabulary " + uri);
        }
        result |= bit.value_or(0);
      }
    }
    vocabularies_.emplace(metaschema_uri, result);
    return result;
  }

  Resource* resource_for(const std::string& uri) {
    if (auto it = out_.resources.find(uri); it != out_.resources.end()) {
      return it->second;
    }
    if (const Json* embedded = embedded_metaschema(uri)) {
      add_document(*embedded, uri);
    } else if (std::optional<Json> loaded = loader_ ? loader_(uri) : std::nullopt) {
      add_document(std::move(*loaded), uri);
    } else {
      throw SchemaError("no schema document is known at " + uri);
    }
    return out_.resources.at(uri);
  }

  Node* node_at(const Json* location, LocInfo info) {
    if (auto it = nodes_.find(location); it != nodes_.end()) {
      return it->second;
    }
    info_.try_emplace(location, info);
    Node& node = out_.nodes.emplace_back();
    node.schema = location;
    node.resource = info.resource;
    nodes_.emplace(location, &node);
    pending_.push_back(&node);
    Resource* r = info.resource;
    if (!r->dynamic_nodes_compiled) {
      r->dynamic_nodes_compiled = true;
      for (const auto& [name, anchor] : r->anchors) {
        if (anchor.dynamic) {
          r->dynamic_nodes.emplace(name, node_at(anchor.location, info_.at(anchor.location)));
        }
      }
    }
    return &node;
  }

  // The node a reference names; `dynamic_anchor` receives the anchor name when
  // the fragment names a "$dynamicAnchor".
  const Node* resolve(const Resource& from, const std::string& reference,
                      std::string* dynamic_anchor) {
    auto [uri, fragment] = split_fragment(resolve_uri(from.uri, reference));
    Resource* target = resource_for(uri);
    const Json* location = target->root;
    LocInfo info = info_.at(location);
    std::string decoded = percent_decode(fragment);
    if (decoded.empty()) {
      return node_at(location, info);
    }
    if (decoded[0] == '/') {
      std::optional<std::vector<std::string>> tokens = parse_pointer(decoded);
      if (!tokens) {
        throw SchemaError("malformed JSON pointer in reference " + reference);
      }
      for (const std::string& token : *tokens) {
        location = step(*location, token);
        if (location == nullptr) {
          throw SchemaError("reference " + reference + " points to nothing");
        }
        if (auto it = info_.find(location); it != info_.end()) {
          info = it->second;
        }
      }
      return node_at(location, info);
    }
    auto anchor = target->anchors.find(decoded);
    if (anchor == target->anchors.end()) {
      throw SchemaError("reference " + reference + " names an unknown anchor");
    }
    if (anchor->second.dynamic && dynamic_anchor != nullptr) {
      *dynamic_anchor = decoded;
    }
    return node_at(anchor->second.location, info_.at(anchor->second.location));
  }

  const Node* subschema(const Node& parent, const Json& value) {
    auto it = info_.find(&value);
    LocInfo info = it != info_.end() ? it->second : info_.at(parent.schema);
    return node_at(&value, info);
  }

  void compile_node(Node& node) {
    const Json& s = *node.schema;
    if (s.is_boolean()) {
      node.boolean = s.get<bool>();
      return;
    }
    if (!s.is_object()) {
      throw SchemaError("a schema must be an object or a boolean, not " + summarize(s, 60));
    }
    const std::uint8_t vocabulary = info_.at(&s).vocabulary;
    std::vector<Keyword> unevaluated;
    for (const auto& [key, value] : s.items()) {
      const KeywordSpec* spec = nullptr;
      for (const KeywordSpec& k : kKeywords) {
        if (k.name == key) spec = &k;
      }
      if (spec == nullptr || (spec->vocabulary != 0 && (spec->vocabulary & vocabulary) == 0)) {
        continue;
      }
      Keyword kw{.op = spec->op, .name = key, .value = &value};
      compile_keyword(node, kw, vocabulary);
      if (kw.op == Op::kUnevaluatedItems || kw.op == Op::kUnevaluatedProperties) {
        unevaluated.push_back(std::move(kw));
      } else {
        node.keywords.push_back(std::move(kw));
      }
    }
    node.has_unevaluated = !unevaluated.empty();
    for (Keyword& kw : unevaluated) node.keywords.push_back(std::move(kw));
  }

  void compile_keyword(const Node& node, Keyword& kw, std::uint8_t vocabulary) {
    const Json& s = *node.schema;
    const Json& v = *kw.value;
    const std::string_view name = kw.name;
    auto list_of_schemas = [&] {
      if (!v.is_array() || v.empty()) malformed(name, "a non-empty list of schemas");
      for (const Json& element : v) kw.nodes.push_back(subschema(node, element));
    };
    auto map_of_schemas = [&] {
      if (!v.is_object()) malformed(name, "an object of schemas");
      for (const auto& [key, member] : v.items())
        kw.named.emplace_back(key, subschema(node, member));
    };
    auto patterns_of = [&](const Json& map) {
      std::vector<Pattern> patterns;
      for (const auto& [source, member] : map.items()) {
        patterns.push_back(Pattern{source, compile_pattern(source), subschema(node, member)});
      }
      return patterns;
    };
    switch (kw.op) {
      case Op::kRef:
      case Op::kDynamicRef:
        if (!v.is_string()) malformed(name, "a URI reference");
        kw.node = resolve(*node.resource, v.get<std::string>(),
                          kw.op == Op::kDynamicRef ? &kw.dynamic_anchor : nullptr);
        break;
      case Op::kType:
        if (v.is_string()) {
          kw.types = type_bit(v);
        } else if (v.is_array()) {
          for (const Json& t : v) kw.types |= type_bit(t);
        } else {
          malformed(name, "a type name or a list of them");
        }
        break;
      case Op::kEnum:
        if (!v.is_array()) malformed(name, "a list");
        break;
      case Op::kConst:
        break;
      case Op::kMultipleOf:
        if (!v.is_number() || compare_numbers(v, Json(0)) <= 0)
          malformed(name, "a positive number");
        break;
      case Op::kMaximum:
      case Op::kExclusiveMaximum:
      case Op::kMinimum:
      case Op::kExclusiveMinimum:
        if (!v.is_number()) malformed(name, "a number");
        break;
      case Op::kMaxLength:
      case Op::kMinLength:
      case Op::kMaxItems:
      case Op::kMinItems:
      case Op::kMaxProperties:
      case Op::kMinProperties:
        kw.limit = non_negative_integer(name, v);
        break;
      case Op::kPattern:
        if (!v.is_string()) malformed(name, "a regular expression");
        kw.regex = compile_pattern(v.get<std::string>());
        break;
      case Op::kUniqueItems:
        if (!v.is_boolean()) malformed(name, "a boolean");
        break;
      case Op::kRequired:
        if (!v.is_array()) malformed(name, "a list of property names");
        for (const Json& n : v) {
          if (!n.is_string()) malformed(name, "a list of property names");
          kw.names.push_back(n.get_ref<const std::string&>());
        }
        break;
      case Op::kDependentRequired:
        if (!v.is_object()) malformed(name, "an object of lists of property names");
        for (const auto& [key, list] : v.items()) {
          if (!list.is_array()) malformed(name, "an object of lists of property names");
          for (const Json& n : list) {
            if (!n.is_string()) malformed(name, "an object of lists of property names");
          }
        }
        break;
      case Op::kPrefixItems:
      case Op::kAllOf:
      case Op::kAnyOf:
      case Op::kOneOf:
        list_of_schemas();
        break;
      case Op::kItems:
        kw.node = subschema(node, v);
        if (auto prefix = s.find("prefixItems"); prefix != s.end() && prefix->is_array()) {
          kw.limit = prefix->size();
        }
        break;
      case Op::kContains:
        kw.node = subschema(node, v);
        kw.limit = 1;
        if ((vocabulary & kValidation) != 0) {
          if (auto min = s.find("minContains"); min != s.end())
            kw.limit = non_negative_integer("minContains", *min);
          if (auto max = s.find("maxContains"); max != s.end())
            kw.max_contains = non_negative_integer("maxContains", *max);
        }
        break;
      case Op::kAdditionalProperties:
        kw.node = subschema(node, v);
        if (auto props = s.find("properties"); props != s.end() && props->is_object()) {
          for (const auto& [key, member] : props->items()) kw.names.push_back(key);
        }
        if (auto patterns = s.find("patternProperties");
            patterns != s.end() && patterns->is_object()) {
          kw.patterns = patterns_of(*patterns);
        }
        break;
      case Op::kProperties:
      case Op::kDependentSchemas:
        map_of_schemas();
        break;
      case Op::kPatternProperties:
        if (!v.is_object()) malformed(name, "an object of schemas");
        kw.patterns = patterns_of(v);
        break;
      case Op::kPropertyNames:
      case Op::kNot:
      case Op::kUnevaluatedItems:
      case Op::kUnevaluatedProperties:
        kw.node = subschema(node, v);
        break;
      case Op::kIf:
        kw.node = subschema(node, v);
        if (auto then = s.find("then"); then != s.end()) kw.then_node = subschema(node, *then);
        if (auto otherwise = s.find("else"); otherwise != s.end())
          kw.else_node = subschema(node, *otherwise);
        break;
    }
  }

  static std::uint8_t type_bit(const Json& t) {
    static constexpr std::pair<std::string_view, std::uint8_t> kTypes[] = {
        {"null", kNull},     {"boolean", kBoolean}, {"object", kObject},   {"array", kArray},
        {"number", kNumber}, {"string", kString},   {"integer", kInteger},
    };
    if (t.is_string()) {
      for (const auto& [name, bit] : kTypes) {
        if (name == t.get_ref<const std::string&>()) return bit;
      }
    }
    malformed("type", "a type name or a list of them");
  }

  // One step of a JSON pointer into a schema document, or null.
  static const Json* step(const Json& at, const std::string& token) {
    if (at.is_object()) {
      auto it = at.find(token);
      return it == at.end() ? nullptr : &*it;
    }
    if (at.is_array()) {
      std::optional<std::size_t> index = parse_array_index(token);
      return index && *index < at.size() ? &at[*index] : nullptr;
    }
    return nullptr;
  }

  CompiledSchema& out_;
  const DocumentLoader& loader_;
  std::unordered_map<const Json*, LocInfo> info_;
  std::unordered_map<const Json*, Node*> nodes_;
  std::unordered_map<std::string, std::uint8_t> vocabularies_;
  std::deque<Node*> pending_;
};

}  // namespace

std::shared_ptr<const CompiledSchema> compile(Json schema, const std::string& base_uri,
                                              const DocumentLoader& loader) {
  auto out = std::make_shared<CompiledSchema>();
  Compiler(*out, loader).run(std::move(schema), base_uri);
  return out;
}

}  // namespace jsonschema::internal
