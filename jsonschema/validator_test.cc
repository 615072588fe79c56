/*
 * Tests the public Validator and check_schema. It covers which violation comes first and each of
 * its fields, numeric comparison, schemas refused at compile time, the depth limit, loading
 * through the loader, meta-schema checks, concurrent use, and value summaries. Case tables use
 * SCOPED_TRACE so a failure names its input.
 */
#include "jsonschema/validator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "jsonschema/values.h"

namespace jsonschema {
namespace {

// Member order is kept, so each schema's keywords apply in the order written.
Json parse(const char* text) { return Json::parse(text); }

TEST(ValidatorTest, ReportsTheFirstViolationInDocumentOrder) {
  const Validator validator(parse(R"({
    "type": "object",
    "properties": {
      "kind": {"type": "string", "enum": ["master", "slave"]},
      "list": {"type": "array", "minItems": 1, "items": {"type": "string"}}
    },
    "required": ["kind", "view"]
  })"));
  struct Case {
    const char* instance;
    Violation expected;
  };
  // The fields are given in order: message, keyword, schema location, schema value, instance
  // location ("" for the root) and instance value. "required" comes last in the schema, so it is
  // reported only once "kind" and "list" pass.
  const std::vector<Case> cases = {
      {"[]", {"[] is not of type \"object\"", "type", "/type", "\"object\"", "", "[]"}},
      // The property's enum comes before the missing "view" of "required".
      {R"({"kind": "forward"})",
       {"\"forward\" is not one of [\"master\",\"slave\"]", "enum", "/properties/kind/enum",
        "[\"master\",\"slave\"]", "/kind", "\"forward\""}},
      {R"({"kind": 1.0})",
       {"1.0 is not of type \"string\"", "type", "/properties/kind/type", "\"string\"", "/kind",
        "1.0"}},
      {R"({"kind": "slave", "list": ["a", 2]})",
       {"2 is not of type \"string\"", "type", "/properties/list/items/type", "\"string\"",
        "/list/1", "2"}},
      {R"({"kind": "slave", "list": []})",
       {"[] has fewer than 1 items", "minItems", "/properties/list/minItems", "1", "/list", "[]"}},
      {R"({"kind": "slave"})",
       {"\"view\" is a required property", "required", "/required", "[\"kind\",\"view\"]", "",
        "{\"kind\":\"slave\"}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instance);
    std::optional<Violation> v = validator.validate(parse(c.instance));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->message, c.expected.message);
    EXPECT_EQ(v->keyword, c.expected.keyword);
    EXPECT_EQ(v->schema_location, c.expected.schema_location);
    EXPECT_EQ(v->schema_value, c.expected.schema_value);
    EXPECT_EQ(v->instance_location, c.expected.instance_location);
    EXPECT_EQ(v->instance_value, c.expected.instance_value);
    // is_valid must agree with validate on every failing case.
    EXPECT_FALSE(validator.is_valid(parse(c.instance)));
  }
  EXPECT_FALSE(
      validator.validate(parse(R"({"kind": "slave", "view": "v", "list": ["a"]})")).has_value());
}

TEST(ValidatorTest, ViolationTextHoldsEveryPart) {
  // The "/" in the property name appears as "~1" in both locations, and values are printed as
  // compact JSON.
  const Validator validator(parse(R"({"properties": {"a/b": {"const": 2}}})"));
  std::optional<Violation> v = validator.validate(parse(R"({"a/b": 3})"));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(
      v->to_string(),
      "3 is not the constant 2 (failed keyword \"const\" at schema location #/properties/a~1b/const: 2; "
      "instance location #/a~1b: 3)");
}

TEST(ValidatorTest, ComparesNumbersAsJsonNumbers) {
  struct Case {
    const char* schema;
    const char* instance;
    bool valid;
  };
  // 1 equals 1.0, and 2.0 counts as an integer. The maximum cases sit at 2^64 − 1, where doubles
  // cannot tell neighbours apart, and the minimum case at −2^63. 19.99 must be a multiple of 0.01
  // although neither is exact in binary. uniqueItems treats 1 and 1.0 as duplicates, and maxLength
  // counts characters, not bytes.
  const std::vector<Case> cases = {
      {R"({"const": 1})", "1.0", true},
      {R"({"enum": [[1, {"a": 2}]]})", R"([1.0, {"a": 2.0}])", true},
      {R"({"type": "integer"})", "2.0", true},
      {R"({"type": "integer"})", "2.5", false},
      {R"({"maximum": 18446744073709551615})", "18446744073709551615", true},
      {R"({"maximum": 18446744073709551614})", "18446744073709551615", false},
      {R"({"minimum": -9223372036854775808})", "-9223372036854775808", true},
      {R"({"multipleOf": 0.01})", "19.99", true},
      {R"({"multipleOf": 0.0001})", "0.00751", false},
      {R"({"multipleOf": 3})", "100000000000000000000.0", false},
      {R"({"multipleOf": 0.5})", "1e308", true},
      {R"({"uniqueItems": true})", "[1, 1.0]", false},
      {R"({"maxLength": 2})", "\"\u00e9\u00e9\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.schema) + " " + c.instance);
    EXPECT_EQ(Validator(parse(c.schema)).is_valid(parse(c.instance)), c.valid);
  }
}

// Each schema must fail at compile time: references that resolve to nothing, an index with a
// leading zero, malformed keyword values, a pattern RE2 cannot run, and an unknown meta-schema.
TEST(ValidatorTest, RefusesSchemasItCannotCompile) {
  const std::vector<const char*> schemas = {
      R"({"$ref": "http://example.com/elsewhere.json"})",
      R"({"$ref": "#/$defs/missing"})",
      R"({"$ref": "#nowhere"})",
      // An array index with a leading zero names no element.
      R"({"prefixItems": [{"type": "string"}, {"type": "integer"}], "$ref": "#/prefixItems/01"})",
      R"({"type": "text"})",
      R"({"minLength": -1})",
      R"({"multipleOf": 0})",
      R"({"required": [1]})",
      R"j({"pattern": "(?=lookahead)"})j",
      R"({"properties": {"a": 3}})",
      R"({"$schema": "http://localhost:1234/unknown-meta.json"})",
  };
  for (const char* schema : schemas) {
    SCOPED_TRACE(schema);
    EXPECT_THROW(Validator{parse(schema)}, SchemaError);
  }
  // The same reference with index "1" reaches the second prefixItems entry, so the root accepts
  // only integers.
  const Validator second_item(parse(
      R"({"prefixItems": [{"type": "string"}, {"type": "integer"}], "$ref": "#/prefixItems/1"})"));
  EXPECT_TRUE(second_item.is_valid(parse("5")));
  EXPECT_FALSE(second_item.is_valid(parse(R"("5")")));
}

// The limit lies somewhere between 50 and 5000 levels. The cycle throws even on the scalar 1,
// because it never descends into the instance.
TEST(ValidatorTest, BoundsEvaluationDepth) {
  // A reference cycle that makes no progress through the instance.
  const Validator cycle(parse(
      R"({"$defs": {"a": {"$ref": "#/$defs/b"}, "b": {"$ref": "#/$defs/a"}}, "$ref": "#/$defs/a"})"));
  EXPECT_THROW(cycle.validate(Json(1)), SchemaError);

  // Progress through the instance, but nesting far deeper than any real data.
  const Validator nested(parse(R"({"type": "array", "items": {"$ref": "#"}})"));
  Json deep = Json::array();
  for (int i = 0; i < 5000; ++i) deep = Json::array({std::move(deep)});
  EXPECT_THROW(nested.is_valid(deep), SchemaError);

  Json shallow = Json::array();
  for (int i = 0; i < 50; ++i) shallow = Json::array({std::move(shallow)});
  EXPECT_TRUE(nested.is_valid(shallow));
}

TEST(ValidatorTest, LoadsReferencedDocumentsOnlyThroughTheLoader) {
  std::vector<std::string> asked;
  // Every URI the loader is asked for is recorded, so the test can check which ones were asked.
  DocumentLoader loader = [&](const std::string& uri) -> std::optional<Json> {
    asked.push_back(uri);
    if (uri == "http://example.com/int.json") return parse(R"({"type": "integer"})");
    return std::nullopt;
  };
  // "int.json" resolves against "$id" to the one URI the loader sees; the meta-schema reference is
  // served from the embedded copy.
  const Validator validator(
      parse(R"({"$id": "http://example.com/root.json", "items": {"$ref": "int.json"},
                "$defs": {"meta": {"$ref": "https://json-schema.org/draft/2020-12/schema"}}})"),
      loader);
  // The meta-schema is embedded, so only the one unknown document is asked for.
  EXPECT_EQ(asked, std::vector<std::string>{"http://example.com/int.json"});
  EXPECT_TRUE(validator.is_valid(parse("[1, 2]")));
  EXPECT_FALSE(validator.is_valid(parse("[1, \"2\"]")));
}

TEST(ValidatorTest, ChecksSchemasAgainstTheMetaSchema) {
  struct Case {
    const char* schema;
    const char* keyword;  // "" when the schema is valid
  };
  // The expected keyword is the meta-schema keyword reported first, for example "minimum" for a
  // negative minLength or "type" for an array given as a schema.
  const std::vector<Case> cases = {
      {R"({"type": "object", "properties": {"a": {"type": ["string", "null"]}}})", ""},
      {"true", ""},
      {R"({"type": 5})", "anyOf"},
      {R"({"minLength": -1})", "minimum"},
      {R"({"properties": {"a": {"required": "a"}}})", "type"},
      {"[]", "type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    std::optional<Violation> v = check_schema(parse(c.schema));
    EXPECT_EQ(v ? v->keyword : "", c.keyword);
  }
}

TEST(ValidatorTest, OneCompiledSchemaServesManyThreads) {
  // $dynamicRef and unevaluatedProperties need state kept during one evaluation. Eight threads run
  // 200 rounds each on the shared Validator to check that this state stays per call.
  const Validator validator(parse(R"({
    "$defs": {"node": {"$dynamicAnchor": "node", "type": "object", "propertyNames": {"pattern": "^[a-z]+$"},
                       "properties": {"children": {"type": "array", "items": {"$dynamicRef": "#node"}}},
                       "unevaluatedProperties": false}},
    "$ref": "#/$defs/node"
  })"));
  const Json good = parse(R"({"children": [{"children": []}, {}]})");
  const Json bad = parse(R"({"children": [{"children": [], "extra": 1}]})");
  // All threads update this counter, so it is atomic.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (!validator.is_valid(good)) ++wrong;
        std::optional<Violation> v = validator.validate(bad);
        // "extra" in the first child is the only unevaluated property, so it must be the reported
        // location.
        if (!v || v->instance_location != "/children/0/extra") ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(SummarizeTest, ShortensLongAndDeepValues) {
  Json deep = Json::array();
  for (int i = 0; i < 100000; ++i) deep = Json::array({std::move(deep)});
  // With a limit of 20 the text stops after 20 brackets and ends in "...", even though the array
  // is 100000 levels deep.
  std::string text = summarize(deep, 20);
  EXPECT_EQ(text, std::string(20, '[') + "...");
  // Under the default limit a small value comes out whole as compact JSON, with the newline
  // written as the escape "\n".
  EXPECT_EQ(summarize(parse(R"({"a": [1, "x\n"]})")), R"({"a":[1,"x\n"]})");
}

}  // namespace
}  // namespace jsonschema
