// A node as the server might send it, read into record sets. The input's
// first line is the node name, the second its zone, every further line one
// record line; a first byte with the low bit set filters by the type of the
// first record line. Only the reader's documented failures may come out.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "radedevor/status_error.h"
#include "radedevor/utils/record_sets.h"

namespace {

std::string_view next_line(std::string_view& rest) {
  std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

// The fourth blank-separated part of a record line, as the reader cuts it.
std::string type_of_line(std::string_view line) {
  for (int i = 0; i < 3; ++i) {
    std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return "";
    line.remove_prefix(blank + 1);
  }
  return std::string(line.substr(0, line.find(' ')));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, size_t size) {
  if (size < 1) return 0;
  const bool filtered = bytes[0] & 1;
  std::string_view rest(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  radedevor::Node node;
  node.name = next_line(rest);
  node.zone = next_line(rest);
  while (!rest.empty()) node.data.emplace_back(next_line(rest));

  std::optional<std::string> filter;
  if (filtered && !node.data.empty()) filter = type_of_line(node.data.front());

  std::vector<tollvane::agent::dns::v1alpha1::RecordSet> sets;
  try {
    sets = filter ? radedevor::node_to_record_sets(node, *filter)
                  : radedevor::node_to_record_sets(node);
  } catch (const radedevor::StatusError& e) {
    if (e.code() != grpc::StatusCode::INTERNAL) std::abort();
    if (!e.details().starts_with("Error occurred while parsing record '")) std::abort();
    return 0;
  } catch (const std::runtime_error&) {
    return 0;
  }

  // Accepted: one set per type, each named after the node, holding one
  // record per line of its type.
  std::set<std::string> types;
  std::size_t records = 0;
  const std::string set_name = node.name == "@" ? "" : node.name;
  for (const auto& set : sets) {
    if (!types.insert(set.rtype()).second) std::abort();
    if (set.name() != set_name || set.data().empty()) std::abort();
    if (filter && set.rtype() != *filter) std::abort();
    records += set.data_size();
  }
  std::size_t expected = 0;
  for (const std::string& line : node.data) expected += !filter || type_of_line(line) == *filter;
  if (records != expected) std::abort();
  return 0;
}
