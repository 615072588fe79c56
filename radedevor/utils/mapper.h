// Mapping between the API's zones (metadata Struct, properties) and the
// domain Zone, whose fields are the server's zone options.
#ifndef RADEDEVOR_UTILS_MAPPER_H_
#define RADEDEVOR_UTILS_MAPPER_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dnstext/name.h"
#include "radedevor/service/model.h"
#include "tollvane/agent/dns/v1alpha1/zones.pb.h"
#include "vevez/value.h"

namespace radedevor {

using PbZone = tollvane::agent::dns::v1alpha1::Zone;

// Element forms of "masters" from which a primary's address is taken.
inline constexpr std::array<std::string_view, 4> MASTER_ELEMENT_FORMAT_TYPES = {
    "addrport", "addrport-publickey", "addrport-key", "addrport-key-publickey"};

// A zone table of the server (a "zone.get" reply or a "zone.mget" item) as
// a domain Zone; nullopt (with an INFO record) when its "zone-type" is not
// one the agent handles. Throws std::runtime_error when "zone-type", "name"
// or "view" is missing or not text, or a value is bytes that are not UTF-8.
std::optional<Zone> response_to_zone(const vevez::Table& response);
// Every member except "type", "name", "view" and "zone-type", in order,
// through parse_option_values.
OptionValue response_to_zone_options(const vevez::Table& response);
// Typed elements of a list joined into texts ("addrport 192.0.2.1#53");
// any other value unchanged.
OptionValue parse_option_values(OptionValue value);

// The option value sent to the server for `value`: texts as texts, lists as
// lists, objects as tables, numbers, booleans and null in their wire text
// forms (vevez::Value's scalar constructors).
vevez::Value option_to_value(const OptionValue& value);

// The origin of the names of `zone`, a zone name a caller gave. Throws
// StatusError INVALID_ARGUMENT, naming the zone and the reason, unless it is
// one DNS name (check_zone_name in utils.h): run before the name is sent.
dnstext::Name zone_origin(std::string_view zone);

// API zone to domain zone; `update` is true for UpdateZone. A dns_name that
// zone_origin() refuses throws its StatusError. Metadata, when it has
// members, decides (after the create-zone schema check, which throws
// StatusError INVALID_ARGUMENT); otherwise the properties do, and a
// zone_type naming none of the types throws std::invalid_argument.
Zone pb_zone_to_radedevor_zone(const PbZone& zone, bool update);
// Zone metadata (a JSON object) to zone options: "zone-type" first, then
// (for an update) "unset" naming the null members and an inherited
// "notify", then the other options, list elements through the prefix rule.
// Throws std::runtime_error for slave metadata without "masters", and
// StatusError INVALID_ARGUMENT naming a member whose name starts with "_".
OptionValue map_metadata_to_fields(const nlohmann::ordered_json& metadata, bool unset_fields);
// One list element of an option with the prefix rule applied: a text
// "<word> <rest>" whose word (without one "!") is a ZONE_OPTION_PREFIXES
// entry becomes [word, rest], or [word, [parts]] when rest holds blanks.
// Anything else is returned unchanged.
OptionValue parse_prefixed_option(const OptionValue& value);
// The records of a new master zone: its metadata's "records" read as zone
// file lines (unreadable lines skipped with an ERROR record), then the
// placeholder SOA and NS where none was given.
std::vector<Record> get_initial_records_from_pb_zone(const PbZone& zone);
// A zone read from the server as an API zone ("conf-template" fully
// qualified). Throws std::runtime_error for "masters" it cannot read.
PbZone radedevor_zone_to_pb_zone(Zone zone);
// "view", "type" and "$exists" = true, then every field.
google::protobuf::Struct metadata_from_radedevor_zone(const Zone& zone);
// View ("" for "default"), capitalised type, dynamic flag and one primary
// per element of "masters"; throws std::runtime_error when "masters" is not
// a list.
PbZone::QuarvelProperties get_quarvel_properties(const Zone& zone);
// The address text of one element of "masters": a plain text whole, a
// typed element's address without its "#port". Throws std::runtime_error
// for a format word outside MASTER_ELEMENT_FORMAT_TYPES.
std::string extract_address_from_master_element(const OptionValue& element);
// Whether the zone accepts dynamic updates: "allow-update" is a non-empty
// list whose first element is not "none".
bool is_zone_dynamic(const Zone& zone);

}  // namespace radedevor

#endif  // RADEDEVOR_UTILS_MAPPER_H_
