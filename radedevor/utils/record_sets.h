// A node's record lines, as the server returns them, read into API record
// sets.
#ifndef RADEDEVOR_UTILS_RECORD_SETS_H_
#define RADEDEVOR_UTILS_RECORD_SETS_H_

#include <optional>
#include <string_view>
#include <vector>

#include "radedevor/service/model.h"
#include "tollvane/agent/dns/v1alpha1/common.pb.h"

namespace radedevor {

// The record sets of `node` (one per type text, case-sensitive) in the order
// their types first occur; with `filter_by_rtype`, at most the set of that
// exact type text. Throws std::runtime_error for a malformed node or line and
// StatusError INTERNAL when a record's data is rejected.
std::vector<tollvane::agent::dns::v1alpha1::RecordSet> node_to_record_sets(
    const Node& node, std::optional<std::string_view> filter_by_rtype = std::nullopt);

}  // namespace radedevor

#endif  // RADEDEVOR_UTILS_RECORD_SETS_H_
