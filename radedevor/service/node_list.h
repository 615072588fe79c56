// The nodes a zone walk collected, kept compactly: their texts side by side
// in large blocks rather than one allocation per line, so that a zone costs
// the agent little more than its text while it waits to be answered.
#ifndef RADEDEVOR_SERVICE_NODE_LIST_H_
#define RADEDEVOR_SERVICE_NODE_LIST_H_

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "radedevor/service/model.h"

namespace radedevor {

class NodeList {
 public:
  NodeList() = default;
  NodeList(NodeList&&) noexcept = default;
  NodeList& operator=(NodeList&&) noexcept = default;

  // Appends a node with `lines` (each a text, as the server sent it).
  void add(std::string_view name, std::string_view zone,
           const std::vector<std::string_view>& lines);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // A copy of the node at `index` (< size()): a search of the blocks, then
  // a walk of one block.
  Node operator[](std::size_t index) const;
  // Removes the first node and returns it, or nullopt when the list is
  // empty; frees each block as its last node goes.
  std::optional<Node> pop_front();

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t used = 0;
    std::size_t capacity = 0;
    std::size_t first_node = 0;  // the index, counted from the list's start, of its first node
    std::size_t nodes = 0;
  };

  // Reads the node at `offset` of `block` into `node`, whose zone is that of
  // the node before it in the block, and returns the offset after it.
  static std::size_t read(const Block& block, std::size_t offset, Node& node);

  std::deque<Block> blocks_;
  std::size_t size_ = 0;
  std::size_t popped_ = 0;        // nodes taken by pop_front
  std::size_t front_offset_ = 0;  // where the first node starts in blocks_.front()
  std::string front_zone_;        // the zone of the node before the first one in its block
  std::string last_zone_;         // the zone of the last node added
};

}  // namespace radedevor

#endif  // RADEDEVOR_SERVICE_NODE_LIST_H_
