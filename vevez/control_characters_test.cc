/*
 * Checks both functions on bytes at each boundary and on texts holding several control characters,
 * with tabs taken either way.
 */
#include "vevez/control_characters.h"

#include <gtest/gtest.h>

#include <string>

namespace vevez {
namespace {

TEST(ControlCharacters, C0AndDelAreControlCharactersAndATabAsTold) {
  struct Case {
    char c;
    bool control, control_where_tab_is_blank;
  };
  // The bytes 0x80 and 0xff show that high bytes stay out of the below-0x20 test.
  const Case cases[] = {
      {'\0', true, true},   {'\x1f', true, true},   {'\n', true, true},
      {'\t', true, false},  {' ', false, false},    {'~', false, false},
      {'\x7f', true, true}, {'\x80', false, false}, {'\xff', false, false},
  };
  for (const Case& c : cases) {
    // Logged as a number, since most of these bytes do not print.
    const int byte = static_cast<unsigned char>(c.c);
    EXPECT_EQ(is_control_character(c.c), c.control) << byte;
    EXPECT_EQ(is_control_character(c.c, TabIs::kBlank), c.control_where_tab_is_blank) << byte;
  }
}

TEST(ControlCharacters, FirstControlCharacterOfAText) {
  using namespace std::string_literals;
  EXPECT_EQ(first_control_character("a.example"), std::nullopt);
  EXPECT_EQ(first_control_character(""), std::nullopt);
  // With the s suffix the text keeps its NUL; a plain literal would end the view there.
  EXPECT_EQ(first_control_character("a\tb\nc\0"s), '\t');
  EXPECT_EQ(first_control_character("a\tb\nc\0"s, TabIs::kBlank), '\n');
  EXPECT_EQ(first_control_character("a\tb", TabIs::kBlank), std::nullopt);
  EXPECT_EQ(first_control_character("a\0b"s), '\0');
}

}  // namespace
}  // namespace vevez
