/*
 * Checks a JSON instance against a compiled node graph and records the first reported violation.
 * An Evaluator walks each node's keywords in order. Assertions are answered in check, and
 * applicators call eval again on subschemas and sub-instances. Instance and schema locations
 * travel down as Path chains built on the stack, and they are turned into strings only when a
 * violation is recorded. Marks carry which elements and members have been evaluated, merged upward
 * from valid subschemas, so the unevaluated keywords can see them. A stack of resources in scope
 * lets "$dynamicRef" pick its target, and a depth counter bounds the recursion.
 */
#include "jsonschema/evaluator.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "jsonschema/pointer.h"
#include "jsonschema/values.h"

namespace jsonschema::internal {
namespace {

// Each level is a few stack frames; the limit keeps the whole well inside the
// smallest thread stack we run on, sanitizers included.
constexpr int kMaxDepth = 400;

// A location as a chain of tokens on the stack, rendered only on failure.
struct Path {
  // Parent token, null at the root; each Path lives in a caller's stack frame, so a chain is
  // usable only while the eval calls that built it are still running.
  const Path* up;
  // Member name or keyword name; a string_view does not own its characters, so the schema or
  // instance holding them must outlive the Path.
  std::string_view key;
  // Array position, read only when is_index is set.
  std::size_t index = 0;
  bool is_index = false;
};

// Leaves index at 0 and is_index false through the member defaults, so the token renders as the
// escaped key.
Path key_path(const Path* up, std::string_view key) { return Path{up, key}; }
Path index_path(const Path* up, std::size_t index) { return Path{up, {}, index, true}; }

// Collects the chain leaf-first, then emits it root-first with a '/' before each token, escaping
// keys. For example, root then key "items" then index 2 renders as "/items/2", and a null path
// renders as the empty string.
std::string render(const Path* p) {
  std::vector<const Path*> chain;
  for (; p != nullptr; p = p->up) chain.push_back(p);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out += '/';
    out += (*it)->is_index ? std::to_string((*it)->index) : escape_pointer_token((*it)->key);
  }
  return out;
}

// Which array elements and object members (by position) the keywords applied
// so far have evaluated; "unevaluatedItems" and "unevaluatedProperties" take
// the rest.
struct Marks {
  // One flag per array element, by position; empty when the instance is not an array, so loops
  // over it do nothing.
  std::vector<bool> items;
  std::vector<bool> props;

  // Sizes both vectors from the instance they describe, with every flag false; Marks built for one
  // instance can only be merged with Marks for the same instance.
  explicit Marks(const Json& instance)
      : items(instance.is_array() ? instance.size() : 0),
        props(instance.is_object() ? instance.size() : 0) {}

  // ORs the other set into this one, reading other at this set's sizes; both must describe the
  // same instance.
  void merge(const Marks& other) {
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = items[i] || other.items[i];
    for (std::size_t i = 0; i < props.size(); ++i) props[i] = props[i] || other.props[i];
  }
};

// Maps the instance's JSON type to the bit mask that "type" compares against kw.types. A number
// for which is_integral holds carries both kNumber and kInteger, so it passes a "type" of either
// "number" or "integer". Any other value type yields 0 and matches no type.
std::uint8_t type_bits(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return kNull;
    case Json::value_t::boolean:
      return kBoolean;
    case Json::value_t::object:
      return kObject;
    case Json::value_t::array:
      return kArray;
    case Json::value_t::string:
      return kString;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return is_integral(v) ? kNumber | kInteger : kNumber;
    default:
      return 0;
  }
}

// Gives direct access to the member sequence, whose iteration order defines the positions used in
// Marks::props; callers reach it only after checking is_object.
const Json::object_t& members(const Json& object) {
  return object.get_ref<const Json::object_t&>();
}

// Produces a name in the same quoted form that summarize gives any JSON string, for use in
// messages.
std::string quote_name(std::string_view name) { return summarize(Json(std::string(name))); }

// Holds the per-evaluation state: where to record the violation, the stack of resources in scope,
// and the nesting depth.
class Evaluator {
 public:
  // A null out disables recording; evaluation still returns the same verdicts.
  explicit Evaluator(std::optional<Violation>* out) : out_(out) {}

