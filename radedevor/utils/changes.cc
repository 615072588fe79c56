#include "radedevor/utils/changes.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <google/protobuf/util/message_differencer.h>

#include "radedevor/utils/record_sets.h"
#include "radedevor/utils/utils.h"
#include "radedevor/validation/validator.h"

namespace radedevor {

namespace {

using tollvane::agent::dns::v1alpha1::Change;
using tollvane::agent::dns::v1alpha1::RecordSet;
using DataList = google::protobuf::RepeatedPtrField<RecordData>;

std::optional<std::string> comment_of(const RecordData& data) {
  const std::string& comment = data.quarvel_properties().comment();
  if (comment.empty()) return std::nullopt;
  return comment;
}

// Whole-message equality, so that a comment block that is present but empty
// still differs from none: the server keeps such a record apart.
bool contains_same(const DataList& list, const RecordData& data) {
  return std::any_of(list.begin(), list.end(), [&](const RecordData& other) {
    return google::protobuf::util::MessageDifferencer::Equals(other, data);
  });
}

void add_upsert(const NodeLookup& get_node, const RecordSet& set, std::optional<std::uint32_t> ttl,
                ZoneUpdate& update) {
  std::vector<RecordSet> found = node_to_record_sets(get_node(set.name()), set.rtype());
  if (found.empty()) {
    throw std::runtime_error("Unable to modify record set \"" + set.name() + "\" because it could not be found");
  }
  const RecordSet& current = found.front();
  if (!ttl && current.ttl() != 0) ttl = current.ttl();
  const bool ttl_differs = ttl && *ttl != current.ttl();

  for (const RecordData& data : set.data()) {
    if (ttl_differs || !contains_same(current.data(), data)) {
      update.add.push_back({set.name(), set.rtype(), ttl, get_record_data(set.rtype(), data), comment_of(data)});
    }
  }
  for (const RecordData& data : current.data()) {
    if (ttl_differs || !contains_same(set.data(), data)) {
      update.remove.push_back({set.name(), set.rtype(), std::nullopt, get_record_data(set.rtype(), data),
                               std::nullopt});
    }
  }
}

}  // namespace

ZoneUpdate changes_to_zone_update(const NodeLookup& get_node, const Changes& changes,
                                  const std::optional<std::string>& server_version) {
  ZoneUpdate update;
  for (const Change& change : changes) {
    validate_change(change, server_version);
    throw_if_cname_contains_more_than_one_record(change);

    const RecordSet& set = change.record_set();
    std::optional<std::uint32_t> ttl;
    if (set.ttl() != 0) ttl = set.ttl();

    switch (change.action()) {
      case Change::CREATE:
        for (const RecordData& data : set.data()) {
          update.add.push_back({set.name(), set.rtype(), ttl, get_record_data(set.rtype(), data), comment_of(data)});
        }
        break;
      case Change::DELETE:
        for (const RecordData& data : set.data()) {
          update.remove.push_back({set.name(), set.rtype(), ttl, get_record_data(set.rtype(), data), std::nullopt});
        }
        break;
      case Change::UPSERT:
        add_upsert(get_node, set, ttl, update);
        break;
      default:
        break;
    }
  }
  return update;
}

bool does_changelist_include_unset_ttl(const Changes& changes) {
  return std::any_of(changes.begin(), changes.end(), [](const Change& change) {
    return change.action() == Change::CREATE && change.record_set().ttl() == 0;
  });
}

void add_minimum_ttl_to_record_sets_where_not_set(Changes& changes, std::uint32_t minimum_ttl) {
  for (Change& change : changes) {
    if (change.action() == Change::CREATE && change.record_set().ttl() == 0) {
      change.mutable_record_set()->set_ttl(minimum_ttl);
    }
  }
}

}  // namespace radedevor
