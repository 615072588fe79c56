/*
 * Percent-encoding and UTF-8 helpers. Each EncodeSet holds its own few bytes plus those of the set
 * it extends. in_encode_set climbs that chain to the C0-control set, so any byte one set encodes
 * is encoded by every set extending it. Encoded bytes are written as upper-case %XX, and
 * percent_decode reverses that. utf8_to_code_points turns each ill-formed sequence into U+FFFD,
 * and is_valid_utf8 detects such sequences by re-encoding and comparing.
 */
#include "weburl/percent_encode.h"

namespace weburl {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only the bytes a set adds to its parent; bytes below 0x20 or above 0x7E are settled in
// in_encode_set before this is asked.
bool in_own_part(unsigned char c, EncodeSet set) {
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return c == '\'';
    case EncodeSet::kPath:
      return c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::kUserinfo:
      return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
             c == ']' || c == '|';
    case EncodeSet::kComponent:
      return c == '$' || c == '%' || c == '&' || c == '+' || c == ',';
    case EncodeSet::kFormUrlencoded:
      return c == '!' || c == '\'' || c == '(' || c == ')' || c == '~';
  }
  return false;
}

// The set each set extends; the fragment set stands beside the query chain.
EncodeSet parent(EncodeSet set) {
  switch (set) {
    case EncodeSet::kSpecialQuery:
      return EncodeSet::kQuery;
    case EncodeSet::kPath:
      return EncodeSet::kQuery;
    case EncodeSet::kUserinfo:
      return EncodeSet::kPath;
    case EncodeSet::kComponent:
      return EncodeSet::kUserinfo;
    case EncodeSet::kFormUrlencoded:
      return EncodeSet::kComponent;
    default:
      return EncodeSet::kC0Control;
  }
}

// Writes the UTF-8 encoding of `cp` to `bytes` and returns its length.
size_t encode_utf8(char32_t cp, char* bytes) {
  if (cp < 0x80) {
    bytes[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  // Three bytes cover U+0800 to U+FFFF, e.g. U+20AC becomes E2 82 AC.
  if (cp < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
  bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace

// '~' in kFormUrlencoded is found in the set's own part; '&' is found one step up, in kComponent;
// 'a' climbs all the way to kC0Control and is kept. The loop ends because every chain reaches
// kC0Control.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  for (;;) {
    if (in_own_part(c, set)) return true;
    if (set == EncodeSet::kC0Control) return false;
    set = parent(set);
  }
}

void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_encode_set(c, set)) {
      out += '%';
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0xF];
    } else {
      out += ch;
    }
  }
}

// Code points from 0x80 up are always encoded, since each of their UTF-8 bytes is above 0x7E;
// U+00E9 becomes "%C3%A9".
void append_percent_encoded(std::string& out, char32_t cp, EncodeSet set) {
  if (cp < 0x80 && !in_encode_set(static_cast<unsigned char>(cp), set)) {
    out += static_cast<char>(cp);
    return;
  }
  char bytes[4];
  append_percent_encoded(out, std::string_view(bytes, encode_utf8(cp, bytes)), set);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' not followed by two hex digits is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, encode_utf8(cp, bytes));
}

std::u32string utf8_to_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i++]);
    if (b < 0x80) {
      out += static_cast<char32_t>(b);
      continue;
    }
    // lower and upper narrow only the first continuation byte, ruling out overlong forms,
    // surrogates and values past U+10FFFF (E0 needs A0..BF next, F4 needs 80..8F); after that byte
    // they reset to 80..BF.
    int needed;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    char32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      cp = b & 0x07;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      out += U'\uFFFD';
      continue;
    }
    bool ok = true;
    for (int k = 0; k < needed; ++k) {
      const auto next = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
      // A bad or missing continuation byte is not consumed, so it is reread as a new start;
      // "\xC3\x28" gives U+FFFD then '('.
      if (i >= text.size() || next < lower || next > upper) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (next & 0x3F);
      ++i;
      lower = 0x80;
      upper = 0xBF;
    }
    out += ok ? cp : U'\uFFFD';
  }
  return out;
}

// Each ill-formed sequence decodes to U+FFFD, whose three-byte encoding differs from the bytes it
// replaced, so the comparison fails.
bool is_valid_utf8(std::string_view text) {
  std::string again;
  for (char32_t cp : utf8_to_code_points(text)) append_utf8(again, cp);
  return again == text;
}

}  // namespace weburl
