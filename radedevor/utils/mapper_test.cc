/*
 * Checks each mapper function by feeding it a fixed input and comparing the result's JSON dump,
 * record lines or exception type with the expected one. Server zone tables, API zones and zone
 * metadata are each read in both directions: metadata is mapped once for a create and once for an
 * update, and texts joined by parse_option_values are split again by parse_prefixed_option. Tests
 * that check a log record configure logging at info before capturing stderr, so the record's level
 * and text can be matched.
 */
#include "radedevor/utils/mapper.h"

#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "radedevor/constants/records.h"
#include "radedevor/logging/log.h"
#include "radedevor/status_error.h"
#include "radedevor/utils/struct_json.h"
#include "testing/stderr_capture.h"

namespace radedevor {
namespace {

using json = nlohmann::ordered_json;
using ::testing::HasSubstr;

// Builds the two-element list [word, value], the shape of a typed element that parse_option_values
// joins into one "word value" text.
vevez::Value typed(std::string word, vevez::Value value) {
  return vevez::List{vevez::Value(word), value};
}

TEST(ResponseToZone, ReadsNameViewTypeAndOptionsInOrder) {
  vevez::Table response{
      {"type", "zone.get"},
      {"name", "example.com"},
      {"view", "default"},
      {"zone-type", "slave"},
      {"masters", vevez::List{typed("addrport", "192.0.2.1#53"), vevez::Value("192.0.2.9")}},
      {"allow-update", vevez::List{vevez::Value("any")}},
      {"conf-template", "tpl"},
  };
  std::optional<Zone> zone = response_to_zone(response);
  ASSERT_TRUE(zone.has_value());
  // "example.com" from the reply comes back with a trailing dot.
  EXPECT_EQ(zone->name, "example.com.");
  EXPECT_EQ(zone->view, "default");
  EXPECT_EQ(zone->type, ZoneType::kSlave);
  EXPECT_EQ(
      zone->fields.dump(),
      R"({"masters":["addrport 192.0.2.1#53","192.0.2.9"],"allow-update":["any"],"conf-template":"tpl"})");
}

// A zone-type of "forward" is not handled, so the result is nullopt and an INFO record names the
// type.
TEST(ResponseToZone, SkipsZoneOfUnhandledTypeWithInfoRecord) {
  configure_logging(spdlog::level::info);
  testutil::StderrCapture capture;
  vevez::Table response{{"name", "a."}, {"view", "default"}, {"zone-type", "forward"}};
  EXPECT_FALSE(response_to_zone(response).has_value());
  EXPECT_THAT(capture.text(), HasSubstr(" INFO app "));
  EXPECT_THAT(capture.text(), HasSubstr("]: Skipping zone of type forward\n"));
}

// The cases lack, in turn, "name", "view" and "zone-type". The last two carry bytes that are not
// UTF-8, once in an option and once in "zone-type".
TEST(ResponseToZone, MissingMembersAndNonTextBytesAreUnexpected) {
  const vevez::Table cases[] = {
      {{"view", "default"}, {"zone-type", "master"}},
      {{"name", "a."}, {"zone-type", "master"}},
      {{"name", "a."}, {"view", "default"}},
      {{"name", "a."},
       {"view", "default"},
       {"zone-type", "master"},
       {"x", vevez::Value::from_bytes("\xff")}},
      {{"name", "a."}, {"view", "default"}, {"zone-type", vevez::Value::from_bytes("\xc0\x80")}},
  };
  for (const vevez::Table& response : cases) {
    EXPECT_THROW(response_to_zone(response), std::runtime_error) << response;
  }
}

// Only a two-element list whose word is a known one gets joined. A "!" stays in front of the word.
// A value list is joined with single blanks, so an empty list leaves "addrport " and an empty item
// leaves two blanks. Objects, addrport-publickey, lists of three items, object values and value
// lists holding a number all stay as they are.
TEST(ParseOptionValues, JoinsTypedElementsOnly) {
  struct Case {
    json in;
    json out;
  } cases[] = {
      {"text", "text"},
      {json::object({{"a", json::array({"addrport", "x"})}}),
       json::object({{"a", json::array({"addrport", "x"})}})},
      {json::array({json::array({"addrport", "192.0.2.1#53"})}),
       json::array({"addrport 192.0.2.1#53"})},
      {json::array({json::array({"!addrpat", "10.0.0.0/8"})}),
       json::array({"!addrpat 10.0.0.0/8"})},
      {json::array({json::array({"addrport-key", json::array({"192.0.2.1#53", "k1"})})}),
       json::array({"addrport-key 192.0.2.1#53 k1"})},
      {json::array({json::array({"key", json::array({"k1"})})}), json::array({"key k1"})},
      {json::array({json::array({"addrport", json::array()})}), json::array({"addrport "})},
      {json::array({json::array({"key", json::array({"", "k1"})})}), json::array({"key  k1"})},
      // Only one "!" is taken off before the word is looked up.
      {json::array({json::array({"!!key", "k1"})}), json::array({json::array({"!!key", "k1"})})},
      {json::array({json::array({"addrport-publickey", json::array({"192.0.2.1", "pk"})})}),
       json::array({json::array({"addrport-publickey", json::array({"192.0.2.1", "pk"})})})},
      {json::array({json::array({"addrport", "a", "b"})}),
       json::array({json::array({"addrport", "a", "b"})})},
      {json::array({json::array({"addrport", json::object()})}),
       json::array({json::array({"addrport", json::object()})})},
      {json::array({json::array({"key", json::array({"k1", 2})})}),
       json::array({json::array({"key", json::array({"k1", 2})})})},
      {json::array({"any", json::array({"none"})}), json::array({"any", json::array({"none"})})},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_option_values(c.in), c.out) << c.in.dump();
}

TEST(OptionToValue, MapsEachJsonKind) {
  json input =
      json::parse(R"({"s":"t","l":["a",["b"]],"o":{"k":"v"},"i":-3,"u":18446744073709551615,
                               "d":3600.0,"t":true,"f":false,"n":null})");
  vevez::Value value = option_to_value(input);
  ASSERT_TRUE(value.is_table());
  const vevez::Table& table = value.table();
  vevez::Table expected{
      {"s", "t"},
      {"l", vevez::List{vevez::Value("a"), vevez::List{vevez::Value("b")}}},
      {"o", vevez::Table{{"k", "v"}}},
      {"i", "-3"},
      {"u", "18446744073709551615"},
      {"d", "3600.0"},
      {"t", "True"},
      {"f", "False"},
      {"n", "None"},
  };
  EXPECT_EQ(table, expected);
  // Every binary item in the result must also read as text.
  for (const auto& [key, item] : table) {
    if (item.is_binary()) {
      EXPECT_TRUE(item.is_text()) << key;
    }
  }
}

// A create drops "type", "view", "records", "$exists", the inherited "notify" and every null
// member. An update lists "notify" first in "unset", then the null members in their order. In
// both, the allow-transfer texts are split by the prefix rule.
TEST(MapMetadataToFields, CreateDropsWhatUpdateUnsets) {
  const json metadata = json::parse(R"({
      "type": "master", "view": "internal", "records": "x", "$exists": false,
      "conf-template": null,
      "allow-transfer": ["!addrpat 10.0.0.0/8", "any", "key k1"],
      "notify": "inherited from template / default",
      "masters": null,
      "custom": "kept"})");
  EXPECT_EQ(
      map_metadata_to_fields(metadata, false).dump(),
      R"({"zone-type":"master","allow-transfer":[["!addrpat","10.0.0.0/8"],"any",["key","k1"]],)"
      R"("custom":"kept"})");
  EXPECT_EQ(map_metadata_to_fields(metadata, true).dump(),
            R"({"zone-type":"master","unset":["notify","conf-template","masters"],)"
            R"("allow-transfer":[["!addrpat","10.0.0.0/8"],"any",["key","k1"]],"custom":"kept"})");
}

// Members named "zone-type" and "unset" replace the computed entries in place. For the update, the
// computed unset list, which would have named "also-notify", becomes ["a"]. For the create,
// "unset" is an ordinary member and keeps its position after "notify".
TEST(MapMetadataToFields, MembersNamedLikeEntriesReplaceThemInPlace) {
  const json metadata =
      json::parse(R"({"type": "master", "view": "v", "notify": "yes", "unset": ["a"],
                                        "zone-type": "template", "also-notify": null})");
  EXPECT_EQ(map_metadata_to_fields(metadata, true).dump(),
            R"({"zone-type":"template","unset":["a"],"notify":"yes"})");
  EXPECT_EQ(map_metadata_to_fields(metadata, false).dump(),
            R"({"zone-type":"template","notify":"yes","unset":["a"]})");
}