  // Returns whether inst is valid under node. When out is non-null, the items and properties this
  // node evaluated are merged into it on success. When report is false, no violation is recorded;
  // branches whose failure is not itself an error pass false, such as "if", "anyOf", "oneOf",
  // "not" and "contains".
  bool eval(const Node& node, const Json& inst, const Path* ip, const Path* sp, Marks* out,
            bool report) {
    // Boolean schemas return before the depth and scope bookkeeping, so they never count toward
    // kMaxDepth or push a resource.
    if (node.boolean) {
      return *node.boolean || fail(report, "false", *node.schema, sp, inst, ip,
                                   "False schema does not allow " + summarize(inst));
    }
    // Depth grows once per non-boolean node on the current recursion path. Passing the limit
    // throws instead of returning false; the counter is not restored, but the Evaluator created by
    // evaluate does not survive the throw.
    if (++depth_ > kMaxDepth) {
      throw SchemaError("schema evaluation nests too deeply");
    }
    // Pushes only when the resource changes, so nested nodes of one resource share an entry.
    // scope_ is therefore ordered outermost first.
    const bool new_scope = scope_.empty() || scope_.back() != node.resource;
    if (new_scope) scope_.push_back(node.resource);
    std::optional<Marks> local;
    // Local marks exist only if the caller wants them or an unevaluated keyword in this node will
    // read them; otherwise children receive null and skip marking.
    if (out != nullptr || node.has_unevaluated) local.emplace(inst);
    bool ok = true;
    // Keywords run in node.keywords order, so an unevaluated keyword sees only the marks set by
    // keywords placed before it.
    for (const Keyword& kw : node.keywords) {
      Path kp = key_path(sp, kw.name);
      // The first failing keyword ends the node; at most one violation is ever recorded.
      if (!apply(kw, inst, ip, &kp, local ? &*local : nullptr, report)) {
        ok = false;
        break;
      }
    }
    // Undone on both the valid and invalid exits, keeping scope_ balanced for sibling keywords.
    if (new_scope) scope_.pop_back();
    --depth_;
    // Only a valid node passes its marks up. A failing "anyOf" branch, for example, leaves the
    // caller's marks untouched.
    if (ok && out != nullptr) out->merge(*local);
    return ok;
  }

 private:
  // Records the violation when reporting and none is recorded yet; always false.
  bool fail(bool report, std::string_view keyword, const Json& schema_value, const Path* sp,
            const Json& inst, const Path* ip, std::string message) {
    // Keeps the first recorded violation, so outer keywords failing because of the same inner
    // failure do not overwrite the more specific message. The constant false result lets callers
    // write "condition || fail(...)".
    if (report && out_ != nullptr && !out_->has_value()) {
      *out_ = Violation{std::move(message),      std::string(keyword), render(sp),
                        summarize(schema_value), render(ip),           summarize(inst)};
    }
    return false;
  }

  // Uses the keyword's own name and schema value for the keyword and schema fields of the
  // violation.
  bool fail(bool report, const Keyword& kw, const Path* sp, const Json& inst, const Path* ip,
            std::string message) {
    return fail(report, kw.name, *kw.value, sp, inst, ip, std::move(message));
  }

  // Routes each applicator to its own non-inlined function and every other keyword to check, so
  // the frames on the recursive path stay small.
  bool apply(const Keyword& kw, const Json& inst, const Path* ip, const Path* sp, Marks* marks,
             bool report) {
    switch (kw.op) {
      case Op::kRef:
        return apply_ref(kw, inst, ip, sp, marks, report);
      case Op::kDynamicRef:
        return apply_dynamic_ref(kw, inst, ip, sp, marks, report);
      case Op::kPrefixItems:
        return apply_prefix_items(kw, inst, ip, sp, marks, report);
      case Op::kItems:
        return apply_items(kw, inst, ip, sp, marks, report);
      case Op::kContains:
        return apply_contains(kw, inst, ip, sp, marks, report);
      case Op::kAdditionalProperties:
        return apply_additional_properties(kw, inst, ip, sp, marks, report);
      case Op::kProperties:
        return apply_properties(kw, inst, ip, sp, marks, report);
      case Op::kPatternProperties:
        return apply_pattern_properties(kw, inst, ip, sp, marks, report);
      case Op::kDependentSchemas:
        return apply_dependent_schemas(kw, inst, ip, sp, marks, report);
      case Op::kPropertyNames:
        return apply_property_names(kw, inst, ip, sp, marks, report);
      case Op::kIf:
        return apply_if(kw, inst, ip, sp, marks, report);
      case Op::kAllOf:
        return apply_all_of(kw, inst, ip, sp, marks, report);
      case Op::kAnyOf:
        return apply_any_of(kw, inst, ip, sp, marks, report);
      case Op::kOneOf:
        return apply_one_of(kw, inst, ip, sp, marks, report);
      case Op::kNot:
        return apply_not(kw, inst, ip, sp, marks, report);
      case Op::kUnevaluatedItems:
        return apply_unevaluated_items(kw, inst, ip, sp, marks, report);
      case Op::kUnevaluatedProperties:
        return apply_unevaluated_properties(kw, inst, ip, sp, marks, report);
      default:
        return check(kw, inst, ip, sp, report);
    }
  }

