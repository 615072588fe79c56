/*
 * Checks the base64, base32hex and hexadecimal encoders and decoders against fixed vectors in both
 * directions, then checks that each decoder returns false on malformed text. The encoders append
 * to their output string, so the loop clears it between calls to compare each encoding on its own.
 */
#include "dnstext/internal/encoding.h"

#include <gtest/gtest.h>

namespace dnstext {
namespace {

// The test vectors of RFC 4648.
TEST(EncodingTest, KnownVectors) {
  // Each row gives one input and its expected text in all three encodings; the base64 column keeps
  // '=' padding while the base32hex column carries none.
  struct {
    const char* data;
    const char* base64;
    const char* base32hex;
    const char* hex;
  } cases[] = {
      {"", "", "", ""},
      {"f", "Zg==", "co", "66"},
      {"fo", "Zm8=", "cpng", "666f"},
      {"foo", "Zm9v", "cpnmu", "666f6f"},
      {"foob", "Zm9vYg==", "cpnmuog", "666f6f62"},
      {"fooba", "Zm9vYmE=", "cpnmuoj1", "666f6f6261"},
      {"foobar", "Zm9vYmFy", "cpnmuoj1e8", "666f6f626172"},
  };
  for (const auto& c : cases) {
    std::string text;
    append_base64(c.data, text);
    EXPECT_EQ(text, c.base64);
    text.clear();
    append_base32hex(c.data, text);
    EXPECT_EQ(text, c.base32hex);
    text.clear();
    append_hex(c.data, text);
    EXPECT_EQ(text, c.hex);

    std::string bytes;
    EXPECT_TRUE(decode_base64(c.base64, bytes));
    EXPECT_EQ(bytes, c.data);
    bytes.clear();
    EXPECT_TRUE(decode_base32hex(c.base32hex, bytes));
    EXPECT_EQ(bytes, c.data);
    bytes.clear();
    EXPECT_TRUE(decode_hex(c.hex, bytes));
    EXPECT_EQ(bytes, c.data);
  }
  std::string bytes;
  // The decoders accept upper-case letters even though the encoders emit lower case.
  EXPECT_TRUE(decode_hex("ABcd", bytes));
  EXPECT_EQ(bytes, "\xab\xcd");
  bytes.clear();
  EXPECT_TRUE(decode_base32hex("CPNMUOJ1E8", bytes));
  EXPECT_EQ(bytes, "foobar");
}

TEST(EncodingTest, RejectsMalformedText) {
  std::string out;
  // Base64 is rejected for short or missing padding, too much padding, a stray character, padding
  // before data or inside a group, and data after a padded group.
  for (const char* text : {"Zg=", "Zg", "Z===", "Zm9v!A==", "Zg==Zg==", "=Zg=", "Zm=v"}) {
    EXPECT_FALSE(decode_base64(text, out)) << text;
  }
  for (const char* text : {"6", "6g", "0x"}) EXPECT_FALSE(decode_hex(text, out)) << text;
  for (const char* text : {"c", "cpn", "cpnmuo", "w0", "cp"})
    EXPECT_FALSE(decode_base32hex(text, out)) << text;
}

}  // namespace
}  // namespace dnstext
