#include "radedevor/utils/mapper.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "agentutils/dnsutils.h"
#include "radedevor/app/log.h"

namespace radedevor {

namespace {

// Zone-table members that are not options of the zone.
constexpr std::array<std::string_view, 4> ZONE_TABLE_NON_OPTIONS = {"type", "name", "view", "zone-type"};

bool is_option_prefix(std::string_view word) {
  if (!word.empty() && word.front() == '!') word.remove_prefix(1);
  return std::find(ZONE_OPTION_PREFIXES.begin(), ZONE_OPTION_PREFIXES.end(), word) != ZONE_OPTION_PREFIXES.end();
}

// A received value as JSON. Bytes that are not UTF-8 text have no JSON text
// form, so such a reply cannot be carried into a zone.
OptionValue value_to_json(const vevez::Value& value) {
  if (const vevez::List* list = value.if_list()) {
    OptionValue out = OptionValue::array();
    for (const vevez::Value& item : *list) out.push_back(value_to_json(item));
    return out;
  }
  if (const vevez::Table* table = value.if_table()) {
    OptionValue out = OptionValue::object();
    for (const auto& [key, item] : *table) out[key] = value_to_json(item);
    return out;
  }
  if (!value.is_text()) throw std::runtime_error("Zone reply holds a value that is not UTF-8 text");
  return value.bytes();
}

const std::string& text_member(const vevez::Table& response, std::string_view key) {
  const vevez::Value* value = response.find(key);
  if (value == nullptr) throw std::runtime_error("Zone reply without \"" + std::string(key) + "\"");
  if (!value->is_text()) throw std::runtime_error("Zone reply's \"" + std::string(key) + "\" is not text");
  return value->bytes();
}

// "addrport-key" and ["192.0.2.1#53", "k1"] give "addrport-key 192.0.2.1#53 k1";
// a value that is neither text nor a list of texts has no joined form.
std::optional<std::string> join_typed_element(const OptionValue& element) {
  if (!element.is_array() || element.size() != 2 || !element[0].is_string()) return std::nullopt;
  const std::string& word = element[0].get_ref<const std::string&>();
  if (!is_option_prefix(word)) return std::nullopt;
  const OptionValue& value = element[1];
  if (value.is_string()) return word + " " + value.get<std::string>();
  if (!value.is_array()) return std::nullopt;
  std::string out = word;
  for (const OptionValue& item : value) {
    if (!item.is_string()) return std::nullopt;
    out += " " + item.get<std::string>();
  }
  return out;
}

}  // namespace

std::optional<Zone> response_to_zone(const vevez::Table& response) {
  const std::string& type_text = text_member(response, "zone-type");
  Zone zone;
  try {
    zone.type = zone_type_from_text(type_text);
  } catch (const std::invalid_argument&) {
    get_logger("app")->info("Skipping zone of type {}", type_text);
    return std::nullopt;
  }
  zone.name = agentutils::fully_qualify(text_member(response, "name"));
  zone.view = text_member(response, "view");
  zone.fields = response_to_zone_options(response);
  return zone;
}

OptionValue response_to_zone_options(const vevez::Table& response) {
  OptionValue options = OptionValue::object();
  for (const auto& [key, value] : response) {
    if (std::find(ZONE_TABLE_NON_OPTIONS.begin(), ZONE_TABLE_NON_OPTIONS.end(), key) != ZONE_TABLE_NON_OPTIONS.end()) {
      continue;
    }
    options[key] = parse_option_values(value_to_json(value));
  }
  return options;
}

OptionValue parse_option_values(OptionValue value) {
  if (!value.is_array()) return value;
  for (OptionValue& element : value) {
    if (std::optional<std::string> joined = join_typed_element(element)) element = std::move(*joined);
  }
  return value;
}

vevez::Value option_to_value(const OptionValue& value) {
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
  throw std::logic_error("discarded JSON value has no option form");
}

}  // namespace radedevor