  // The assertions: keywords that never apply subschemas. Kept apart from
  // the applicators so that the recursive path keeps small stack frames.
  [[gnu::noinline]] bool check(const Keyword& kw, const Json& inst, const Path* ip, const Path* sp,
                               bool report) {
    const Json& v = *kw.value;
    switch (kw.op) {
      case Op::kType:
        // kw.types is a mask of the allowed types; any shared bit passes.
        return (type_bits(inst) & kw.types) != 0 ||
               fail(report, kw, sp, inst, ip, summarize(inst) + " is not of type " + summarize(v));
      case Op::kEnum:
        // Compares against each option in turn with json_equal and accepts on the first equal one.
        for (const Json& option : v) {
          if (json_equal(option, inst)) return true;
        }
        return fail(report, kw, sp, inst, ip, summarize(inst) + " is not one of " + summarize(v));
      case Op::kConst:
        return json_equal(v, inst) ||
               fail(report, kw, sp, inst, ip,
                    summarize(inst) + " is not the constant " + summarize(v));
      case Op::kMultipleOf:
        // Each numeric bound accepts any non-number; compare_numbers is read by its sign, as
        // negative, zero or positive.
        return !inst.is_number() || is_multiple_of(inst, v) ||
               fail(report, kw, sp, inst, ip,
                    summarize(inst) + " is not a multiple of " + summarize(v));
      case Op::kMaximum:
        return !inst.is_number() || compare_numbers(inst, v) <= 0 ||
               fail(report, kw, sp, inst, ip,
                    summarize(inst) + " is greater than the maximum of " + summarize(v));
      case Op::kExclusiveMaximum:
        return !inst.is_number() || compare_numbers(inst, v) < 0 ||
               fail(report, kw, sp, inst, ip,
                    summarize(inst) + " is not less than the exclusive maximum of " + summarize(v));
      case Op::kMinimum:
        return !inst.is_number() || compare_numbers(inst, v) >= 0 ||
               fail(report, kw, sp, inst, ip,
                    summarize(inst) + " is less than the minimum of " + summarize(v));
      case Op::kExclusiveMinimum:
        return !inst.is_number() || compare_numbers(inst, v) > 0 ||
               fail(report, kw, sp, inst, ip,
                    summarize(inst) + " is not greater than the exclusive minimum of " +
                        summarize(v));
      case Op::kMaxLength:
        return !inst.is_string() ||
               code_point_length(inst.get_ref<const std::string&>()) <= kw.limit ||
               fail(
                   report, kw, sp, inst, ip,
                   summarize(inst) + " is longer than " + std::to_string(kw.limit) + " characters");
      case Op::kMinLength:
        return !inst.is_string() ||
               code_point_length(inst.get_ref<const std::string&>()) >= kw.limit ||
               fail(report, kw, sp, inst, ip,
                    summarize(inst) + " is shorter than " + std::to_string(kw.limit) +
                        " characters");
      case Op::kPattern:
        // RE2::PartialMatch succeeds when the pattern matches any substring, so only an anchored
        // pattern constrains the whole string.
        return !inst.is_string() ||
               re2::RE2::PartialMatch(inst.get_ref<const std::string&>(), *kw.regex) ||
               fail(report, kw, sp, inst, ip,
                    summarize(inst) + " does not match the pattern " + summarize(v));
      case Op::kMaxItems:
        // For the count keywords, kw.limit holds the bound, and instances of other types pass.
        return !inst.is_array() || inst.size() <= kw.limit ||
               fail(report, kw, sp, inst, ip,
                    summarize(inst) + " has more than " + std::to_string(kw.limit) + " items");
      case Op::kMinItems:
        return !inst.is_array() || inst.size() >= kw.limit ||
               fail(report, kw, sp, inst, ip,
                    summarize(inst) + " has fewer than " + std::to_string(kw.limit) + " items");
      case Op::kUniqueItems:
        // A false value or a non-array passes. Otherwise every pair is compared, quadratic in the
        // array size, and the first equal pair fails.
        if (v.get<bool>() && inst.is_array()) {
          for (std::size_t i = 0; i < inst.size(); ++i) {
            for (std::size_t j = i + 1; j < inst.size(); ++j) {
              if (json_equal(inst[i], inst[j])) {
                return fail(report, kw, sp, inst, ip, summarize(inst) + " has non-unique items");
              }
            }
          }
        }
        return true;
      case Op::kMaxProperties:
        return !inst.is_object() || inst.size() <= kw.limit ||
               fail(report, kw, sp, inst, ip,
                    summarize(inst) + " has more than " + std::to_string(kw.limit) + " properties");
      case Op::kMinProperties:
        return !inst.is_object() || inst.size() >= kw.limit ||
               fail(
                   report, kw, sp, inst, ip,
                   summarize(inst) + " has fewer than " + std::to_string(kw.limit) + " properties");
      case Op::kRequired:
        if (inst.is_object()) {
          // Checks the names in kw.names order and reports only the first one missing.
          for (std::string_view name : kw.names) {
            if (!inst.contains(name)) {
              return fail(report, kw, sp, inst, ip, quote_name(name) + " is a required property");
            }
          }
        }
        return true;
      case Op::kDependentRequired:
        if (inst.is_object()) {
          // For each trigger name present in the instance, every name listed under it must also be
          // present. A trigger that is absent imposes nothing, and the listed entries are read as
          // strings.
          for (const auto& [name, needed] : v.items()) {
            if (!inst.contains(name)) continue;
            for (const Json& other : needed) {
              if (!inst.contains(other.get_ref<const std::string&>())) {
                return fail(report, kw, sp, inst, ip,
                            summarize(other) + " is a required property when " + quote_name(name) +
                                " is present");
              }
            }
          }
        }
        return true;
      default:
        // Any other op, one with no check here, accepts.
        return true;
    }
  }

