#include "radedevor/utils/utils.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "dnstext/error.h"
#include "dnstext/internal/field_text.h"
#include "dnstext/name.h"
#include "dnstext/rdata.h"
#include "dnstext/tokenizer.h"
#include "dnstext/types.h"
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
constexpr std::size_t MAX_STRING = 255;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view strip(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Length of the UTF-8 sequence that starts with `lead`; 1 for anything else.
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  return 1;
}

// Where the comment of a data text starts: its unquoted ";" (a backslash
// escapes the next character), or npos.
std::size_t comment_start(std::string_view text) {
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      quoted = !quoted;
    } else if (text[i] == ';' && !quoted) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Cuts a string that holds escapes or multi-byte characters into pieces of at
// most 255 bytes once read, never splitting an escape or a character, and
// escapes the double quotes that stand unescaped.
std::vector<std::string> chunk_escaped(std::string_view text) {
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t bytes = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::string unit;
    if (text[i] == '\\') {
      bool decimal = i + 3 < text.size() && isdigit(static_cast<unsigned char>(text[i + 1])) &&
                     isdigit(static_cast<unsigned char>(text[i + 2])) && isdigit(static_cast<unsigned char>(text[i + 3]));
      std::size_t n = decimal ? 4 : i + 1 < text.size() ? 1 + utf8_length(static_cast<unsigned char>(text[i + 1])) : 1;
      unit = text.substr(i, n);
      if (unit == "\\") unit = "\\\\";  // a lone backslash at the end stands for itself
      i += n;
    } else {
      std::size_t n = utf8_length(static_cast<unsigned char>(text[i]));
      unit = text.substr(i, n);
      if (unit == "\"") unit = "\\\"";
      i += n;
    }
    std::size_t unit_bytes = unit[0] == '\\' ? unit.size() == 4 ? 1 : unit.size() - 1 : unit.size();
    if (bytes + unit_bytes > MAX_STRING) {
      pieces.push_back(std::move(piece));
      piece.clear();
      bytes = 0;
    }
    piece += unit;
    bytes += unit_bytes;
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

bool is_plain(std::string_view text) {
  for (char c : text) {
    if (c == '\\' || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  out.append(text);
  out.push_back('"');
  return out;
}

// Appends the quoted pieces of one text to `out`.
void append_pieces(std::string_view text, std::vector<std::string>& out) {
  if (is_plain(text)) {
    for (const auto& piece : chunk_data(text, MAX_STRING)) out.push_back(quoted(escape_quotes(piece)));
  } else {
    for (const auto& piece : chunk_escaped(text)) out.push_back(quoted(piece));
  }
}

// Appends the character-strings of quoted data that holds escapes, each cut
// into pieces of at most 255 bytes without splitting a UTF-8 character, and
// written again with escapes. Splitting at blanks would cut at escaped blanks
// and strip escaped quotes from the ends of strings. False when the data does
// not read as character-strings; the reader then rejects it.
bool append_string_pieces(std::string_view text, std::vector<std::string>& out) {
  dnstext::Tokens tokens;
  try {
    tokens = dnstext::tokenize(text);
  } catch (const dnstext::ParseError&) {
    return false;
  }
  for (const auto& token : tokens.items) {
    const std::string bytes = dnstext::unescape(token.raw);
    std::size_t start = 0;
    while (start < bytes.size()) {
      std::size_t end = start;
      while (end < bytes.size()) {
        std::size_t n = utf8_length(static_cast<unsigned char>(bytes[end]));
        if (end + n - start > MAX_STRING) break;
        end += n;
      }
      end = std::min(end, bytes.size());
      out.push_back(dnstext::quoted(std::string_view(bytes).substr(start, end - start)));
      start = end;
    }
  }
  return true;
}

// The quoted pieces of TXT data of 255 characters or more (without comment).
std::vector<std::string> long_txt_pieces(std::string_view text) {
  std::vector<std::string> pieces;
  if (text[0] == '"' && text.find('\\') != std::string_view::npos && append_string_pieces(text, pieces)) {
    return pieces;
  }
  if (text[0] == '"' || text[0] == '\'') {
    for (const auto& item : split_and_remove_quotes(text)) append_pieces(unquote(item), pieces);
  } else {
    append_pieces(text, pieces);
  }
  return pieces;
}

// Whether `c` is a control character other than tab: a line feed or carriage
// return ends a record line, and presentation format writes none of them bare.
bool is_control(char c) {
  auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t') || byte == 0x7f;
}

void append_decimal_escape(char c, std::string& out) {
  auto byte = static_cast<unsigned char>(c);
  out.push_back('\\');
  out.push_back(static_cast<char>('0' + byte / 100));
  out.push_back(static_cast<char>('0' + byte / 10 % 10));
  out.push_back(static_cast<char>('0' + byte % 10));
}

void refuse_control_characters(std::string_view text) {
  for (char c : text) {
    if (is_control(c)) {
      std::string reason = "it holds the control character ";
      append_decimal_escape(c, reason);
      throw dnstext::ParseError(reason);
    }
  }
}

// Quotes a TXT field so that it reads back as the same bytes.
std::string quote_txt(std::string_view field) {
  std::string out = "\"";
  for (char c : unquote(field)) {
    if (is_control(c)) {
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
  if (!code) throw std::invalid_argument("Unknown record type '" + std::string(rtype) + "'");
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
dnstext::Rdata read_data_text(std::uint16_t code, std::string_view data, const dnstext::Name& origin,
                              std::string& chunked) {
  if (code == TXT) {
    chunked = chunk_txt_rdata(data);
    data = chunked;
  }
  return dnstext::read_rdata(code, data, origin);
}

}  // namespace

bool is_txt_type(std::string_view rtype) { return dnstext::resolve_type(rtype) == TXT; }

std::string chunk_txt_rdata(std::string_view rdata) {
  std::string_view text = rdata;
  std::string_view comment;
  if (std::size_t start = comment_start(rdata); start != std::string_view::npos) {
    comment = rdata.substr(start);
    text = rdata.substr(0, start);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  }
  std::string result;
  // The generic form holds no character-string to re-cut.
  bool generic = text.substr(0, 3) == "\\# " || text == "\\#";
  if (text.size() < MAX_STRING || generic) {
    result = text;
  } else {
    for (const auto& piece : long_txt_pieces(text)) {
      if (!result.empty()) result.push_back(' ');
      result += piece;
    }
  }
  if (!comment.empty()) {
    result.push_back(' ');
    result += comment;
  }
  return result;
}

std::vector<std::string> chunk_data(std::string_view text, std::size_t chunksize) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size(); i += chunksize) out.emplace_back(text.substr(i, chunksize));
  return out;
}

std::string escape_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::vector<std::string> split_and_remove_quotes(std::string_view text) {
  text = strip(text);
  std::vector<std::string> out;
  if (text.empty()) return out;
  // balanced[i]: the text from i on is made of non-quote characters and
  // complete quoted segments. Computed backwards with the next position of
  // each quote character.
  const std::size_t n = text.size();
  std::vector<char> balanced(n + 1, 0);
  balanced[n] = 1;
  std::size_t next_double = std::string_view::npos;
  std::size_t next_single = std::string_view::npos;
  for (std::size_t i = n; i-- > 0;) {
    char c = text[i];
    if (c == '"' || c == '\'') {
      std::size_t close = c == '"' ? next_double : next_single;
      balanced[i] = close != std::string_view::npos && balanced[close + 1];
      (c == '"' ? next_double : next_single) = i;
    } else {
      balanced[i] = balanced[i + 1];
    }
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == ' ' && balanced[i + 1]) {
      out.push_back(unquote(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  out.push_back(unquote(text.substr(start)));
  return out;
}

std::string unquote(std::string_view text) {
  for (char quote : {'"', '\''}) {
    if (!text.empty() && text.front() == quote && text.back() == quote) {
      while (!text.empty() && text.front() == quote) text.remove_prefix(1);
      while (!text.empty() && text.back() == quote) text.remove_suffix(1);
      return std::string(text);
    }
  }
  return std::string(text);
}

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
  if (!dnstext::is_class_text(rclass)) throw dnstext::ParseError("unknown class '" + std::string(rclass) + "'");
  const std::uint16_t code = data_type(rtype);
  std::string chunked;
  dnstext::Rdata rdata = read_data_text(code, data, origin_of(zone), chunked);
  RecordData out;
  if (code == TXT) {
    for (auto& s : dnstext::character_strings(rdata.wire)) {
      if (!vevez::is_valid_utf8(s)) throw std::runtime_error("TXT string is not valid UTF-8");
      out.add_fields(std::move(s));
    }
  } else {
    for (auto& field : fields_from_items(std::move(rdata.items))) out.add_fields(std::move(field));
  }
  if (rdata.comment && !rdata.comment->empty()) {
    std::string_view comment = *rdata.comment;
    while (!comment.empty() && is_space(comment.front())) comment.remove_prefix(1);
    out.mutable_quarvel_properties()->set_comment(std::string(comment));
  }
  return out;
}

void check_owner_name(std::string_view name, const dnstext::Name& origin) {
  if (name.empty()) return;
  refuse_control_characters(name);
  if (name.front() == '$') throw dnstext::ParseError("a line that begins with \"$\" is a directive");
  // The tokenizer drops parentheses and stops at blanks, quotes and ";": one
  // item spanning the whole text is the one name written.
  const dnstext::Tokens tokens = dnstext::tokenize(name);
  if (tokens.comment || tokens.items.size() != 1 || tokens.items.front().quoted ||
      tokens.items.front().raw.size() != name.size()) {
    throw dnstext::ParseError("not one name: a blank, quote, parenthesis or \";\" stands in it unescaped");
  }
  dnstext::parse_name(name, origin);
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
