/*
 * Turns API record-set changes into one ZoneUpdate of lines to add and lines to remove. It also
 * checks beforehand that every name, type, data text and comment in the changes forms exactly one
 * record line. changes_to_zone_update walks the changes in order and runs validate_change and the
 * CNAME check on each change before acting on it. CREATE and DELETE map each record straight to a
 * line, while UPSERT reads the current node through the caller's lookup and emits only the
 * difference. Every read sees the node as the lookup gives it, so lines collected earlier in the
 * same call do not affect later UPSERTs.
 */
#include "radedevor/utils/changes.h"

#include <algorithm>
#include <string>

#include <google/protobuf/util/message_differencer.h>
#include <nlohmann/json.hpp>

#include "dnstext/error.h"
#include "dnstext/name.h"
#include "dnstext/types.h"
#include "radedevor/failure.h"
#include "radedevor/utils/mapper.h"
#include "radedevor/utils/record_sets.h"
#include "radedevor/utils/utils.h"
#include "radedevor/validation/validator.h"

namespace radedevor {

namespace {

using tollvane::agent::dns::v1alpha1::Change;
using tollvane::agent::dns::v1alpha1::RecordSet;
using DataList = google::protobuf::RepeatedPtrField<RecordData>;

// An empty comment yields no comment. A record sent with an empty comment block therefore gets a
// line without one, just like a record with no block at all.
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

// The node must already hold a set of this type: an UPSERT of a type the node lacks throws
// unexpected_condition, not a status. Only the first set that node_to_record_sets returns is
// compared.
void add_upsert(const NodeLookup& get_node, const RecordSet& set, std::optional<std::uint32_t> ttl,
                ZoneUpdate& update) {
  std::vector<RecordSet> found = node_to_record_sets(get_node(set.name()), set.rtype());
  if (found.empty()) {
    throw unexpected_condition("Unable to modify record set \"" + set.name() +
                               "\" because it could not be found");
  }
  const RecordSet& current = found.front();
  // A missing TTL takes the current one, so an UPSERT without a TTL rewrites nothing that already
  // matches. A current TTL of 0 leaves it unset. Example: current 300, requested 0 gives ttl 300
  // and ttl_differs false.
  if (!ttl && current.ttl() != 0) ttl = current.ttl();
  // When the TTL changes, every record is rewritten: all requested records are added at the new
  // TTL and all current ones are removed, even equal ones. Example: 300 to 900 on two records
  // gives two adds and two removes.
  const bool ttl_differs = ttl && *ttl != current.ttl();

  for (const RecordData& data : set.data()) {
    // Otherwise only requested records with no equal current record are added. Because each record
    // is looked up in the other list, the order within the set does not matter.
    if (ttl_differs || !contains_same(current.data(), data)) {
      update.add.push_back(
          {set.name(), set.rtype(), ttl, get_record_data(set.rtype(), data), comment_of(data)});
    }
  }
  for (const RecordData& data : current.data()) {
    // Removal lines carry neither TTL nor comment. They name the record by owner, type and data
    // only.
    if (ttl_differs || !contains_same(set.data(), data)) {
      update.remove.push_back({set.name(), set.rtype(), std::nullopt,
                               get_record_data(set.rtype(), data), std::nullopt});
    }
  }
}

// A caller's text in a status: quoted, with control characters escaped, so
// that it can neither end the status line nor pass for part of the message.
std::string shown(std::string_view text) {
  // Indent -1 gives one line and ensure_ascii false keeps non-ASCII text as it is. Invalid UTF-8
  // is replaced rather than thrown on, so any bytes still give a failure text.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

StatusError invalid(const std::string& what, const dnstext::ParseError& reason) {
  return invalid_argument(what + ": " + reason.what());
}

// The first failure ends the check, and the name is checked before type, data and comments. The
// details therefore blame one part only.
void check_set_texts(const RecordSet& set, const dnstext::Name& origin) {
  try {
    check_owner_name(set.name(), origin);
  } catch (const dnstext::ParseError& e) {
    throw invalid("Record set name " + shown(set.name()) + " is not one DNS name", e);
  }
  // An empty type is left to validate_change. None of the set's data or comments are checked then.
  if (set.rtype().empty()) return;
  if (!dnstext::resolve_type(set.rtype())) {
    throw invalid_argument("Record set " + shown(set.name()) +
                           " has an unknown record type: " + shown(set.rtype()));
  }
  for (const RecordData& data : set.data()) {
    const std::string text = get_record_data(set.rtype(), data);
    // Empty data leaves the line without data, which is the line's own form.
    try {
      if (!text.empty()) check_record_data(set.rtype(), text, origin);
    } catch (const dnstext::ParseError& e) {
      throw invalid("Record data " + shown(text) + " of record set " + shown(set.name()) +
                        " is not one " + set.rtype() + " record",
                    e);
    }
    try {
      // Comments are checked for every record, including records whose data is empty.
      check_comment(data.quarvel_properties().comment());
    } catch (const dnstext::ParseError& e) {
      throw invalid("Comment " + shown(data.quarvel_properties().comment()) + " of record set " +
                        shown(set.name()) + " cannot stand in a record line",
                    e);
    }
  }
}

}  // namespace

void check_change_texts(const Changes& changes, std::string_view zone) {
  // The zone is checked before any change, so a bad zone is refused even when every change is
  // fine. Each change's data is then read against this origin.
  const dnstext::Name origin = zone_origin(zone);
  for (const Change& change : changes) check_set_texts(change.record_set(), origin);
}

ZoneUpdate changes_to_zone_update(const NodeLookup& get_node, const Changes& changes,
                                  const std::optional<std::string>& server_version) {
  ZoneUpdate update;
  for (const Change& change : changes) {
    // Both checks run before this change's node is read, so an invalid UPSERT causes no lookup.
    // Changes earlier in the list have already been turned into lines by then.
    validate_change(change, server_version);
    throw_if_cname_contains_more_than_one_record(change);

    const RecordSet& set = change.record_set();
    std::optional<std::uint32_t> ttl;
    // A TTL of 0 means none was given. CREATE and DELETE lines then have no TTL column, and UPSERT
    // takes the current TTL.
    if (set.ttl() != 0) ttl = set.ttl();

    switch (change.action()) {
      case Change::CREATE:
        for (const RecordData& data : set.data()) {
          update.add.push_back(
              {set.name(), set.rtype(), ttl, get_record_data(set.rtype(), data), comment_of(data)});
        }
        break;
      case Change::DELETE:
        for (const RecordData& data : set.data()) {
          // DELETE lines keep the given TTL but drop the comment.
          update.remove.push_back(
              {set.name(), set.rtype(), ttl, get_record_data(set.rtype(), data), std::nullopt});
        }
        break;
      case Change::UPSERT:
        add_upsert(get_node, set, ttl, update);
        break;
      // Any other action value adds no line and reads no node.
      default:
        break;
    }
  }
  return update;
}

bool does_changelist_include_unset_ttl(const Changes& changes) {
  // Only CREATE changes count. UPSERT and DELETE changes with TTL 0 are ignored, and an empty list
  // gives false.
  return std::any_of(changes.begin(), changes.end(), [](const Change& change) {
    return change.action() == Change::CREATE && change.record_set().ttl() == 0;
  });
}

void add_minimum_ttl_to_record_sets_where_not_set(Changes& changes, std::uint32_t minimum_ttl) {
  for (Change& change : changes) {
    // Only the CREATE changes counted by does_changelist_include_unset_ttl are filled in.
    // Afterwards that function returns false for the same list.
    if (change.action() == Change::CREATE && change.record_set().ttl() == 0) {
      change.mutable_record_set()->set_ttl(minimum_ttl);
    }
  }
}

}  // namespace radedevor