  // Keeps the same instance, instance path and marks, so items and properties evaluated through
  // the reference count as evaluated in the referring node. The schema path stays at "$ref".
  [[gnu::noinline]] bool apply_ref(const Keyword& kw, const Json& inst, const Path* ip,
                                   const Path* sp, Marks* marks, bool report) {
    return eval(*kw.node, inst, ip, sp, marks, report);
  }

  // Starts from the statically resolved node. When kw.dynamic_anchor is non-empty, resources are
  // searched outermost first, and the first one holding that dynamic anchor supplies the target;
  // if none does, the static node is used. With scope [A, B] and both defining the anchor, A's
  // node wins.
  [[gnu::noinline]] bool apply_dynamic_ref(const Keyword& kw, const Json& inst, const Path* ip,
                                           const Path* sp, Marks* marks, bool report) {
    const Node* target = kw.node;
    if (!kw.dynamic_anchor.empty()) {
      for (const Resource* r : scope_) {
        if (auto it = r->dynamic_nodes.find(kw.dynamic_anchor); it != r->dynamic_nodes.end()) {
          target = it->second;
          break;
        }
      }
    }
    return eval(*target, inst, ip, sp, marks, report);
  }

  // Pairs element i with nodes[i] for i below the smaller of the two sizes; elements past the list
  // are left to other keywords. Children get null marks because their marks would describe the
  // element, not this array.
  [[gnu::noinline]] bool apply_prefix_items(const Keyword& kw, const Json& inst, const Path* ip,
                                            const Path* sp, Marks* marks, bool report) {
    if (inst.is_array()) {
      for (std::size_t i = 0; i < kw.nodes.size() && i < inst.size(); ++i) {
        Path cp = index_path(sp, i);
        Path ep = index_path(ip, i);
        if (!eval(*kw.nodes[i], inst[i], &ep, &cp, nullptr, report)) return false;
        if (marks != nullptr) marks->items[i] = true;
      }
    }
    return true;
  }

