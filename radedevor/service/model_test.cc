/*
 * Checks the model's conversions against tables of cases. Zone types must read back from their own
 * texts and refuse any other. Zone ids must split into view and zone, and refuse a wrong part
 * count with the whole text in the message. Every id handed out must read back to its zone, and a
 * view with "/" gets no id. Record lines must drop their empty parts.
 */
#include "radedevor/service/model.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace radedevor {
namespace {

TEST(ZoneTypeTest, TextsReadBackAndOthersAreRefused) {
  for (ZoneType type : {ZoneType::kMaster, ZoneType::kSlave, ZoneType::kTemplate}) {
    EXPECT_EQ(zone_type_from_text(zone_type_text(type)), type);
  }
  // Matching is exact: the capitalised properties form, an empty text and a trailing blank are all
  // refused.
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
      // Only the first two "/" separate: a zone name may hold more.
      {"v1/default/0/25.2.0.192.in-addr.arpa.", "default", "0/25.2.0.192.in-addr.arpa."},
      {"v1/default/zone/extra", "default", "zone/extra"},
      {"v1/inner//", "inner", "/"},
  };
  // The first part is skipped, so "v2" and an empty view or zone still split.
  for (const Case& c : cases) {
    ZoneId id = ZoneId::parse(c.text);
    EXPECT_EQ(id.view, c.view) << c.text;
    EXPECT_EQ(id.zone, c.zone) << c.text;
  }
  EXPECT_EQ(ZoneId::parse("v1/default/zone.example.").as_id(), "v1/default/zone.example.");
}

TEST(ZoneIdTest, OtherPartCountsAreRefusedWithTheWholeText) {
  // Each text has fewer than two "/", so the split yields fewer than three parts and parse throws.
  for (const char* text : {"", "v1/default", "zone.example."}) {
    try {
      ZoneId::parse(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Unexpected zone id received: ") + text);
    }
  }
}

// Zones holding "/" and empty views or zones still round-trip, since as_id refuses only a view
// holding "/".
TEST(ZoneIdTest, EveryIdHandedOutReadsBackToItsZone) {
  for (const ZoneId& id :
       {ZoneId{"default", "zone.example."}, ZoneId{"default", "0/25.2.0.192.in-addr.arpa."},
        ZoneId{"inner", "64/26.100.51.198.in-addr.arpa."}, ZoneId{"", "a/b/c."},
        ZoneId{"inner", ""}}) {
    EXPECT_EQ(ZoneId::parse(id.as_id()), id) << id.as_id();
  }
}

TEST(ZoneIdTest, ViewThatWouldMakeTheIdAmbiguousGetsNoId) {
  // "v1/a/b/zone." would read back as the view "a" and the zone "b/zone.".
  try {
    ZoneId{"a/b", "zone."}.as_id();
    ADD_FAILURE() << "an id was made";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "View name \"a/b\" cannot be part of a zone id: it holds \"/\"");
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
