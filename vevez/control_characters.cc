/*
 * Tells control characters apart and finds the first one in a text.
 */
#include "vevez/control_characters.h"

namespace vevez {

bool is_control_character(char c, TabIs tab) {
  const auto byte = static_cast<unsigned char>(c);
  // Decided first, since the tab's byte falls below 0x20.
  if (c == '\t') return tab == TabIs::kControl;
  return byte < 0x20 || byte == 0x7f;
}

std::optional<char> first_control_character(std::string_view text, TabIs tab) {
  for (char c : text) {
    if (is_control_character(c, tab)) return c;
  }
  return std::nullopt;
}

}  // namespace vevez
