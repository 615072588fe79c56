/*
 * Turns a node's record lines, each "name ttl class type data", into one record set per record
 * type, in the order the types first appear, optionally keeping only one type. Each line must
 * carry the node's name, and its data is parsed with the node's zone. The first line of a type
 * sets that set's name, TTL and type, and later lines of the type only add data. Malformed lines
 * or TTLs throw UnreadableReply, and data parse errors become internal failures.
 */
#include "radedevor/utils/record_sets.h"

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "absl/strings/str_split.h"
#include "dnstext/error.h"
#include "radedevor/failure.h"
#include "radedevor/utils/utils.h"
#include "radedevor/validation/validator.h"

namespace radedevor {

namespace {

using tollvane::agent::dns::v1alpha1::RecordSet;

// name, ttl, class, type and the rest, so at most four splits.
constexpr std::size_t LINE_PARTS = 5;

struct LineParts {
  std::string_view name, ttl, rclass, rtype, rest;
};

// Splits at single blanks, at most four times, so that a run of blanks yields
// empty parts and the data keeps its own blanks.
LineParts split_line(std::string_view line) {
  std::string_view parts[LINE_PARTS];
  std::size_t count = 0;
  for (absl::string_view part : absl::StrSplit(absl::string_view(line.data(), line.size()),
                                               absl::MaxSplits(' ', LINE_PARTS - 1))) {
    parts[count++] = std::string_view(part.data(), part.size());
  }
  // For example, "www 300 IN A" has only four parts.
  if (count < LINE_PARTS)
    throw UnreadableReply("Record \"" + std::string(line) + "\" has too few fields.");
  return {parts[0], parts[1], parts[2], parts[3], parts[4]};
}

// The whole text must parse as an unsigned decimal that fits in 32 bits. A sign, trailing
// characters, an empty text or a value above 4294967295 throws.
std::uint32_t parse_ttl(std::string_view text, std::string_view line) {
  std::uint32_t ttl = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ttl);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    throw UnreadableReply("Record \"" + std::string(line) +
                          "\" has a TTL that is not a decimal number: '" + std::string(text) + "'");
  }
  return ttl;
}

}  // namespace

std::vector<RecordSet> node_to_record_sets(const Node& node,
                                           std::optional<std::string_view> filter_by_rtype) {
  validate_node(node);
  std::vector<RecordSet> sets;
  for (const std::string& line : node.data) {
    LineParts parts = split_line(line);
    if (parts.name != node.name) {
      throw UnreadableReply("records should have same name (initial field) as the node");
    }
    // The name is checked before filtering, so lines of other types must still carry the node's
    // name.
    if (filter_by_rtype && parts.rtype != *filter_by_rtype) continue;

    RecordSet* set = nullptr;
    // Linear search by type; the small number of types per node keeps this cheap.
    for (RecordSet& existing : sets) {
      if (existing.rtype() == parts.rtype) set = &existing;
    }
    if (set == nullptr) {
      set = &sets.emplace_back();
      set->set_name(parts.name == "@" ? std::string() : std::string(parts.name));
      // Only the first line of a type has its TTL parsed and used.
      set->set_ttl(parse_ttl(parts.ttl, line));
      set->set_rtype(std::string(parts.rtype));
    }

    try {
      *set->add_data() = read_record_data(parts.rclass, parts.rtype, parts.rest, node.zone);
    } catch (const dnstext::ParseError& e) {
      throw internal("Error occurred while parsing record '" + line + "': " + e.what());
    }
  }
  return sets;
}

}  // namespace radedevor
