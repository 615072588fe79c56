#include "radedevor/service/model.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace radedevor {
namespace {

TEST(ZoneTypeTest, TextsReadBackAndOthersAreRefused) {
  for (ZoneType type : {ZoneType::kMaster, ZoneType::kSlave, ZoneType::kTemplate}) {
    EXPECT_EQ(zone_type_from_text(zone_type_text(type)), type);
  }
  for (const char* text : {"Master", "forward", "", "master "}) {
    EXPECT_THROW(zone_type_from_text(text), std::invalid_argument) << text;
  }
}

TEST(ZoneIdTest, ParsesThreePartsAsTheyStand) {
  struct Case {
    const char* text;
    const char* view;
    const char* zone;
  } cases[] = {
      {"v1/default/zone.example.", "default", "zone.example."},
      {"v2/Internal/Zone.Example", "Internal", "Zone.Example"},
      {"v1//zone.example.", "", "zone.example."},
      {"//", "", ""},
  };
  for (const Case& c : cases) {
    ZoneId id = ZoneId::parse(c.text);
    EXPECT_EQ(id.view, c.view) << c.text;
    EXPECT_EQ(id.zone, c.zone) << c.text;
  }
  EXPECT_EQ(ZoneId::parse("v1/default/zone.example.").as_id(), "v1/default/zone.example.");
}

TEST(ZoneIdTest, OtherPartCountsAreRefusedWithTheWholeText) {
  for (const char* text : {"", "v1/default", "v1/default/zone/extra", "zone.example."}) {
    try {
      ZoneId::parse(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Unexpected zone id received: ") + text);
    }
  }
}

TEST(RecordTest, LineLeavesOutWhatIsEmpty) {
  struct Case {
    Record record;
    const char* line;
  } cases[] = {
      {{"www", "A", 300, "192.0.2.1", "web"}, "www 300 A 192.0.2.1 ;web"},
      {{"www", "A", 0, "192.0.2.1", std::nullopt}, "www A 192.0.2.1"},
      {{"www", "A", std::nullopt, "", ""}, "www A"},
      {{"", "NS", 3600, "ns1.example.", std::nullopt}, "@ 3600 NS ns1.example."},
      {{"txt", "TXT", 60, "\"a b\"", "two words"}, "txt 60 TXT \"a b\" ;two words"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.record.line(), c.line);
}

}  // namespace
}  // namespace radedevor
