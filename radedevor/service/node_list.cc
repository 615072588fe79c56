#include "radedevor/service/node_list.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "radedevor/failure.h"

namespace radedevor {
namespace {

// Large enough that a block holds hundreds of ordinary nodes; a node larger
// than this gets a block of its own size.
constexpr std::size_t BLOCK_BYTES = 64 * 1024;

// A node is stored as: name length, name, zone mark (0: the zone of the node
// before it in its block; else the zone's length + 1, then the zone), line
// count, then each line's length and text. Numbers are LEB128.
std::size_t varint_size(std::size_t n) {
  std::size_t size = 1;
  for (; n >= 0x80; n >>= 7) ++size;
  return size;
}

char* put_varint(char* out, std::size_t n) {
  for (; n >= 0x80; n >>= 7) *out++ = static_cast<char>((n & 0x7f) | 0x80);
  *out++ = static_cast<char>(n);
  return out;
}

char* put_text(char* out, std::string_view text) {
  out = put_varint(out, text.size());
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

std::size_t get_varint(const char* bytes, std::size_t& offset) {
  std::size_t n = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(bytes[offset++]);
    n |= static_cast<std::size_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return n;
  }
}

std::string_view get_text(const char* bytes, std::size_t& offset, std::size_t size) {
  std::string_view text(bytes + offset, size);
  offset += size;
  return text;
}

}  // namespace

void NodeList::add(std::string_view name, std::string_view zone,
                   const std::vector<std::string_view>& lines) {
  std::size_t size = varint_size(name.size()) + name.size() + varint_size(lines.size());
  for (std::string_view line : lines) size += varint_size(line.size()) + line.size();
  const std::size_t zone_size = varint_size(zone.size() + 1) + zone.size();

  const std::size_t room = blocks_.empty() ? 0 : blocks_.back().capacity - blocks_.back().used;
  const bool same_zone = !blocks_.empty() && zone == last_zone_ && room > size;
  // A new block stores the zone again, so that each block reads on its own.
  if (!same_zone && room < size + zone_size) {
    Block block;
    block.capacity = std::max(BLOCK_BYTES, size + zone_size);
    // Not zeroed: every byte read was written first.
    block.bytes = std::make_unique_for_overwrite<char[]>(block.capacity);
    block.first_node = popped_ + size_;
    blocks_.push_back(std::move(block));
  }
  Block& block = blocks_.back();
  char* out = block.bytes.get() + block.used;
  out = put_text(out, name);
  if (same_zone) {
    out = put_varint(out, 0);
  } else {
    out = put_varint(out, zone.size() + 1);
    std::memcpy(out, zone.data(), zone.size());
    out += zone.size();
    last_zone_ = zone;
  }
  out = put_varint(out, lines.size());
  for (std::string_view line : lines) out = put_text(out, line);
  block.used = static_cast<std::size_t>(out - block.bytes.get());
  ++block.nodes;
  ++size_;
}

std::size_t NodeList::read(const Block& block, std::size_t offset, Node& node) {
  const char* bytes = block.bytes.get();
  node.name = get_text(bytes, offset, get_varint(bytes, offset));
  if (const std::size_t zone_mark = get_varint(bytes, offset); zone_mark != 0) {
    node.zone = get_text(bytes, offset, zone_mark - 1);
  }
  const std::size_t count = get_varint(bytes, offset);
  node.data.clear();
  node.data.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    node.data.emplace_back(get_text(bytes, offset, get_varint(bytes, offset)));
  return offset;
}

Node NodeList::operator[](std::size_t index) const {
  if (index >= size_) throw broken_invariant("NodeList index " + std::to_string(index));
  const std::size_t wanted = popped_ + index;
  // The last block whose first node is at or before the one wanted.
  const auto block =
      std::prev(std::upper_bound(blocks_.begin(), blocks_.end(), wanted,
                                 [](std::size_t n, const Block& b) { return n < b.first_node; }));
  Node node;
  std::size_t at = block->first_node;
  std::size_t offset = 0;
  if (block == blocks_.begin()) {
    at = popped_;
    offset = front_offset_;
    node.zone = front_zone_;
  }
  for (;; ++at) {
    offset = read(*block, offset, node);
    if (at == wanted) return node;
  }
}

std::optional<Node> NodeList::pop_front() {
  if (size_ == 0) return std::nullopt;
  Block& block = blocks_.front();
  Node node;
  node.zone = std::move(front_zone_);
  front_offset_ = read(block, front_offset_, node);
  --size_;
  ++popped_;
  if (front_offset_ == block.used) {
    blocks_.pop_front();
    front_offset_ = 0;
    front_zone_.clear();
  } else {
    front_zone_ = node.zone;
  }
  return node;
}

}  // namespace radedevor
