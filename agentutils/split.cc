#include "agentutils/split.h"

namespace agentutils {

std::vector<std::string_view> split(std::string_view text, char separator, std::size_t max_pieces) {
  std::vector<std::string_view> pieces;
  while (true) {
    std::size_t at = pieces.size() + 1 < max_pieces ? text.find(separator) : std::string_view::npos;
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

}  // namespace agentutils
