// Structural checks of nodes read from the server and of API changes.
#ifndef RADEDEVOR_VALIDATION_VALIDATOR_H_
#define RADEDEVOR_VALIDATION_VALIDATOR_H_

#include <optional>
#include <string>
#include <string_view>

#include "radedevor/service/model.h"
#include "tollvane/agent/dns/v1alpha1/changes.pb.h"

namespace radedevor {

using Change = tollvane::agent::dns::v1alpha1::Change;

// Whether the dotted version `version` is `minimum` or later. Components are
// compared from the left as decimal numbers, a missing one counting as 0; a
// component is read by its leading digits only (none: 0), so "5.5.0.0-rc1"
// is 5.5.0.0.
bool version_at_least(std::string_view version, std::string_view minimum);

// Throws std::runtime_error naming the first of name, zone and record lines
// that the node lacks.
void validate_node(const Node& node);

// Throws std::runtime_error for a change without record type or data, and
// StatusError INTERNAL for SVCB/HTTPS on a server version below 5.5.0.0.
// `server_version` is nullopt when the server gave none; an SVCB/HTTPS change
// then throws std::runtime_error.
void validate_change(const Change& change, const std::optional<std::string>& server_version);

// Throws StatusError FAILED_PRECONDITION for a CNAME set of more than one
// record, unless the change deletes it.
void throw_if_cname_contains_more_than_one_record(const Change& change);

}  // namespace radedevor

#endif  // RADEDEVOR_VALIDATION_VALIDATOR_H_
