/*
 * Converts zones between three forms: the tables the DNS server returns, the internal Zone with
 * its JSON option fields, and the API's protobuf zone with its metadata struct and
 * quarvel_properties. Server replies pass through value_to_json and parse_option_values, which
 * join two-item [format word, value] lists into one text. API metadata goes through
 * map_metadata_to_fields and parse_prefixed_option, which split such texts back into lists.
 * radedevor_zone_to_pb_zone runs the other way and derives the primaries and the dynamic flag from
 * the options. zone_origin turns a zone name into its origin and refuses texts that are not one
 * DNS name.
 */
#include "radedevor/utils/mapper.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "absl/strings/str_join.h"
#include "agentutils/dnsutils.h"
#include "agentutils/split.h"
#include "dnstext/error.h"
#include "dnstext/name.h"
#include "dnstext/zone_line.h"
#include "radedevor/constants/records.h"
#include "radedevor/failure.h"
#include "radedevor/logging/log.h"
#include "radedevor/utils/reply_member.h"
#include "radedevor/utils/struct_json.h"
#include "radedevor/utils/utils.h"
#include "radedevor/validation/schema_validation.h"

namespace radedevor {

namespace {

// Zone tables come from "zone.get" replies and "zone.mget" items.
constexpr std::string_view ZONE_REPLY = "zone.get or zone.mget";

// Zone-table members that are not options of the zone.
constexpr std::array<std::string_view, 4> ZONE_TABLE_NON_OPTIONS = {"type", "name", "view",
                                                                    "zone-type"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_option_prefix(std::string_view word) {
  // One leading "!" is dropped, so "!x" is a prefix word exactly when "x" is. Only a single "!" is
  // removed.
  if (!word.empty() && word.front() == '!') word.remove_prefix(1);
  return is_one_of(ZONE_OPTION_PREFIXES, word);
}

// Returns the key itself, so the caller can index with it directly. Any non-UTF-8 key fails the
// whole reply.
const std::string& utf8_key(const std::string& key) {
  if (!vevez::is_valid_utf8(key))
    throw UnreadableReply("Zone reply holds a key that is not UTF-8 text");
  return key;
}

// A JSON value as shown in a failure text, whatever bytes its texts hold.
std::string shown(const OptionValue& value) {
  // Invalid UTF-8 is replaced rather than thrown on, so a failure text can always be built.
  return value.dump(-1, ' ', false, OptionValue::error_handler_t::replace);
}

// A received value as JSON. Bytes that are not UTF-8 text have no JSON text
// form, so such a reply cannot be carried into a zone.
OptionValue value_to_json(const vevez::Value& value) {
  // Lists and tables are converted recursively, and every other value must be UTF-8 text. The
  // result therefore holds only strings, arrays and objects.
  if (const vevez::List* list = value.if_list()) {
    OptionValue out = OptionValue::array();
    for (const vevez::Value& item : *list) out.push_back(value_to_json(item));
    return out;
  }
  if (const vevez::Table* table = value.if_table()) {
    OptionValue out = OptionValue::object();
    for (const auto& [key, item] : *table) out[utf8_key(key)] = value_to_json(item);
    return out;
  }
  if (!value.is_text()) throw UnreadableReply("Zone reply holds a value that is not UTF-8 text");
  return value.bytes();
}

// "addrport-key" and ["192.0.2.1#53", "k1"] give "addrport-key 192.0.2.1#53 k1";
// a value that is neither text nor a list of texts has no joined form.
std::optional<std::string> join_typed_element(const OptionValue& element) {
  // Only a two-item array whose first item is a format word is joined. For anything else nullopt
  // is returned, and parse_option_values leaves that element as it is.
  if (!element.is_array() || element.size() != 2 || !element[0].is_string()) return std::nullopt;
  const std::string& word = element[0].get_ref<const std::string&>();
  if (!is_option_prefix(word)) return std::nullopt;
  const OptionValue& value = element[1];
  // Example: ["w", "x"], with w a format word, gives "w x".
  if (value.is_string()) return word + " " + value.get<std::string>();
  const auto is_text = [](const OptionValue& item) { return item.is_string(); };
  if (!value.is_array() || !std::all_of(value.begin(), value.end(), is_text)) return std::nullopt;
  const auto append_text = [](std::string* out, const OptionValue& item) {
    out->append(item.get_ref<const std::string&>());
  };
  // The word is followed by a blank even when the value list is empty.
  return word + " " + absl::StrJoin(value, " ", append_text);
}

// Metadata members that describe the zone rather than being options of it.
constexpr std::array<std::string_view, 4> METADATA_NON_OPTIONS = {"type", "view", "records",
                                                                  "$exists"};

// A notify value of exactly this text is put in the unset list instead of being kept as an option.
constexpr std::string_view NOTIFY_INHERITED = "inherited from template / default";

ZoneType zone_type_from_properties(const std::string& zone_type) {
  std::string lower = zone_type;
  // Lower-cases ASCII letters only, independent of locale, so the type is read case-insensitively.
  // Other bytes pass unchanged.
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return zone_type_from_text(lower);
}

bool has_type(const std::vector<Record>& records, std::string_view rtype) {
  return std::any_of(records.begin(), records.end(),
                     [&](const Record& r) { return r.rtype == rtype; });
}

}  // namespace

std::optional<Zone> response_to_zone(const vevez::Table& response) {
  // The type is read first. A type that zone_type_from_text refuses is logged and gives nullopt
  // instead of an exception, so the caller can skip that zone.
  const std::string& type_text = text_member(response, "zone-type", ZONE_REPLY);
  Zone zone;
  try {
    zone.type = zone_type_from_text(type_text);
  } catch (const std::invalid_argument&) {
    get_logger("app")->info("Skipping zone of type {}", type_text);
    return std::nullopt;
  }
  zone.name = agentutils::fully_qualify(text_member(response, "name", ZONE_REPLY));
  zone.view = text_member(response, "view", ZONE_REPLY);
  zone.fields = response_to_zone_options(response);
  return zone;
}

OptionValue response_to_zone_options(const vevez::Table& response) {
  OptionValue options = OptionValue::object();
  for (const auto& [key, value] : response) {
    // type, name, view and zone-type identify the zone. Every other member becomes an option, with
    // its typed lists joined.
    if (is_one_of(ZONE_TABLE_NON_OPTIONS, key)) continue;
    options[utf8_key(key)] = parse_option_values(value_to_json(value));
  }
  return options;
}

OptionValue parse_option_values(OptionValue value) {
  // Only the top-level items of a list are joined, and a non-list value passes unchanged. Example:
  // [["w", "x"], "y"] gives ["w x", "y"] when w is a format word.
  if (!value.is_array()) return value;
  for (OptionValue& element : value) {
    if (std::optional<std::string> joined = join_typed_element(element))
      element = std::move(*joined);
  }
  return value;
}

vevez::Value option_to_value(const OptionValue& value) {
  // Maps each JSON kind to its server value, recursing into arrays and objects. Only the discarded
  // kind has no form, and it falls through to the throw below.
  switch (value.type()) {
    case OptionValue::value_t::string:
      return vevez::Value(value.get_ref<const std::string&>());
    case OptionValue::value_t::array: {
      vevez::List list;
      list.reserve(value.size());
      for (const OptionValue& item : value) list.push_back(option_to_value(item));
      return vevez::Value(std::move(list));
    }
    case OptionValue::value_t::object: {
      vevez::Table table;
      for (const auto& [key, item] : value.items()) table.set(key, option_to_value(item));
      return vevez::Value(std::move(table));
    }
    case OptionValue::value_t::number_integer:
      return vevez::Value(value.get<std::int64_t>());
    case OptionValue::value_t::number_unsigned:
      return vevez::Value(value.get<std::uint64_t>());
    case OptionValue::value_t::number_float:
      return vevez::Value(value.get<double>());
    case OptionValue::value_t::boolean:
      return vevez::Value(value.get<bool>());
    case OptionValue::value_t::null:
      return vevez::Value(nullptr);
    case OptionValue::value_t::binary: {
      const auto& bytes = value.get_binary();
      return vevez::Value::from_bytes(std::string(bytes.begin(), bytes.end()));
    }
    case OptionValue::value_t::discarded:
      break;
  }
  throw broken_invariant("discarded JSON value has no option form");
}

dnstext::Name zone_origin(std::string_view zone) {
  try {
    return check_zone_name(zone);
  } catch (const dnstext::ParseError& e) {
    // A ParseError becomes INVALID_ARGUMENT with the zone JSON-quoted, so control characters in it
    // show escaped.
    throw invalid_argument("Zone name " + shown(OptionValue(zone)) +
                           " is not a DNS name: " + e.what());
  }
}

Zone pb_zone_to_radedevor_zone(const PbZone& zone, bool update) {
  // Called only for its check: a bad name throws before any metadata is read.
  zone_origin(zone.dns_name());
  const nlohmann::ordered_json metadata = pb_struct_to_dict(zone.metadata());
  Zone out;
  out.name = zone.dns_name();
  // Non-empty metadata decides type, view and fields, and quarvel_properties are not read in that
  // case.
  if (!metadata.empty()) {
    validate_zone_metadata(metadata);
    out.fields = map_metadata_to_fields(metadata, update);
    // zone-type is always present here, because map_metadata_to_fields sets it first.
    out.view = metadata.at("view").get<std::string>();
    out.type = zone_type_from_text(out.fields.at("zone-type").get<std::string>());
    return out;
  }
  const PbZone::QuarvelProperties& properties = zone.quarvel_properties();
  out.type = zone_type_from_properties(properties.zone_type());
  // An empty view means "default". get_quarvel_properties maps "default" back to empty.
  out.view = properties.view().empty() ? "default" : properties.view();
  // Only slave zones get masters: one element per primary, in order.
  if (out.type == ZoneType::kSlave) {
    OptionValue masters = OptionValue::array();
    for (const std::string& primary : properties.primaries()) masters.push_back(primary);
    out.fields["masters"] = std::move(masters);
  }
  return out;
}

OptionValue map_metadata_to_fields(const nlohmann::ordered_json& metadata, bool unset_fields) {
  const ZoneType type = zone_type_from_text(metadata.at("type").get<std::string>());
  // Slave metadata must hold a masters member, but its value is not checked here.
  if (type == ZoneType::kSlave && !metadata.contains("masters")) {
    throw unexpected_condition("Slave zone metadata without \"masters\"");
  }
  OptionValue fields = OptionValue::object();
  fields["zone-type"] = zone_type_text(type);
  OptionValue unset = OptionValue::array();
  OptionValue options = OptionValue::object();
  for (const auto& [key, value] : metadata.items()) {
    if (is_one_of(METADATA_NON_OPTIONS, key)) continue;
    // No zone option starts with "_"; the channel keeps such names for its
    // message sections and control entries.
    if (key.starts_with('_')) {
      throw invalid_argument("Zone metadata must not have the member " + key);
    }
    // notify with the inherited text is unset rather than kept as an option.
    if (key == "notify" && value == NOTIFY_INHERITED) {
      unset.push_back(key);
    } else {
      options[key] = value;
    }
  }
  OptionValue kept = OptionValue::object();
  for (auto& [key, value] : options.items()) {
    // A null option means unset. When unset_fields is false, it is dropped entirely.
    if (value.is_null()) {
      unset.push_back(key);
      continue;
    }
    if (value.is_array()) {
      // Each list item that is a "word rest" text starting with a format word becomes a [word,
      // value] list.
      for (OptionValue& element : value) element = parse_prefixed_option(element);
    }
    kept[key] = std::move(value);
  }
  // pb_zone_to_radedevor_zone passes its update flag as unset_fields. The unset entry is written
  // only then, and only when something is unset.
  if (unset_fields && !unset.empty()) fields["unset"] = std::move(unset);
  for (auto& [key, value] : kept.items()) fields[key] = std::move(value);
  return fields;
}

OptionValue parse_prefixed_option(const OptionValue& value) {
  // Numbers, booleans and null have no format word either: they pass as the
  // lists and tables do.
  if (!value.is_string()) return value;
  const std::string& text = value.get_ref<const std::string&>();
  // Only the first blank separates head from rest. Example: "w a b" with w a format word gives
  // ["w", ["a", "b"]], while "w a" gives ["w", "a"], not a one-item list.
  const std::size_t blank = text.find(' ');
  if (blank == std::string::npos) return value;
  const std::string head = text.substr(0, blank);
  const std::string rest = text.substr(blank + 1);
  // A text whose first word is not a format word stays as text.
  if (!is_option_prefix(head)) return value;
  if (rest.find(' ') == std::string::npos) return OptionValue::array({head, rest});
  OptionValue parts = OptionValue::array();
  for (std::string_view part : agentutils::split(rest, ' ')) parts.push_back(part);
  return OptionValue::array({head, std::move(parts)});
}

std::vector<Record> get_initial_records_from_pb_zone(const PbZone& zone) {
  const nlohmann::ordered_json metadata = pb_struct_to_dict(zone.metadata());
  std::vector<Record> records;
  auto found = metadata.find("records");
  if (found != metadata.end()) {
    // get_ref throws nlohmann's type_error when records is not a string.
    const std::string& text = found->get_ref<const std::string&>();
    const dnstext::Name origin = dnstext::parse_origin(zone.dns_name());
    // Each line is read on its own. A line that yields no record is passed over, and a line that
    // fails to parse is logged and skipped, so one bad line does not stop the others.
    for (std::string_view line : agentutils::split(text, '\n')) {
      try {
        std::optional<dnstext::ZoneRecord> record = dnstext::read_zone_line(line, origin);
        if (record)
          records.push_back(
              Record{record->owner, record->type, record->ttl, record->data, std::nullopt});
      } catch (const dnstext::ParseError& e) {
        get_logger("app")->error("Skipping invalid initial record \"{}\": {}", line, e.what());
      }
    }
  }
  // A default SOA and NS are added only when the lines give no record of that type.
  if (!has_type(records, "SOA")) records.push_back(DEFAULT_SOA_RECORD);
  if (!has_type(records, "NS")) records.push_back(DEFAULT_NS_RECORD);
  return records;
}

PbZone radedevor_zone_to_pb_zone(Zone zone) {
  auto conf_template = zone.fields.find("conf-template");
  // The change stays in this copy, since zone is taken by value.
  if (conf_template != zone.fields.end() && conf_template->is_string()) {
    *conf_template = agentutils::fully_qualify(conf_template->get<std::string>());
  }
  PbZone out;
  out.set_id(ZoneId{zone.view, zone.name}.as_id());
  out.set_dns_name(zone.name);
  *out.mutable_metadata() = metadata_from_radedevor_zone(zone);
  *out.mutable_quarvel_properties() = get_quarvel_properties(zone);
  return out;
}

google::protobuf::Struct metadata_from_radedevor_zone(const Zone& zone) {
  // view, type and $exists are the members map_metadata_to_fields skips when reading metadata
  // back. The zone type is taken from there again through the "type" member.
  nlohmann::ordered_json metadata = {
      {"view", zone.view}, {"type", zone_type_text(zone.type)}, {"$exists", true}};
  for (const auto& [key, value] : zone.fields.items()) metadata[key] = value;
  return dict_to_pb_struct(metadata);
}

PbZone::QuarvelProperties get_quarvel_properties(const Zone& zone) {
  PbZone::QuarvelProperties properties;
  // The default view is sent as empty, the inverse of pb_zone_to_radedevor_zone.
  properties.set_view(zone.view == "default" ? "" : zone.view);
  properties.set_zone_type(properties_zone_type(zone.type));
  properties.set_dynamic(is_zone_dynamic(zone));
  auto masters = zone.fields.find("masters");
  if (masters != zone.fields.end()) {
    // masters must be a list; anything else is an unexpected condition.
    if (!masters->is_array())
      throw unexpected_condition("Zone option \"masters\" is not a list: " + shown(*masters));
    for (const OptionValue& element : *masters) {
      properties.add_primaries(extract_address_from_master_element(element));
    }
  }
  return properties;
}

std::string extract_address_from_master_element(const OptionValue& element) {
  // A plain text that is not in "word rest" form is returned whole, including any "#" part.
  const OptionValue typed = parse_prefixed_option(element);
  if (typed.is_string()) return typed.get<std::string>();
  const bool has_word = typed.is_array() && typed.size() == 2 && typed[0].is_string();
  if (!has_word ||
      !is_one_of(MASTER_ELEMENT_FORMAT_TYPES, typed[0].get_ref<const std::string&>())) {
    throw UnreadableReply("Unexpected element of \"masters\": " + shown(element));
  }
  const OptionValue& value = typed[1];
  // For a list value, the address is its first item. An empty list leaves the list itself here,
  // which then fails the string check.
  const OptionValue& address = value.is_array() && !value.empty() ? value[0] : value;
  if (!address.is_string())
    throw UnreadableReply("Unexpected element of \"masters\": " + shown(element));
  const std::string& text = address.get_ref<const std::string&>();
  return text.substr(0, text.find('#'));
}

bool is_zone_dynamic(const Zone& zone) {
  auto allow_update = zone.fields.find("allow-update");
  // A missing allow-update, a non-list or an empty list means not dynamic.
  if (allow_update == zone.fields.end() || !allow_update->is_array() || allow_update->empty())
    return false;
  // Otherwise only a first item equal to the text "none" makes the zone not dynamic. Any other
  // first item, including a non-string, counts as dynamic.
  return allow_update->front() != "none";
}

}  // namespace radedevor
