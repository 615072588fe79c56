// The agent's domain model: what the zone, record and change services pass
// between the API messages and the command-channel facade.
#ifndef RADEDEVOR_SERVICE_MODEL_H_
#define RADEDEVOR_SERVICE_MODEL_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace radedevor {

// The zone types the agent handles; the texts are the server's "zone-type"
// values and the API metadata's "type".
enum class ZoneType { kMaster, kSlave, kTemplate };

// "master", "slave" or "template".
std::string_view zone_type_text(ZoneType type);
// The text with a capital first letter ("Master"): the form the management
// server keeps in a zone's properties and lists among the zone types.
std::string properties_zone_type(ZoneType type);
// The type whose text is exactly `text` (case-sensitive); throws
// std::invalid_argument for any other text.
ZoneType zone_type_from_text(std::string_view text);

// Format words of typed option elements ("!" in front negates an element).
inline constexpr std::array<std::string_view, 4> ZONE_OPTION_PREFIXES = {"addrpat", "addrport",
                                                                         "addrport-key", "key"};

// A zone option value: text, list (of texts, typed elements or lists),
// table, or any other JSON value a request can carry.
using OptionValue = nlohmann::ordered_json;

struct Zone {
  // Fully qualified when read from the server; as the request gave it
  // when built from a request.
  std::string name;
  std::string view;
  ZoneType type = ZoneType::kMaster;
  // Zone options by name, in insertion order (a JSON object).
  OptionValue fields = OptionValue::object();
};

// The identifier the management server receives for a zone and passes back.
struct ZoneId {
  std::string view;
  std::string zone;

  // "v1/<view>/<zone>". Throws std::runtime_error when the view holds a "/":
  // parse() could not tell such a view from the zone that follows it.
  std::string as_id() const;
  // Splits `text` at its first two "/" only: the view is the second part and
  // the zone the rest, both as they stand, so a zone name that holds "/"
  // (a classless reverse zone) reads back whole. Fewer than two "/" throw
  // std::runtime_error "Unexpected zone id received: <text>".
  static ZoneId parse(std::string_view text);

  friend bool operator==(const ZoneId&, const ZoneId&) = default;
};

// One name of a zone with its record lines, as the server returns it.
struct Node {
  std::string name;  // "@" for the apex
  std::string zone;
  std::vector<std::string> data;
};

// One resource record to send to the server.
struct Record {
  std::string name;  // empty for the apex
  std::string rtype;
  std::optional<std::uint32_t> ttl;
  std::optional<std::string> data;
  std::optional<std::string> comment;

  // The record line: name ("@" when empty), TTL (when present and not 0),
  // type, data (when not empty) and ";comment" (when not empty), joined by
  // single blanks.
  std::string line() const;

  friend bool operator==(const Record&, const Record&) = default;
};

// The records one update adds and removes; they travel as the "add" and
// "delete" lists of one "zone.update-data" request.
struct ZoneUpdate {
  std::vector<Record> add;
  std::vector<Record> remove;
};

}  // namespace radedevor

#endif  // RADEDEVOR_SERVICE_MODEL_H_
