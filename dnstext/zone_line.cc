/*
 * Reads one zone-file line. It tokenizes the line, takes the owner from the first item unless the
 * line starts with a blank, then reads TTL and class in either order until a type item.
 * read_rdata_items reads the data into wire form and items. Names come back relative to `origin`.
 * An SOA without a TTL gets one from the last four bytes of its wire data.
 */
#include "dnstext/zone_line.h"

#include "dnstext/error.h"
#include "dnstext/internal/field_text.h"
#include "dnstext/rdata.h"
#include "dnstext/tokenizer.h"
#include "dnstext/types.h"

namespace dnstext {
namespace {

constexpr std::uint16_t SOA = 6;

}  // namespace

std::optional<ZoneRecord> read_zone_line(std::string_view line, const Name& origin) {
  // A line cut from text with CR LF line ends keeps its CR; it ends the line
  // and never becomes part of a name or string.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  Tokens tokens = tokenize(line);
  const auto& items = tokens.items;
  if (items.empty()) return std::nullopt;
  size_t pos = 0;
  // The owner starts as the zone itself and is replaced only when the line names one.
  std::string owner = origin.wire();
  std::string scratch;
  // line[0] exists here, because an empty line gives no items and returns above.
  if (line[0] != ' ' && line[0] != '\t') {
    const Token& first = items[pos++];
    // Only an unquoted item starting with "$" counts as a directive.
    if (!first.quoted && !first.raw.empty() && first.raw[0] == '$') {
      throw ParseError("directives are not allowed: '" + std::string(first.raw) + "'");
    }
    owner.clear();
    append_name(name_text(first), origin, owner);
    // A record outside the zone is dropped whatever the rest of its line holds.
    if (origin_offset(owner, origin) == std::string_view::npos) return std::nullopt;
  }
  std::optional<std::uint32_t> ttl;
  bool class_seen = false;
  std::optional<std::uint16_t> type;
  while (!type) {
    if (pos >= items.size()) throw ParseError("missing type");
    std::string_view text = bare_text(items[pos++], scratch, "type");
    // Any item starting with a digit is read as a TTL, so a second number throws here rather than
    // being taken as a type.
    if (text[0] >= '0' && text[0] <= '9') {
      if (ttl) throw ParseError("TTL given twice");
      ttl = parse_seconds(text, "TTL");
    } else if (is_class_text(text)) {
      if (class_seen) throw ParseError("class given twice");
      if (!is_class_in(text)) throw ParseError("class must be IN, not '" + std::string(text) + "'");
      class_seen = true;
    } else {
      type = resolve_type(text);
      if (!type) throw ParseError("unknown type '" + std::string(text) + "'");
    }
  }
  Rdata rdata = read_rdata_items(*type, items, pos, origin);
  if (!ttl) {
    if (*type != SOA) throw ParseError("missing TTL");
    // The SOA wire data ends in five 32-bit fields with the minimum last, read here big-endian.
    // For example, "... 1w 5m" gives 300.
    std::string_view wire = rdata.wire;
    ttl = static_cast<std::uint32_t>(static_cast<unsigned char>(wire[wire.size() - 4])) << 24 |
          static_cast<std::uint32_t>(static_cast<unsigned char>(wire[wire.size() - 3])) << 16 |
          static_cast<std::uint32_t>(static_cast<unsigned char>(wire[wire.size() - 2])) << 8 |
          static_cast<unsigned char>(wire[wire.size() - 1]);
  }
  return ZoneRecord{relative_name(owner, origin), type_text(*type), *ttl, join_items(rdata.items)};
}

}  // namespace dnstext
