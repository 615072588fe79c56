// API record-set changes turned into one zone update.
#ifndef RADEDEVOR_UTILS_CHANGES_H_
#define RADEDEVOR_UTILS_CHANGES_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <google/protobuf/repeated_ptr_field.h>

#include "radedevor/service/model.h"
#include "tollvane/agent/dns/v1alpha1/changes.pb.h"

namespace radedevor {

using Changes = google::protobuf::RepeatedPtrField<tollvane::agent::dns::v1alpha1::Change>;
// The current node of a record-set name in the target zone.
using NodeLookup = std::function<Node(std::string_view name)>;

// Throws StatusError INVALID_ARGUMENT, the text naming the first offending
// part, unless `zone` is one DNS name (zone_origin in mapper.h) and every
// change can only make lines that say what the change says: each record-set
// name empty (the apex) or one DNS name, each type one that names a type,
// each record's data text exactly one record of that type in `zone` and each
// comment without a control character (see the checks in utils.h). A change
// without type or data is left to validate_change(). Run before anything is
// sent, since a set's name goes into node reads as well.
void check_change_texts(const Changes& changes, std::string_view zone);

// The update that applies `changes` in order; an UPSERT compares with the
// current node that `get_node` gives.
ZoneUpdate changes_to_zone_update(const NodeLookup& get_node, const Changes& changes,
                                  const std::optional<std::string>& server_version);

// Whether some CREATE change has a record-set TTL of 0.
bool does_changelist_include_unset_ttl(const Changes& changes);
// Sets the TTL of every CREATE change whose TTL is 0 to `minimum_ttl`.
void add_minimum_ttl_to_record_sets_where_not_set(Changes& changes, std::uint32_t minimum_ttl);

}  // namespace radedevor

#endif  // RADEDEVOR_UTILS_CHANGES_H_