  [[gnu::noinline]] bool apply_items(const Keyword& kw, const Json& inst, const Path* ip,
                                     const Path* sp, Marks* marks, bool report) {
    if (inst.is_array()) {
      // kw.limit is the index where "items" starts, so earlier elements are skipped. With limit 2
      // and five elements, indexes 2, 3 and 4 are checked.
      for (std::size_t i = kw.limit; i < inst.size(); ++i) {
        Path ep = index_path(ip, i);
        // Comparing the optional to false holds only for a false boolean schema; that case gets
        // its own message instead of the generic false-schema one.
        if (kw.node->boolean == false) {
          return fail(report, kw, sp, inst[i], &ep,
                      "Items beyond the first " + std::to_string(kw.limit) + " are not allowed (" +
                          summarize(inst[i]) + " was unexpected)");
        }
        // The schema path stays at the keyword itself; one subschema covers every element, so no
        // index is added.
        if (!eval(*kw.node, inst[i], &ep, sp, nullptr, report)) return false;
        if (marks != nullptr) marks->items[i] = true;
      }
    }
    return true;
  }

  [[gnu::noinline]] bool apply_contains(const Keyword& kw, const Json& inst, const Path* ip,
                                        const Path* sp, Marks* marks, bool report) {
    // Every element is tried without reporting, and matching ones are marked. kw.limit is the
    // least number of matches accepted, and max_contains, when set, is the most. With limit 1, a
    // maximum of 2 and three matches, the second check fails.
    if (!inst.is_array()) return true;
    std::uint64_t matches = 0;
    for (std::size_t i = 0; i < inst.size(); ++i) {
      Path ep = index_path(ip, i);
      if (eval(*kw.node, inst[i], &ep, sp, nullptr, false)) {
        ++matches;
        if (marks != nullptr) marks->items[i] = true;
      }
    }
    if (matches < kw.limit) {
      return fail(report, kw, sp, inst, ip,
                  summarize(inst) + " has fewer than " + std::to_string(kw.limit) +
                      " items valid under the \"contains\" schema");
    }
    if (kw.max_contains && matches > *kw.max_contains) {
      return fail(report, kw, sp, inst, ip,
                  summarize(inst) + " has more than " + std::to_string(*kw.max_contains) +
                      " items valid under the \"contains\" schema");
    }
    return true;
  }

  [[gnu::noinline]] bool apply_additional_properties(const Keyword& kw, const Json& inst,
                                                     const Path* ip, const Path* sp, Marks* marks,
                                                     bool report) {
    // A member is additional when is_named rejects it, meaning it is neither listed in kw.names
    // nor matched by kw.patterns. i tracks each member's position for the props marks.
    if (inst.is_object()) {
      std::size_t i = 0;
      for (const auto& [name, member] : members(inst)) {
        if (!is_named(kw, name)) {
          Path ep = key_path(ip, name);
          if (kw.node->boolean == false) {
            return fail(
                report, kw, sp, member, &ep,
                "Additional properties are not allowed (" + quote_name(name) + " was unexpected)");
          }
          if (!eval(*kw.node, member, &ep, sp, nullptr, report)) return false;
          if (marks != nullptr) marks->props[i] = true;
        }
        ++i;
      }
    }
    return true;
  }

  [[gnu::noinline]] bool apply_properties(const Keyword& kw, const Json& inst, const Path* ip,
                                          const Path* sp, Marks* marks, bool report) {
    if (inst.is_object()) {
      const Json::object_t& object = members(inst);
      // Walks the schema's named list and looks each name up in the instance, so absent names are
      // skipped. The position marked is the found iterator's offset in the member sequence, the
      // same index Marks uses.
      for (const auto& [name, child] : kw.named) {
        auto it = object.find(std::string(name));
        if (it == object.end()) continue;
        Path cp = key_path(sp, name);
        Path ep = key_path(ip, name);
        if (!eval(*child, it->second, &ep, &cp, nullptr, report)) return false;
        if (marks != nullptr) marks->props[static_cast<std::size_t>(it - object.begin())] = true;
      }
    }
    return true;
  }

