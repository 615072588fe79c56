#include "dnstext/txt_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dnstext/name.h"
#include "dnstext/rdata.h"

namespace dnstext {
namespace {

constexpr std::uint16_t TXT = 16;

TEST(TxtDataTest, RecutsLongStrings) {
  const std::string a254(254, 'a');
  const std::string a255(255, 'a');
  const std::string b45(45, 'b');
  const std::string e_acute = "\xc3\xa9";
  struct {
    std::string data;
    std::string result;
  } cases[] = {
      // Under 255 characters the data stands, only the blanks before a comment go.
      {"\"short\" \"strings\"", "\"short\" \"strings\""},
      {"\"short\"  \t; note", "\"short\" ; note"},
      {"\"" + a255 + b45 + "\"", "\"" + a255 + "\" \"" + b45 + "\""},
      {"\"" + a255 + b45 + "\" ; keep", "\"" + a255 + "\" \"" + b45 + "\" ; keep"},
      {"'" + a255 + "'", "\"" + a255 + "\""},
      // Unquoted data is cut as one text, blanks included.
      {a255 + " " + b45, "\"" + a255 + "\" \" " + b45 + "\""},
      // A character of two bytes that would end past byte 255 opens the next piece.
      {"\"" + a254 + e_acute + "b\"", "\"" + a254 + "\" \"" + e_acute + "b\""},
      // An escape is one byte and is never split from its digits.
      {a255 + "\\065b", "\"" + a255 + "\" \"\\065b\""},
      {a254 + "\\065b", "\"" + a254 + "\\065\" \"b\""},
      // Quoted data with escapes is cut by its strings as read: an escaped
      // quote stays inside its string and is written escaped again.
      {"\"" + std::string(250, 'a') + "\\\"" + std::string(10, 'b') + "\"",
       "\"" + std::string(250, 'a') + "\\\"bbbb\" \"bbbbbb\""},
      {"\"" + a255 + "\\ " + b45 + "\"", "\"" + a255 + "\" \" " + b45 + "\""},
  };
  for (const auto& c : cases) EXPECT_EQ(recut_txt_data(c.data), c.result) << c.data;
}

TEST(TxtDataTest, LeavesGenericFormAlone) {
  std::string data = "\\# 200 ";
  for (int i = 0; i < 200; ++i) data += "61";
  EXPECT_EQ(recut_txt_data(data), data);
}

// Whatever the cut, the reader takes every piece and the bytes are those of
// the data as written.
TEST(TxtDataTest, PiecesReadBackAsTheSameBytes) {
  std::string multibyte;
  for (int i = 0; i < 300; ++i) multibyte += "\xe2\x82\xac";  // three bytes each
  struct {
    std::string data;
    std::string bytes;
  } cases[] = {
      {"\"" + multibyte + "\"", multibyte},
      {std::string(200, 'x') + "\\\\" + std::string(200, '"'),
       std::string(200, 'x') + "\\" + std::string(200, '"')},
      {"\"" + std::string(300, 'q') + "\\059\"", std::string(300, 'q') + ";"},
  };
  const Name origin = parse_origin("zone.example");
  for (const auto& c : cases) {
    Rdata rdata = read_rdata(TXT, recut_txt_data(c.data), origin);
    std::string joined;
    for (const auto& s : character_strings(rdata.wire)) {
      EXPECT_LE(s.size(), 255u) << c.data;
      joined += s;
    }
    EXPECT_EQ(joined, c.bytes) << c.data;
  }
}

TEST(TxtDataTest, SplitsAndUnquotes) {
  EXPECT_EQ(split_and_remove_quotes("  'a b' \"c d\" e  "),
            (std::vector<std::string>{"a b", "c d", "e"}));
  EXPECT_EQ(split_and_remove_quotes("a \"open b"), (std::vector<std::string>{"a \"open", "b"}));
  // The ends are trimmed of ASCII white space only, and a text of nothing else gives no item.
  EXPECT_EQ(split_and_remove_quotes("\t\n\v\f\r a\r\n"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(split_and_remove_quotes("\x1c"
                                    "a"),
            (std::vector<std::string>{"\x1c"
                                      "a"}));
  EXPECT_EQ(split_and_remove_quotes(" \t\n"), std::vector<std::string>{});
  EXPECT_EQ(unquote("\"\"abc\"\""), "abc");
  EXPECT_EQ(unquote("'\"a\"'"), "\"a\"");
  EXPECT_EQ(chunk_data("abcdefg", 3), (std::vector<std::string>{"abc", "def", "g"}));
  EXPECT_EQ(escape_quotes("a\"b"), "a\\\"b");
}

}  // namespace
}  // namespace dnstext
