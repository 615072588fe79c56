#include "radedevor/validation/validator.h"

#include <stdexcept>

namespace radedevor {

void validate_node(const Node& node) {
  if (node.name.empty()) throw std::runtime_error("Node is missing name");
  if (node.zone.empty()) throw std::runtime_error("Node is missing zone");
  if (node.data.empty()) throw std::runtime_error("Node is missing data");
}

}  // namespace radedevor
