#include "radedevor/utils/utils.h"

#include "absl/strings/ascii.h"
#include "dnstext/error.h"
#include "dnstext/name.h"
#include "dnstext/rdata.h"
#include "dnstext/tokenizer.h"
#include "dnstext/txt_data.h"
#include "dnstext/types.h"
#include "radedevor/failure.h"
#include "vevez/control_characters.h"
#include "vevez/value.h"

namespace radedevor {
namespace {

constexpr std::uint16_t HINFO = 13;
constexpr std::uint16_t TXT = 16;
constexpr std::uint16_t X25 = 19;
constexpr std::uint16_t ISDN = 20;
constexpr std::uint16_t NAPTR = 35;
constexpr std::uint16_t SPF = 99;
constexpr std::uint16_t CAA = 257;
constexpr std::uint16_t AVC = 258;

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  out.append(text);
  out.push_back('"');
  return out;
}

void append_decimal_escape(char c, std::string& out) {
  auto byte = static_cast<unsigned char>(c);
  out.push_back('\\');
  out.push_back(static_cast<char>('0' + byte / 100));
  out.push_back(static_cast<char>('0' + byte / 10 % 10));
  out.push_back(static_cast<char>('0' + byte % 10));
}

// A line feed or carriage return ends a record line, and presentation format
// writes no control character bare; a tab is a blank there.
void refuse_control_characters(std::string_view text) {
  if (const std::optional<char> c = vevez::first_control_character(text, vevez::TabIs::kBlank)) {
    std::string reason = "it holds the control character ";
    append_decimal_escape(*c, reason);
    throw dnstext::ParseError(reason);
  }
}

// The tokenizer drops parentheses and stops at blanks, quotes and ";": one
// item spanning the whole text is the one name written.
void refuse_more_than_one_item(std::string_view name) {
  const dnstext::Tokens tokens = dnstext::tokenize(name);
  if (tokens.comment || tokens.items.size() != 1 || tokens.items.front().quoted ||
      tokens.items.front().raw.size() != name.size()) {
    throw dnstext::ParseError(
        "not one name: a blank, quote, parenthesis or \";\" stands in it unescaped");
  }
}

// Quotes a TXT field so that it reads back as the same bytes.
std::string quote_txt(std::string_view field) {
  std::string out = "\"";
  for (char c : unquote(field)) {
    if (vevez::is_control_character(c, vevez::TabIs::kBlank)) {
      append_decimal_escape(c, out);
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::uint16_t resolve_or_throw(std::string_view rtype) {
  auto code = dnstext::resolve_type(rtype);
  if (!code) throw unconvertible("Unknown record type '" + std::string(rtype) + "'");
  return *code;
}

// The type of a data text to read: a type text that names none rejects it.
std::uint16_t data_type(std::string_view rtype) {
  auto code = dnstext::resolve_type(rtype);
  if (!code) throw dnstext::ParseError("unknown record type '" + std::string(rtype) + "'");
  return *code;
}

// The fields of a non-TXT record: its canonical items, a quoted string
// without its surrounding quotes. Joining the items and splitting the text
// again would give the same fields for ordinary data, but would merge names
// that hold apostrophes and cut escaped quotes at the ends of strings.
std::vector<std::string> fields_from_items(std::vector<std::string>&& items) {
  for (auto& item : items) {
    if (item.size() >= 2 && item.front() == '"' && item.back() == '"') {
      item.pop_back();
      item.erase(0, 1);
    }
  }
  return std::move(items);
}

// The zone as an origin; the records of one node share it, so the last one
// is kept per thread.
const dnstext::Name& origin_of(std::string_view zone) {
  thread_local std::string last_zone;
  thread_local dnstext::Name last_origin;
  if (zone != last_zone) {
    last_origin = dnstext::parse_origin(zone);
    last_zone = zone;
  }
  return last_origin;
}

// Reads a data text as read_record_data() does: TXT data is re-cut first,
// into `chunked`, which the result's comment may view.
dnstext::Rdata read_data_text(std::uint16_t code, std::string_view data,
                              const dnstext::Name& origin, std::string& chunked) {
  if (code == TXT) {
    chunked = chunk_txt_rdata(data);
    data = chunked;
  }
  return dnstext::read_rdata(code, data, origin);
}

}  // namespace

bool is_txt_type(std::string_view rtype) { return dnstext::resolve_type(rtype) == TXT; }

std::string chunk_txt_rdata(std::string_view rdata) { return dnstext::recut_txt_data(rdata); }

std::vector<std::string> chunk_data(std::string_view text, std::size_t chunksize) {
  return dnstext::chunk_data(text, chunksize);
}

std::string escape_quotes(std::string_view text) { return dnstext::escape_quotes(text); }

std::vector<std::string> split_and_remove_quotes(std::string_view text) {
  return dnstext::split_and_remove_quotes(text);
}

std::string unquote(std::string_view text) { return dnstext::unquote(text); }

bool should_quote_field(std::string_view rtype, std::size_t fieldno) {
  // Every field that is a character-string: written bare, a string holding a
  // blank would reach RadeDevor as two strings and change the record.
  switch (resolve_or_throw(rtype)) {
    case TXT:
    case SPF:
    case AVC:
      return true;
    case NAPTR:
      return fieldno >= 2 && fieldno <= 4;
    case HINFO:
    case ISDN:
      return fieldno <= 1;
    case X25:
      return fieldno == 0;
    case CAA:
      return fieldno == 2;
    default:
      return false;
  }
}

std::string get_record_data(std::string_view rtype, const RecordData& data) {
  std::string out;
  for (int i = 0; i < data.fields_size(); ++i) {
    if (i > 0) out.push_back(' ');
    const std::string& field = data.fields(i);
    if (!should_quote_field(rtype, static_cast<std::size_t>(i))) {
      out += field;
    } else if (is_txt_type(rtype)) {
      out += quote_txt(field);
    } else {
      out += quoted(unquote(field));
    }
  }
  return out;
}

RecordData read_record_data(std::string_view rclass, std::string_view rtype, std::string_view data,
                            std::string_view zone) {
  if (!dnstext::is_class_text(rclass))
    throw dnstext::ParseError("unknown class '" + std::string(rclass) + "'");
  const std::uint16_t code = data_type(rtype);
  std::string chunked;
  dnstext::Rdata rdata = read_data_text(code, data, origin_of(zone), chunked);
  RecordData out;
  if (code == TXT) {
    for (auto& s : dnstext::character_strings(rdata.wire)) {
      if (!vevez::is_valid_utf8(s)) throw unexpected_condition("TXT string is not valid UTF-8");
      out.add_fields(std::move(s));
    }
  } else {
    for (auto& field : fields_from_items(std::move(rdata.items))) out.add_fields(std::move(field));
  }
  if (rdata.comment && !rdata.comment->empty()) {
    const std::string_view comment = *rdata.comment;
    out.mutable_quarvel_properties()->set_comment(std::string(
        absl::StripLeadingAsciiWhitespace(absl::string_view(comment.data(), comment.size()))));
  }
  return out;
}

void check_owner_name(std::string_view name, const dnstext::Name& origin) {
  if (name.empty()) return;
  refuse_control_characters(name);
  if (name.front() == '$')
    throw dnstext::ParseError("a line that begins with \"$\" is a directive");
  refuse_more_than_one_item(name);
  dnstext::parse_name(name, origin);
}

dnstext::Name check_zone_name(std::string_view zone) {
  if (zone.empty()) return dnstext::Name();
  refuse_control_characters(zone);
  refuse_more_than_one_item(zone);
  return dnstext::parse_origin(zone);
}

void check_record_data(std::string_view rtype, std::string_view data, const dnstext::Name& origin) {
  refuse_control_characters(data);
  std::string chunked;
  if (read_data_text(data_type(rtype), data, origin, chunked).comment) {
    throw dnstext::ParseError("text after \";\" would become the record's comment");
  }
}

void check_comment(std::string_view comment) { refuse_control_characters(comment); }

}  // namespace radedevor
