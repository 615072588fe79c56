#include "radedevor/pipeline/status_details.h"

#include "vevez/value.h"

namespace radedevor {
namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD
constexpr std::string_view kEllipsis = "\xe2\x80\xa6";     // U+2026

bool breaks_text(std::string_view character) {
  if (character.size() != 1) return false;
  unsigned char c = static_cast<unsigned char>(character[0]);
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f;
}

}  // namespace

std::string client_safe_details(std::string_view details) {
  std::string safe;
  // Where the text is cut when it turns out too long: the end of the last
  // character that leaves room for the ellipsis.
  std::size_t cut = 0;
  while (!details.empty()) {
    std::size_t length = vevez::utf8_character_length(details);
    std::string_view character = details.substr(0, length);
    if (length == 0 || breaks_text(character)) character = kReplacement;
    details.remove_prefix(length == 0 ? 1 : length);
    if (safe.size() + character.size() > MAX_STATUS_DETAILS) {
      safe.resize(cut);
      safe += kEllipsis;
      return safe;
    }
    safe += character;
    if (safe.size() + kEllipsis.size() <= MAX_STATUS_DETAILS) cut = safe.size();
  }
  return safe;
}

}  // namespace radedevor
