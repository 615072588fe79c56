#include "agentutils/split.h"

#include <algorithm>

#include "absl/strings/str_split.h"

namespace agentutils {

std::vector<std::string_view> split(std::string_view text, char separator, std::size_t max_pieces) {
  // abseil counts the cuts rather than the pieces, in an int, and its
  // string_view is not std::string_view in Debian's build.
  const std::size_t cuts = std::min<std::size_t>(std::max<std::size_t>(max_pieces, 1) - 1,
                                                 std::numeric_limits<int>::max());
  std::vector<std::string_view> pieces;
  for (absl::string_view piece :
       absl::StrSplit(absl::string_view(text.data(), text.size()),
                      absl::MaxSplits(separator, static_cast<int>(cuts)))) {
    pieces.emplace_back(piece.data(), piece.size());
  }
  return pieces;
}

}  // namespace agentutils
