/*
 * Tests the type and class texts. It checks that the table is in the order that type_text's search
 * needs, which type spellings are accepted or rejected, the code-to-text round trip for every
 * table entry, and both class checks.
 */
#include "dnstext/types.h"

#include <gtest/gtest.h>

namespace dnstext {
namespace {

TEST(TypesTest, TableIsInAscendingCodeOrder) {
  // EXPECT_LT fails on a repeated code as well as on a code out of order.
  for (size_t i = 1; i < TYPE_NAMES.size(); ++i)
    EXPECT_LT(TYPE_NAMES[i - 1].code, TYPE_NAMES[i].code);
}

TEST(TypesTest, ResolvesTypeTexts) {
  struct {
    const char* text;
    std::optional<std::uint16_t> code;
  } cases[] = {
      {"A", 1},
      {"mx", 15},
      {"Txt", 16},
      {"NSAP-PTR", 23},
      {"nsap_ptr", 23},
      {"AMTRELAY", 260},
      {"TYPE0", 0},
      {"type65535", 65535},
      {"TYPE015", 15},
      {"Type1", 1},
      {"TYPE65536", std::nullopt},
      {"TYPE", std::nullopt},
      {"TYPE-1", std::nullopt},
      {"URI", std::nullopt},
      {"", std::nullopt},
      {"NSAPPTR", std::nullopt},
      {"A ", std::nullopt},
  };
  // "NSAPPTR" fails because folding maps "_" to "-" and never drops it. "A " fails because blanks
  // are not trimmed.
  for (const auto& c : cases) EXPECT_EQ(resolve_type(c.text), c.code) << c.text;
}

TEST(TypesTest, NamesCodes) {
  EXPECT_EQ(type_text(1), "A");
  EXPECT_EQ(type_text(23), "NSAP-PTR");
  EXPECT_EQ(type_text(260), "AMTRELAY");
  EXPECT_EQ(type_text(256), "TYPE256");
  EXPECT_EQ(type_text(0), "TYPE0");
  // A mnemonic reads back as its own code only if no earlier entry has the same spelling.
  for (const TypeName& t : TYPE_NAMES) EXPECT_EQ(resolve_type(type_text(t.code)), t.code);
}

TEST(TypesTest, Classes) {
  for (const char* text : {"IN", "in", "CLASS1", "class01"}) EXPECT_TRUE(is_class_in(text)) << text;
  for (const char* text : {"CH", "HS", "CLASS3", "INX", ""})
    EXPECT_FALSE(is_class_in(text)) << text;
  for (const char* text : {"CH", "hs", "NONE", "ANY", "CLASS65535"})
    EXPECT_TRUE(is_class_text(text)) << text;
  // A bare number is not a class; read_zone_line takes it as a TTL instead.
  for (const char* text : {"A", "CLASS65536", "3600"}) EXPECT_FALSE(is_class_text(text)) << text;
}

}  // namespace
}  // namespace dnstext
