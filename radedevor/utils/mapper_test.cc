#include "radedevor/utils/mapper.h"

#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "radedevor/app/log.h"
#include "testing/stderr_capture.h"

namespace radedevor {
namespace {

using json = nlohmann::ordered_json;
using ::testing::HasSubstr;

vevez::Value typed(std::string word, vevez::Value value) { return vevez::List{vevez::Value(word), value}; }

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
  EXPECT_EQ(zone->name, "example.com.");
  EXPECT_EQ(zone->view, "default");
  EXPECT_EQ(zone->type, ZoneType::kSlave);
  EXPECT_EQ(zone->fields.dump(),
            R"({"masters":["addrport 192.0.2.1#53","192.0.2.9"],"allow-update":["any"],"conf-template":"tpl"})");
}

TEST(ResponseToZone, SkipsZoneOfUnhandledTypeWithInfoRecord) {
  configure_logging(spdlog::level::info);
  testutil::StderrCapture capture;
  vevez::Table response{{"name", "a."}, {"view", "default"}, {"zone-type", "forward"}};
  EXPECT_FALSE(response_to_zone(response).has_value());
  EXPECT_THAT(capture.text(), HasSubstr(" INFO app "));
  EXPECT_THAT(capture.text(), HasSubstr("]: Skipping zone of type forward\n"));
}

TEST(ResponseToZone, MissingMembersAndNonTextBytesAreUnexpected) {
  const vevez::Table cases[] = {
      {{"view", "default"}, {"zone-type", "master"}},
      {{"name", "a."}, {"zone-type", "master"}},
      {{"name", "a."}, {"view", "default"}},
      {{"name", "a."}, {"view", "default"}, {"zone-type", "master"}, {"x", vevez::Value::from_bytes("\xff")}},
      {{"name", "a."}, {"view", "default"}, {"zone-type", vevez::Value::from_bytes("\xc0\x80")}},
  };
  for (const vevez::Table& response : cases) {
    EXPECT_THROW(response_to_zone(response), std::runtime_error) << response;
  }
}

TEST(ParseOptionValues, JoinsTypedElementsOnly) {
  struct Case {
    json in;
    json out;
  } cases[] = {
      {"text", "text"},
      {json::object({{"a", json::array({"addrport", "x"})}}), json::object({{"a", json::array({"addrport", "x"})}})},
      {json::array({json::array({"addrport", "192.0.2.1#53"})}), json::array({"addrport 192.0.2.1#53"})},
      {json::array({json::array({"!addrpat", "10.0.0.0/8"})}), json::array({"!addrpat 10.0.0.0/8"})},
      {json::array({json::array({"addrport-key", json::array({"192.0.2.1#53", "k1"})})}),
       json::array({"addrport-key 192.0.2.1#53 k1"})},
      {json::array({json::array({"key", json::array({"k1"})})}), json::array({"key k1"})},
      // Only one "!" is taken off before the word is looked up.
      {json::array({json::array({"!!key", "k1"})}), json::array({json::array({"!!key", "k1"})})},
      {json::array({json::array({"addrport-publickey", json::array({"192.0.2.1", "pk"})})}),
       json::array({json::array({"addrport-publickey", json::array({"192.0.2.1", "pk"})})})},
      {json::array({json::array({"addrport", "a", "b"})}), json::array({json::array({"addrport", "a", "b"})})},
      {json::array({json::array({"addrport", json::object()})}), json::array({json::array({"addrport", json::object()})})},
      {json::array({"any", json::array({"none"})}), json::array({"any", json::array({"none"})})},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_option_values(c.in), c.out) << c.in.dump();
}

TEST(OptionToValue, MapsEachJsonKind) {
  json input = json::parse(R"({"s":"t","l":["a",["b"]],"o":{"k":"v"},"i":-3,"u":18446744073709551615,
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
  for (const auto& [key, item] : table) {
    if (item.is_binary()) {
      EXPECT_TRUE(item.is_text()) << key;
    }
  }
}

}  // namespace
}  // namespace radedevor
