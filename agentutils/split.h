// Cutting a text at every occurrence of one separator.
#ifndef AGENTUTILS_SPLIT_H_
#define AGENTUTILS_SPLIT_H_

#include <string_view>
#include <vector>

namespace agentutils {

// The pieces of `text` between the occurrences of `separator`, in order and
// empty ones included: n separators give n + 1 pieces, "" gives one. The
// pieces view `text`.
std::vector<std::string_view> split(std::string_view text, char separator);

}  // namespace agentutils

#endif  // AGENTUTILS_SPLIT_H_
