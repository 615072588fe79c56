/*
 * Tests the value model: Table ordering, in-place replacement, erase and typed lookups; the text
 * forms scalar constructors produce; format_double against a table of expected strings, each
 * finite one also read back through strtod; strict UTF-8 acceptance and first-character length on
 * edge byte patterns; and the rendering of nested values. The table-driven tests stream the
 * failing case into the assertion message.
 */
#include "vevez/value.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace vevez {
namespace {

// Collects the keys in iteration order, so comparisons check both membership and order.
std::vector<std::string> keys_of(const Table& t) {
  std::vector<std::string> keys;
  for (const auto& e : t) keys.push_back(e.first);
  return keys;
}

TEST(TableTest, KeepsInsertionOrderAndReplacesInPlace) {
  Table t;
  t.set("b", "1");
  t.set("a", "2");
  t.set("c", "3");
  // Replacing "a" must keep it in second place, not move it to the end.
  t.set("a", "4");
  EXPECT_EQ(keys_of(t), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(t.at("a").bytes(), "4");
  EXPECT_TRUE(t.erase("b"));
  // A second erase of the same key reports absence.
  EXPECT_FALSE(t.erase("b"));
  EXPECT_EQ(keys_of(t), (std::vector<std::string>{"a", "c"}));
  EXPECT_THROW(t.at("b"), std::out_of_range);
}

TEST(TableTest, TypedLookupsAndEnsureTable) {
  // Builds nested tables and lists through the initializer-list constructor, which goes through
  // set().
  Table t{{"bin", "x"}, {"tab", Table{{"k", "v"}}}, {"lst", List{"1", "2"}}};
  EXPECT_EQ(*t.binary("bin"), "x");
  EXPECT_EQ(t.binary("tab"), nullptr);
  EXPECT_EQ(t.table("bin"), nullptr);
  ASSERT_NE(t.table("tab"), nullptr);
  EXPECT_EQ(t.list("lst")->size(), 2u);
  EXPECT_EQ(t.binary("missing"), nullptr);

  // ensure_table on an existing table returns that table, so the new key lands inside it.
  t.ensure_table("tab").set("k2", "v2");
  EXPECT_EQ(t.table("tab")->size(), 2u);
  t.ensure_table("new").set("x", "y");
  // A missing key is appended empty at the end of the table.
  EXPECT_EQ(keys_of(t).back(), "new");
  // The key holds a binary value, so the kind check throws instead of replacing it.
  EXPECT_THROW(t.ensure_table("bin"), std::logic_error);
  EXPECT_THROW(t.at("bin").table(), std::logic_error);
  EXPECT_THROW(t.at("tab").bytes(), std::logic_error);
}

TEST(ValueTest, ScalarsTakeTheirTextForms) {
  struct Case {
    Value value;
    std::string text;
  };
  // The uint64 maximum checks that the integral template prints the full unsigned range. The
  // string literal selects the const char* constructor, not the integral one.
  const Case cases[] = {
      {Value(20), "20"},
      {Value(-5L), "-5"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Value(true), "True"},
      {Value(false), "False"},
      {Value(nullptr), "None"},
      {Value(3600.0), "3600.0"},
      {Value("text"), "text"},
      {Value(std::string("\xc3\xa9")), "\xc3\xa9"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.value.is_binary());
    EXPECT_EQ(c.value.bytes(), c.text);
    EXPECT_TRUE(c.value.is_text());
  }
  EXPECT_FALSE(Value::from_bytes("raw").is_text());
  // Equality ignores the text flag, so raw bytes and text with the same content compare equal.
  EXPECT_EQ(Value::from_bytes("raw"), Value("raw"));  // the text flag is not content
}

TEST(FormatDoubleTest, ShortestRoundTripInPositionalOrExponentForm) {
  struct Case {
    double value;
    const char* text;
  };
  // The pairs around 1e15/1e16 and 0.0001/1e-05 pin the edges of the positional range. 5e-324
  // needs three exponent digits, and 12345678901234567.0 is not representable, so the digits shown
  // are those of the nearest double, 12345678901234568.
  const Case cases[] = {
      {3600.0, "3600.0"},
      {0.0001, "0.0001"},
      {1e16, "1e+16"},
      {1e-05, "1e-05"},
      {1e15, "1000000000000000.0"},
      {0.1, "0.1"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-1.5, "-1.5"},
      {123.456, "123.456"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.00012, "0.00012"},
      {2.5e-5, "2.5e-05"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {12345678901234567.0, "1.2345678901234568e+16"},
      {123456789012345.6, "123456789012345.6"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_double(c.value), c.text) << c.text;
    if (std::isfinite(c.value)) {
      // The round-trip check confirms that the shortest digits still identify the same double.
      EXPECT_EQ(std::strtod(format_double(c.value).c_str(), nullptr), c.value);
    }
  }
}

TEST(Utf8Test, StrictValidation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // "abcdefgh\x80" has nine bytes, so the word scan runs and fails; the walk then skips the first
  // eight as one word and rejects the lone continuation byte. An embedded NUL is ASCII and
  // therefore valid.
  const Case cases[] = {
      {"", true},
      {"plain ascii text of some length", true},
      {"\xc3\xa9t\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xff", false},
      {"abcdefgh\x80", false},  // stray continuation after an ASCII run
      {"\xe2\x82", false},      // truncated
      {std::string("a\0b", 3), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8Test, CharacterLengthIsThatOfTheWellFormedCharacterAtTheStart) {
  struct Case {
    std::string text;
    std::size_t length;
  };
  // Only the first character counts, so "\xe2\x82\xac\xe2\x82\xac" gives 3. The string is split
  // before "a" because a hex escape is greedy and "\x82a" would otherwise form a single escape.
  const Case cases[] = {
      {"", 0},
      {"ab", 1},
      {std::string("\0b", 2), 1},
      {"\xc3\xa9t", 2},
      {"\xe2\x82\xac\xe2\x82\xac", 3},
      {"\xf4\x8f\xbf\xbf", 4},  // U+10FFFF
      {"\xe2\x82", 0},          // cut short
      {"\xe2\x82"
       "a",
       0},                      // cut short by another character
      {"\x80", 0},              // continuation byte
      {"\xc0\xaf", 0},          // overlong
      {"\xed\xa0\x80", 0},      // surrogate
      {"\xf4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xff", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_character_length(c.text), c.length) << testing::PrintToString(c.text);
  }
}

TEST(ValueTest, PrintsNestedValuesWithTextAndBytesTold) {
  const Table table{{"a", "x\"y"},
                    {"b\xc3\xa9", List{"1", Value::from_bytes("\x01z"), List{}}},
                    {"c", Table{{"d", Table{}}, {"e", List{"\xc3\xa9"}}}}};
  std::ostringstream out;
  out << table;
  // Expects the quote in the value to be escaped, the non-text bytes to get the b prefix with
  // \x01, and the UTF-8 key and list element to appear raw.
  EXPECT_EQ(out.str(),
            "{\"a\": \"x\\\"y\", \"b\xc3\xa9\": [\"1\", b\"\\x01z\", []], "
            "\"c\": {\"d\": {}, \"e\": [\"\xc3\xa9\"]}}");
  // Clears the stream's buffer so the next check sees only the empty list.
  out.str("");
  out << Value(List{});
  EXPECT_EQ(out.str(), "[]");
}

}  // namespace
}  // namespace vevez