// A slave create without "masters" throws. An update with "masters": null only names it in
// "unset".
TEST(MapMetadataToFields, SlaveNeedsMasters) {
  EXPECT_THROW(map_metadata_to_fields(json::parse(R"({"type": "slave", "view": "v"})"), false),
               std::runtime_error);
  EXPECT_EQ(map_metadata_to_fields(
                json::parse(R"({"type": "slave", "view": "v", "masters": null})"), true)
                .dump(),
            R"({"zone-type":"slave","unset":["masters"]})");
}

// A leading "_" is refused for creates and updates alike, whether the member holds an object, null
// or text. The StatusError details start with the fixed message.
TEST(MapMetadataToFields, MembersStartingWithUnderscoreAreRefused) {
  // Even a null one, which would otherwise only be unset.
  for (const char* text : {R"({"type": "master", "view": "v", "_data": {"type": "zone.delete"}})",
                           R"({"type": "master", "view": "v", "notify": "yes", "_ctrl": null})",
                           R"({"type": "master", "view": "v", "_": "x"})"}) {
    for (bool update : {false, true}) {
      try {
        map_metadata_to_fields(json::parse(text), update);
        ADD_FAILURE() << text << " was accepted";
      } catch (const StatusError& e) {
        EXPECT_EQ(e.code(), grpc::StatusCode::INVALID_ARGUMENT) << text;
        EXPECT_THAT(e.details(), ::testing::StartsWith("Zone metadata must not have the member _"))
            << text;
      }
    }
  }
  // Only the first character counts.
  EXPECT_EQ(
      map_metadata_to_fields(json::parse(R"({"type": "master", "view": "v", "a_b": "x"})"), false)
          .dump(),
      R"({"zone-type":"master","a_b":"x"})");
}

