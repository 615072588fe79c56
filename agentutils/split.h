// Cutting a text at occurrences of one separator.
#ifndef AGENTUTILS_SPLIT_H_
#define AGENTUTILS_SPLIT_H_

#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

namespace agentutils {

// The pieces of `text` between the occurrences of `separator`, in order and
// empty ones included: n separators give n + 1 pieces, "" gives one. At most
// `max_pieces` (at least 1) pieces: the last one keeps the rest of the text,
// separators and all, so a last piece that may itself hold the separator
// comes back whole. The pieces view `text`.
std::vector<std::string_view> split(
    std::string_view text, char separator,
    std::size_t max_pieces = std::numeric_limits<std::size_t>::max());

}  // namespace agentutils

#endif  // AGENTUTILS_SPLIT_H_
