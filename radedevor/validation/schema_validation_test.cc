/*
 * Checks schema validation against table-driven cases. run_cases expects each row either to pass
 * or to throw a StatusError whose details start with the fixed prefix and contain the row's
 * fragment. It also checks that the data stays unchanged either way. Further tests cover the zone
 * shorthand, an unknown identifier and the meta-schema check on every registered document plus one
 * broken one.
 */
#include "radedevor/validation/schema_validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "radedevor/constants/schemas.h"
#include "radedevor/status_error.h"

namespace radedevor {
namespace {

using Json = nlohmann::ordered_json;

// Every violation message must start with this text; the per-row fragment is searched for anywhere
// after it.
constexpr std::string_view kPrefix = "Schema validation failed with the message: ";

struct Case {
  const char* name;
  const char* data;
  const char* failure;  // nullptr when the data conforms; else a text the violation holds
};

// Each row is parsed fresh and copied before validation. The copy proves that neither a pass nor a
// failure alters the data.
void run_cases(std::string_view schema_id, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json data = Json::parse(c.data);
    const Json before = data;
    if (c.failure == nullptr) {
      EXPECT_NO_THROW(validate(data, schema_id));
    } else {
      try {
        validate(data, schema_id);
        ADD_FAILURE() << "no violation reported";
      } catch (const StatusError& e) {
        EXPECT_EQ(e.code(), grpc::StatusCode::INVALID_ARGUMENT);
        EXPECT_TRUE(e.details().starts_with(kPrefix)) << e.details();
        EXPECT_NE(e.details().find(c.failure), std::string::npos) << e.details();
      }
    }
    EXPECT_EQ(data, before) << "validation changed the data";
  }
}

// Rows also fix which violation is reported first. The order of the schema decides, not the order
// of the data, so a wrong type beats a missing view. An allOf constraint on masters beats the
// required check. null passes only where the schema allows it, and formats are not enforced.
TEST(SchemaValidationTest, ZoneMetadata) {
  run_cases(
      CREATE_ZONE_SCHEMA_ID,
      {
          {"minimal", R"({"type": "master", "view": "default"})", nullptr},
          {"no view", R"({"type": "master"})",
           "\"view\" is a required property (failed keyword \"required\""},
          {"unknown type", R"({"type": "forward", "view": "default"})",
           "\"forward\" is not one of [\"master\",\"slave\",\"template\"] (failed keyword \"enum\" at schema location "
           "#/properties/type/enum"},
          {"capital type", R"({"type": "Master", "view": "default"})", "\"Master\" is not one of"},
          {"wrong type and no view: the type is met first", R"({"type": "forward"})",
           "\"forward\" is not one of"},
          // Struct members arrive in no particular order; the document's order decides.
          {"view before a wrong type in the data", R"({"view": 5.0, "type": "forward"})",
           "\"forward\" is not one of"},
          {"allOf before required", R"({"masters": []})", "[] has fewer than 1 items"},
          {"type as a number", R"({"type": 1.0, "view": "default"})",
           "1.0 is not of type \"string\" (failed keyword \"type\""},
          {"empty masters", R"({"type": "slave", "view": "default", "masters": []})",
           "[] has fewer than 1 items (failed keyword \"minItems\" at schema location "
           "#/allOf/0/then/properties/masters"},
          {"null masters", R"({"type": "slave", "view": "default", "masters": null})", nullptr},
          {"listed masters", R"({"type": "slave", "view": "default", "masters": ["192.0.2.1"]})",
           nullptr},
          {"master not text", R"({"type": "slave", "view": "default", "masters": [1.0]})",
           "instance location #/masters/0"},
          {"null notify", R"({"type": "master", "view": "default", "notify": null})",
           "null is not of type [\"string\"]"},
          {"notify outside its list", R"({"type": "master", "view": "default", "notify": "maybe"})",
           "is not one of"},
          {"null for every other option",
           R"({"type": "master", "view": "default", "allow-notify": null, "allow-transfer": null, "also-notify": null,
           "conf-template": null, "notify-source": null, "notify-source-v6": null, "transfer-source": null,
           "transfer-source-v6": null})",
           nullptr},
          {"formats are not asserted",
           R"({"type": "master", "view": "default", "conf-template": "not a host name!", "notify-source": "nowhere",
           "transfer-source-v6": "1.2.3.4"})",
           nullptr},
          {"extra members",
           R"({"type": "template", "view": "v", "$exists": true, "max-ttl": 3600.0})", nullptr},
          {"not an object", R"(["master"])", "is not of type \"object\""},
      });
}

// The schema accepts an empty object or a bare channel. Once a credentials object is present, it
// must hold a string channel, and any non-object is rejected.
TEST(SchemaValidationTest, ServiceCredentials) {
  run_cases(SERVICE_CREDENTIALS_SCHEMA_ID,
            {
                {"empty object", "{}", nullptr},
                {"only a channel", R"({"channel": "vuzo"})", nullptr},
                {"wrapped channel", R"({"credentials": {"channel": "vuzo", "other": 1}})", nullptr},
                {"credentials without channel", R"({"credentials": {}})",
                 "\"channel\" is a required property"},
                {"channel not text", R"({"credentials": {"channel": 5.0}})",
                 "5.0 is not of type \"string\""},
                {"list", "[]", "[] is not of type \"object\""},
                {"text", "\"vuzo\"", "\"vuzo\" is not of type \"object\""},
            });
}

// An identifier with no registered schema throws std::invalid_argument, not StatusError.
TEST(SchemaValidationTest, ZoneShorthandUsesTheCreateZoneDocument) {
  EXPECT_NO_THROW(validate_zone_metadata(Json::parse(R"({"type": "slave", "view": "x"})")));
  EXPECT_THROW(validate_zone_metadata(Json::parse(R"({"view": "x"})")), StatusError);
  EXPECT_THROW(validate(Json::object(), "https://unknown.example/schema.json"),
               std::invalid_argument);
}

TEST(SchemaValidationTest, MetaSchemaCheck) {
  std::vector<Json> documents;
  for (const auto& [id, validator] : SCHEMAS) documents.push_back(validator.schema());
  EXPECT_NO_THROW(check_against_meta_schema(documents));

  Json broken = make_zone_schema("https://schemas.zoneward.example/broken.json");
  // "list" is not a JSON Schema type name, so the meta-schema rejects this document. Inserting it
  // second proves the valid document before it passes. The message must name the broken document's
  // quoted $id and the failing location.
  broken["properties"]["masters"]["type"] = Json::array({"array", "list"});
  documents.insert(documents.begin() + 1, broken);
  try {
    check_against_meta_schema(documents);
    ADD_FAILURE() << "the broken document passed";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("\"https://schemas.zoneward.example/broken.json\""),
              std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("#/properties/masters/type"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace radedevor
