// Percent-encoding and -decoding of URL components, and the UTF-8 helpers
// the parser needs to walk its input by code point.
#ifndef WEBURL_PERCENT_ENCODE_H_
#define WEBURL_PERCENT_ENCODE_H_

#include <string>
#include <string_view>

namespace weburl {

// The percent-encode sets, each given as the set it extends and what it adds.
enum class EncodeSet {
  kC0Control,       // C0 controls and every code point above "~"
  kFragment,        // C0 control and space " < > `
  kQuery,           // C0 control and space " # < >
  kSpecialQuery,    // query and '
  kPath,            // query and ? ^ ` { }
  kUserinfo,        // path and / : ; = @ [ \ ] |
  kComponent,       // userinfo and $ % & + ,
  kFormUrlencoded,  // component and ! ' ( ) ~
};

// Whether the byte `c` (an ASCII code point, or a byte of a multi-byte UTF-8
// sequence) is in `set`. Every byte above 0x7E is in every set.
bool in_encode_set(unsigned char c, EncodeSet set);

// Appends the UTF-8 encoding of `cp`, with each byte in `set` written %XX.
void append_percent_encoded(std::string& out, char32_t cp, EncodeSet set);

// Appends `text` (UTF-8), each byte in `set` written %XX.
void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set);

// Replaces each %XX (two hexadecimal digits) by its byte; any other "%"
// stays as it is.
std::string percent_decode(std::string_view text);

// Appends the UTF-8 encoding of the scalar value `cp`.
void append_utf8(std::string& out, char32_t cp);

// Decodes UTF-8, each ill-formed subsequence becoming U+FFFD.
std::u32string utf8_to_code_points(std::string_view text);

// Whether `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace weburl

#endif  // WEBURL_PERCENT_ENCODE_H_