  [[gnu::noinline]] bool apply_pattern_properties(const Keyword& kw, const Json& inst,
                                                  const Path* ip, const Path* sp, Marks* marks,
                                                  bool report) {
    if (inst.is_object()) {
      // Each pattern scans every member. A name matching several patterns is validated by each,
      // and its schema path names the pattern source.
      for (const Pattern& pattern : kw.patterns) {
        std::size_t i = 0;
        for (const auto& [name, member] : members(inst)) {
          if (re2::RE2::PartialMatch(name, *pattern.regex)) {
            Path cp = key_path(sp, pattern.source);
            Path ep = key_path(ip, name);
            if (!eval(*pattern.node, member, &ep, &cp, nullptr, report)) return false;
            if (marks != nullptr) marks->props[i] = true;
          }
          ++i;
        }
      }
    }
    return true;
  }

  [[gnu::noinline]] bool apply_dependent_schemas(const Keyword& kw, const Json& inst,
                                                 const Path* ip, const Path* sp, Marks* marks,
                                                 bool report) {
    if (inst.is_object()) {
      // Each present trigger applies its subschema to the whole object with the caller's marks, so
      // its evaluations count for this object.
      for (const auto& [name, child] : kw.named) {
        if (!inst.contains(name)) continue;
        Path cp = key_path(sp, name);
        if (!eval(*child, inst, ip, &cp, marks, report)) return false;
      }
    }
    return true;
  }

  [[gnu::noinline]] bool apply_property_names(const Keyword& kw, const Json& inst, const Path* ip,
                                              const Path* sp, Marks*, bool report) {
    if (inst.is_object()) {
      for (const auto& [name, member] : members(inst)) {
        Path ep = key_path(ip, name);
        // Each name is evaluated as a JSON string. The instance path still points at the member,
        // so a failure names the offending property.
        if (!eval(*kw.node, Json(name), &ep, sp, nullptr, report)) return false;
      }
    }
    return true;
  }

  [[gnu::noinline]] bool apply_if(const Keyword& kw, const Json& inst, const Path* ip,
                                  const Path* sp, Marks* marks, bool report) {
    // sp is the "if" keyword's own path, so sp->up is the enclosing schema and "then" and "else"
    // are reported as its siblings. The condition runs unreported because its failure only selects
    // "else", while its marks still merge when it holds.
    Path if_path = key_path(sp->up, "if");
    if (eval(*kw.node, inst, ip, &if_path, marks, false)) {
      Path then_path = key_path(sp->up, "then");
      return kw.then_node == nullptr || eval(*kw.then_node, inst, ip, &then_path, marks, report);
    }
    Path else_path = key_path(sp->up, "else");
    return kw.else_node == nullptr || eval(*kw.else_node, inst, ip, &else_path, marks, report);
  }

  [[gnu::noinline]] bool apply_all_of(const Keyword& kw, const Json& inst, const Path* ip,
                                      const Path* sp, Marks* marks, bool report) {
    for (std::size_t i = 0; i < kw.nodes.size(); ++i) {
      Path cp = index_path(sp, i);
      if (!eval(*kw.nodes[i], inst, ip, &cp, marks, report)) return false;
    }
    return true;
  }

  [[gnu::noinline]] bool apply_any_of(const Keyword& kw, const Json& inst, const Path* ip,
                                      const Path* sp, Marks* marks, bool report) {
    bool any = false;
    for (std::size_t i = 0; i < kw.nodes.size(); ++i) {
      Path cp = index_path(sp, i);
      // Branches run unreported, since only the absence of any valid branch is an error.
      if (eval(*kw.nodes[i], inst, ip, &cp, marks, false)) {
        any = true;
        // Every valid branch contributes evaluated items and properties.
        if (marks == nullptr) break;
      }
    }
    return any || fail(report, kw, sp, inst, ip,
                       summarize(inst) + " is not valid under any of the given schemas");
  }