// Only a known word followed by a blank splits. More blanks in the rest give a list, and a double
// blank gives an empty part. "any", a bare "key", addrport-publickey, "!!key", lists, objects,
// numbers, booleans and null come back unchanged.
TEST(ParsePrefixedOption, SplitsKnownFormatWords) {
  struct Case {
    json in;
    json out;
  } cases[] = {
      {"addrport 192.0.2.1#53", json::array({"addrport", "192.0.2.1#53"})},
      {"!addrpat 10.0.0.0/8", json::array({"!addrpat", "10.0.0.0/8"})},
      {"addrport-key 192.0.2.1 k1",
       json::array({"addrport-key", json::array({"192.0.2.1", "k1"})})},
      {"key a  b", json::array({"key", json::array({"a", "", "b"})})},
      {"any", "any"},
      {"addrport-publickey 192.0.2.1 pk", "addrport-publickey 192.0.2.1 pk"},
      {"!!key k1", "!!key k1"},
      {"key", "key"},
      {json::array({"addrport", "x y"}), json::array({"addrport", "x y"})},
      {json::object({{"k", "addrport x"}}), json::object({{"k", "addrport x"}})},
      {5.0, 5.0},
      {true, true},
      {nullptr, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_prefixed_option(c.in), c.out) << c.in.dump();
}

// Joining and then splitting gives the element back. The exception is a one-item value list:
// ["key", ["k1"]] joins to "key k1" and splits back to ["key", "k1"].
TEST(ParsePrefixedOption, ReadsJoinedElementsBack) {
  for (json element : {json::array({"addrport", "192.0.2.1#53"}),
                       json::array({"addrport-key", json::array({"192.0.2.1#53", "k1"})}),
                       json::array({"!key", "k1"})}) {
    json joined = parse_option_values(json::array({element}));
    ASSERT_TRUE(joined[0].is_string()) << element.dump();
    EXPECT_EQ(parse_prefixed_option(joined[0]), element);
  }
  // A value list of one item comes back as that item.
  EXPECT_EQ(parse_prefixed_option(parse_option_values(json::parse(R"([["key", ["k1"]]])"))[0]),
            json::array({"key", "k1"}));
}

// A plain text is taken whole, port included. Typed texts and lists lose their "#port" only, so
// the IPv6 colons stay. An addrport-publickey text is not split, so it comes back whole as a plain
// text. An address without a port comes back as given.
TEST(ExtractAddressFromMasterElement, TakesTheAddressWithoutPort) {
  struct Case {
    json element;
    std::string address;
  } cases[] = {
      {"192.0.2.1#5353", "192.0.2.1#5353"},
      {"addrport 192.0.2.1#53", "192.0.2.1"},
      {"addrport-key 192.0.2.1#53 k1", "192.0.2.1"},
      {"addrport-publickey 192.0.2.1#53 pk", "addrport-publickey 192.0.2.1#53 pk"},
      {json::array({"addrport", "192.0.2.1#53"}), "192.0.2.1"},
      {json::array({"addrport-key-publickey", json::array({"2001:db8::1#53", "k", "pk"})}),
       "2001:db8::1"},
      {json::array({"addrport-publickey", "192.0.2.7"}), "192.0.2.7"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(extract_address_from_master_element(c.element), c.address) << c.element.dump();
}

// Each of these throws: a word outside the master formats, a negated "!addrport", addrpat, an
// empty value list, a one-item list, an object, a number and null.
TEST(ExtractAddressFromMasterElement, OtherFormsAreUnexpected) {
  for (json element :
       {json("key k1"), json("!addrport 192.0.2.1"), json(json::array({"addrpat", "10.0.0.0/8"})),
        json(json::array({"addrport", json::array()})), json(json::array({"addrport"})),
        json(json::object()), json(5.0), json(nullptr)}) {
    EXPECT_THROW(extract_address_from_master_element(element), std::runtime_error)
        << element.dump();
  }
}

// Dynamic only when "allow-update" is a non-empty list and its first element is not "none".
// ["none", "any"] is static. A typed first element counts as dynamic. An empty list and a text are
// both static.
TEST(IsZoneDynamic, FirstElementOfAllowUpdateDecides) {
  struct Case {
    json fields;
    bool dynamic;
  } cases[] = {
      {json::object(), false},
      {json::parse(R"({"allow-update": ["none"]})"), false},
      {json::parse(R"({"allow-update": ["none", "any"]})"), false},
      {json::parse(R"({"allow-update": ["any"]})"), true},
      {json::parse(R"({"allow-update": [["key", "k1"]]})"), true},
      {json::parse(R"({"allow-update": []})"), false},
      {json::parse(R"({"allow-update": "any"})"), false},
  };
  for (const Case& c : cases) {
    // Zone is built in member order: name, view, type, fields.
    Zone zone{"a.", "default", ZoneType::kMaster, c.fields};
    EXPECT_EQ(is_zone_dynamic(zone), c.dynamic) << c.fields.dump();
  }
}

// Builds an API zone with only dns_name and metadata set, the metadata converted from JSON. Its
// properties stay empty.
PbZone pb_zone(const std::string& dns_name, const json& metadata) {
  PbZone zone;
  zone.set_dns_name(dns_name);
  *zone.mutable_metadata() = dict_to_pb_struct(metadata);
  return zone;
}

std::vector<std::string> lines_of(const std::vector<Record>& records) {
  std::vector<std::string> lines;
  for (const Record& record : records) lines.push_back(record.line());
  return lines;
}

TEST(InitialRecords, PlaceholdersFillWhatIsMissing) {
  const std::string soa =
      "@ 3600 SOA primary.zoneward.invalid hostmaster 2006053101 600 120 3600000 300";
  const std::string ns = "@ 3600 NS ns.zoneward.invalid";
  EXPECT_EQ(DEFAULT_SOA_RECORD.line(), soa);
  EXPECT_EQ(DEFAULT_NS_RECORD.line(), ns);
  struct Case {
    std::optional<std::string> records;
    std::vector<std::string> lines;
  } cases[] = {
      {std::nullopt, {soa, ns}},
      {"", {soa, ns}},
      {"@ 60 IN SOA ns1 hostmaster 1 2 3 4 5\nwww 300 A 192.0.2.1",
       {"@ 60 SOA ns1 hostmaster 1 2 3 4 5", "www 300 A 192.0.2.1", ns}},
      {"sub 300 NS ns.elsewhere.example.", {"sub 300 NS ns.elsewhere.example.", soa}},
      {"www.example.com. 0 A 192.0.2.1\n; comment\n\nother.example. 300 A 192.0.2.2\r\n 300 TXT \"a b\" ;c",
       {"www A 192.0.2.1", "@ 300 TXT \"a b\"", soa, ns}},
  };
  for (const Case& c : cases) {
    // "type" and "view" are always set, and "records" only when the case gives them.
    json metadata = {{"type", "master"}, {"view", "default"}};
    if (c.records) metadata["records"] = *c.records;
    EXPECT_EQ(lines_of(get_initial_records_from_pb_zone(pb_zone("example.com", metadata))), c.lines)
        << c.records.value_or("(none)");
  }
}

// The line ending in "\r" is refused and logged at ERROR with the "\r" inside the quotes. The
// following line is still read.
TEST(InitialRecords, InvalidLineIsSkippedWithErrorRecord) {
  configure_logging(spdlog::level::info);
  testutil::StderrCapture capture;
  json metadata = {{"type", "master"},
                   {"view", "default"},
                   {"records", "www A 192.0.2.1\r\nmail 60 A 192.0.2.9"}};
  EXPECT_EQ(lines_of(get_initial_records_from_pb_zone(pb_zone("example.com.", metadata))),
            (std::vector<std::string>{"mail 60 A 192.0.2.9", DEFAULT_SOA_RECORD.line(),
                                      DEFAULT_NS_RECORD.line()}));
  EXPECT_THAT(capture.text(), HasSubstr(" ERROR app "));
  EXPECT_THAT(capture.text(),
              HasSubstr("]: Skipping invalid initial record \"www A 192.0.2.1\r\": "));
}

// Metadata wins over the properties' type and view. The name keeps its case and gets no trailing
// dot. The masters text is split into [word, address].
TEST(PbZoneToRadeDevorZone, MetadataDecides) {
  PbZone request = pb_zone("Example.com", json::parse(R"({"type": "slave", "view": "internal",
                                                           "masters": ["addrport 192.0.2.1#53"]})"));
  request.mutable_quarvel_properties()->set_zone_type("Master");
  request.mutable_quarvel_properties()->set_view("ignored");
  Zone zone = pb_zone_to_radedevor_zone(request, false);
  EXPECT_EQ(zone.name, "Example.com");
  EXPECT_EQ(zone.view, "internal");
  EXPECT_EQ(zone.type, ZoneType::kSlave);
  EXPECT_EQ(zone.fields.dump(), R"({"zone-type":"slave","masters":[["addrport","192.0.2.1#53"]]})");
}

// Metadata without "view" fails the schema check. The message is read through what().
TEST(PbZoneToRadeDevorZone, MetadataMustMeetTheSchema) {
  try {
    pb_zone_to_radedevor_zone(pb_zone("a", json::parse(R"({"type": "master"})")), true);
    FAIL() << "no failure";
  } catch (const StatusError& e) {
    EXPECT_EQ(e.code(), grpc::StatusCode::INVALID_ARGUMENT);
    EXPECT_THAT(std::string(e.what()), HasSubstr("Schema validation failed with the message: "));
  }
}

// Properties decide here. The type is matched without regard to case, an empty view becomes
// "default", and primaries become "masters" as given, but only for a slave. The dynamic flag
// leaves the fields untouched.
TEST(PbZoneToRadeDevorZone, WithoutMetadataPropertiesDecide) {
  struct Case {
    std::string zone_type;
    std::string view;
    ZoneType type;
    std::string expected_view;
    std::string fields;
  } cases[] = {
      {"sLAVE", "", ZoneType::kSlave, "default",
       R"({"masters":["addrport 192.0.2.1","192.0.2.2#53"]})"},
      {"Master", "internal", ZoneType::kMaster, "internal", "{}"},
      {"template", "", ZoneType::kTemplate, "default", "{}"},
  };
  for (const Case& c : cases) {
    PbZone request;
    request.set_dns_name("zone.example");
    auto* properties = request.mutable_quarvel_properties();
    properties->set_zone_type(c.zone_type);
    properties->set_view(c.view);
    properties->set_dynamic(true);
    properties->add_primaries("addrport 192.0.2.1");
    properties->add_primaries("192.0.2.2#53");
    Zone zone = pb_zone_to_radedevor_zone(request, true);
    EXPECT_EQ(zone.name, "zone.example");
    EXPECT_EQ(zone.type, c.type);
    EXPECT_EQ(zone.view, c.expected_view);
    EXPECT_EQ(zone.fields.dump(), c.fields) << c.zone_type;
  }
  // An empty type, "forward" and "masters" name no zone type.
  for (std::string bad : {"", "forward", "masters"}) {
    PbZone request;
    request.mutable_quarvel_properties()->set_zone_type(bad);
    EXPECT_THROW(pb_zone_to_radedevor_zone(request, false), std::invalid_argument) << bad;
  }
}

// The id is "v1/<view>/<name>". The field "view": "shadow" overrides the metadata's "view". "tpl"
// gets a trailing dot. The "default" view comes out as "". allow-update ["any"] makes the zone
// dynamic. Each primary is its address without "#port", except the plain text, which keeps its
// port.
TEST(RadeDevorZoneToPbZone, ReturnsIdMetadataAndProperties) {
  Zone zone{
      "example.com.", "default", ZoneType::kSlave,
      json::parse(
          R"({"masters": ["addrport 192.0.2.1#53", "192.0.2.2#5353", "addrport-key 192.0.2.3#53 k1"],
                            "conf-template": "tpl", "allow-update": ["any"], "view": "shadow"})")};
  PbZone out = radedevor_zone_to_pb_zone(zone);
  EXPECT_EQ(out.id(), "v1/default/example.com.");
  EXPECT_EQ(out.dns_name(), "example.com.");
  // A Struct keeps no member order.
  EXPECT_EQ(nlohmann::json::parse(pb_struct_to_dict(out.metadata()).dump()),
            nlohmann::json::parse(R"({"view": "shadow", "type": "slave", "$exists": true,
                            "masters": ["addrport 192.0.2.1#53", "192.0.2.2#5353", "addrport-key 192.0.2.3#53 k1"],
                            "conf-template": "tpl.", "allow-update": ["any"]})"));
  const PbZone::QuarvelProperties& properties = out.quarvel_properties();
  EXPECT_EQ(properties.view(), "");
  EXPECT_EQ(properties.zone_type(), "Slave");
  EXPECT_TRUE(properties.dynamic());
  EXPECT_THAT(properties.primaries(),
              ::testing::ElementsAre("192.0.2.1", "192.0.2.2#5353", "192.0.2.3"));
}

// Master and template zones keep their view and get no primaries, since they have no "masters". A
// slave whose "masters" is a text, not a list, throws.
TEST(RadeDevorZoneToPbZone, PropertiesOfEachType) {
  for (auto [type, text] :
       {std::pair{ZoneType::kMaster, "Master"}, std::pair{ZoneType::kTemplate, "Template"}}) {
    Zone zone{"a.", "internal", type, json::object()};
    PbZone out = radedevor_zone_to_pb_zone(zone);
    EXPECT_EQ(out.quarvel_properties().zone_type(), text);
    EXPECT_EQ(out.quarvel_properties().view(), "internal");
    EXPECT_FALSE(out.quarvel_properties().dynamic());
    EXPECT_TRUE(out.quarvel_properties().primaries().empty());
  }
  Zone bad{"a.", "default", ZoneType::kSlave, json::parse(R"({"masters": "192.0.2.1"})")};
  EXPECT_THROW(radedevor_zone_to_pb_zone(bad), std::runtime_error);
}

}  // namespace
}  // namespace radedevor
