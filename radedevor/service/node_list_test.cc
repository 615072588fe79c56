#include "radedevor/service/node_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace radedevor {
namespace {

void add(NodeList& list, const Node& node) {
  list.add(node.name, node.zone, std::vector<std::string_view>(node.data.begin(), node.data.end()));
}

bool same(const Node& a, const Node& b) {
  return a.name == b.name && a.zone == b.zone && a.data == b.data;
}

// Nodes enough for several blocks, with zones that change between runs of
// nodes and across block ends, a node without lines, an empty line, lines
// of 127 and 128 bytes (where a length takes a second byte) and one node
// larger than a block.
std::vector<Node> varied_nodes() {
  std::vector<Node> nodes;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "n" + std::to_string(i);
    const std::string zone = (i / 700) % 2 ? "other.example." : "zone.example.";
    nodes.push_back(Node{
        name,
        zone,
        {name + " 60 IN A 192.0.2.1", name + " 60 IN TXT \"" + std::string(i % 300, 'x') + "\""}});
  }
  nodes[5].data.clear();
  nodes[6].data = {""};
  nodes[7].data = {std::string(127, 'a'), std::string(128, 'b')};
  nodes[1500].data = {std::string(200 * 1024, 'c')};
  nodes[1501].zone = "third.example.";
  return nodes;
}

TEST(NodeListTest, GivesBackEveryNodeByIndexAndInOrder) {
  const std::vector<Node> nodes = varied_nodes();
  NodeList list;
  for (const Node& node : nodes) add(list, node);
  ASSERT_EQ(list.size(), nodes.size());
  for (std::size_t i : {std::size_t{0}, std::size_t{5}, std::size_t{6}, std::size_t{7},
                        std::size_t{699}, std::size_t{700}, std::size_t{1500}, std::size_t{1501},
                        std::size_t{1502}, nodes.size() - 1}) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(same(list[i], nodes[i]));
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(i);
    // Indices count from the first node left.
    if (i + 10 < nodes.size()) {
      EXPECT_TRUE(same(list[10], nodes[i + 10]));
    }
    std::optional<Node> node = list.pop_front();
    ASSERT_TRUE(node.has_value());
    EXPECT_TRUE(same(*node, nodes[i]));
    EXPECT_EQ(list.size(), nodes.size() - i - 1);
  }
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(list.pop_front().has_value());
}

TEST(NodeListTest, IndexPastTheEndThrows) {
  NodeList list;
  EXPECT_THROW(list[0], std::logic_error);
  add(list, Node{"a", "zone.example.", {"a 60 IN A 192.0.2.1"}});
  EXPECT_NO_THROW(list[0]);
  EXPECT_THROW(list[1], std::logic_error);
}

}  // namespace
}  // namespace radedevor
