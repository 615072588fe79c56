// Control characters in texts that end up in a line or a C string, where one
// would end the text early or start another line.
#ifndef VEVEZ_CONTROL_CHARACTERS_H_
#define VEVEZ_CONTROL_CHARACTERS_H_

#include <optional>
#include <string_view>

namespace vevez {

// What a tab is to a text: presentation-format data takes it as a blank.
enum class TabIs { kControl, kBlank };

// Whether `c` is a C0 control character or DEL (a tab only when `tab` says so).
bool is_control_character(char c, TabIs tab = TabIs::kControl);

// The first control character of `text` as is_control_character() tells
// them; none when it holds none.
std::optional<char> first_control_character(std::string_view text, TabIs tab = TabIs::kControl);

}  // namespace vevez

#endif  // VEVEZ_CONTROL_CHARACTERS_H_