  [[gnu::noinline]] bool apply_one_of(const Keyword& kw, const Json& inst, const Path* ip,
                                      const Path* sp, Marks* marks, bool report) {
    std::size_t valid = 0;
    // Counting stops at two valid branches because the result is already a failure. Every valid
    // branch tried merges its marks.
    for (std::size_t i = 0; i < kw.nodes.size() && valid < 2; ++i) {
      Path cp = index_path(sp, i);
      if (eval(*kw.nodes[i], inst, ip, &cp, marks, false)) ++valid;
    }
    if (valid == 1) return true;
    return fail(
        report, kw, sp, inst, ip,
        summarize(inst) + (valid == 0 ? " is not valid under any of the given schemas"
                                      : " is valid under more than one of the given schemas"));
    return true;
  }

  [[gnu::noinline]] bool apply_not(const Keyword& kw, const Json& inst, const Path* ip,
                                   const Path* sp, Marks*, bool report) {
    // The subschema runs unreported and without marks, so a valid inner schema contributes nothing
    // evaluated to the caller.
    return !eval(*kw.node, inst, ip, sp, nullptr, false) ||
           fail(report, kw, sp, inst, ip,
                summarize(inst) + " must not be valid under " + summarize(*kw.value));
    return true;
  }

  [[gnu::noinline]] bool apply_unevaluated_items(const Keyword& kw, const Json& inst,
                                                 const Path* ip, const Path* sp, Marks* marks,
                                                 bool report) {
    // Relies on eval having created local marks, which it does whenever the node is flagged
    // has_unevaluated. Only elements not marked by earlier keywords are checked.
    if (inst.is_array()) {
      for (std::size_t i = 0; i < inst.size(); ++i) {
        if (marks->items[i]) continue;
        Path ep = index_path(ip, i);
        if (kw.node->boolean == false) {
          return fail(
              report, kw, sp, inst[i], &ep,
              "Unevaluated items are not allowed (" + summarize(inst[i]) + " was unexpected)");
        }
        if (!eval(*kw.node, inst[i], &ep, sp, nullptr, report)) return false;
      }
      // After success every element counts as evaluated, so an enclosing "unevaluatedItems" skips
      // them all.
      std::fill(marks->items.begin(), marks->items.end(), true);
    }
    return true;
  }

  [[gnu::noinline]] bool apply_unevaluated_properties(const Keyword& kw, const Json& inst,
                                                      const Path* ip, const Path* sp, Marks* marks,
                                                      bool report) {
    if (inst.is_object()) {
      std::size_t i = 0;
      for (const auto& [name, member] : members(inst)) {
        // The post-increment advances i for every member, skipped or not, keeping it equal to the
        // member's position.
        if (!marks->props[i++]) {
          Path ep = key_path(ip, name);
          if (kw.node->boolean == false) {
            return fail(
                report, kw, sp, member, &ep,
                "Unevaluated properties are not allowed (" + quote_name(name) + " was unexpected)");
          }
          if (!eval(*kw.node, member, &ep, sp, nullptr, report)) return false;
        }
      }
      // After success every member counts as evaluated for any enclosing "unevaluatedProperties".
      std::fill(marks->props.begin(), marks->props.end(), true);
    }
    return true;
  }

  // Tests the literal names first and then each pattern as a partial match; a name covered by
  // either is not additional.
  static bool is_named(const Keyword& kw, const std::string& name) {
    for (std::string_view n : kw.names) {
      if (n == name) return true;
    }
    for (const Pattern& p : kw.patterns) {
      if (re2::RE2::PartialMatch(name, *p.regex)) return true;
    }
    return false;
  }

  // Caller-owned slot for the violation; may be null.
  std::optional<Violation>* out_;
  // Resources of the nodes being evaluated, outermost first, one entry per change of resource.
  std::vector<const Resource*> scope_;
  // Count of non-boolean nodes currently open, checked against kMaxDepth.
  int depth_ = 0;
};

}  // namespace

// A fresh Evaluator per call, so scope and depth start empty. The root gets null paths, which
// render as "", no outer marks, and reporting on. violation may be null to get only the verdict.
bool evaluate(const Node& root, const Json& instance, std::optional<Violation>* violation) {
  return Evaluator(violation).eval(root, instance, nullptr, nullptr, nullptr, true);
}

}  // namespace jsonschema::internal
