/*
 * Converts zone types to and from their texts, builds and splits the zone ids the management
 * server exchanges, and renders a record as one text line. All type texts come from one table, so
 * each lookup and its reverse agree.
 */
#include "radedevor/service/model.h"

#include "agentutils/split.h"
#include "radedevor/failure.h"

namespace radedevor {

namespace {
constexpr std::array<std::pair<ZoneType, std::string_view>, 3> ZONE_TYPE_TEXTS = {{
    {ZoneType::kMaster, "master"},
    {ZoneType::kSlave, "slave"},
    {ZoneType::kTemplate, "template"},
}};
}  // namespace

std::string_view zone_type_text(ZoneType type) {
  for (const auto& [value, text] : ZONE_TYPE_TEXTS) {
    if (value == type) return text;
  }
  // Reached only for a value outside the three enumerators, such as one cast from an integer.
  throw broken_invariant("zone type out of range");
}

std::string properties_zone_type(ZoneType type) {
  std::string text(zone_type_text(type));
  // Every table text starts with a lowercase letter, so this shift capitalises it: "slave" becomes
  // "Slave".
  text.front() = static_cast<char>(text.front() - 'a' + 'A');
  return text;
}

ZoneType zone_type_from_text(std::string_view text) {
  for (const auto& [value, name] : ZONE_TYPE_TEXTS) {
    if (name == text) return value;
  }
  throw unconvertible("Unknown zone type: " + std::string(text));
}

std::string ZoneId::as_id() const {
  if (view.find('/') != std::string::npos) {
    throw unexpected_condition("View name \"" + view +
                               "\" cannot be part of a zone id: it holds \"/\"");
  }
  return "v1/" + view + "/" + zone;
}

ZoneId ZoneId::parse(std::string_view text) {
  // The limit of 3 keeps any later "/" inside the zone part; the first part is never checked, so
  // "v2/..." parses as well.
  const std::vector<std::string_view> parts = agentutils::split(text, '/', 3);
  if (parts.size() != 3) {
    throw unexpected_condition("Unexpected zone id received: " + std::string(text));
  }
  return ZoneId{std::string(parts[1]), std::string(parts[2])};
}

std::string Record::line() const {
  std::string out = name.empty() ? "@" : name;
  if (ttl && *ttl != 0) out += " " + std::to_string(*ttl);
  out += " " + rtype;
  if (data && !data->empty()) out += " " + *data;
  if (comment && !comment->empty()) out += " ;" + *comment;
  return out;
}

}  // namespace radedevor
