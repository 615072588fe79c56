#include "dnstext/txt_data.h"

#include <algorithm>

#include "absl/strings/ascii.h"
#include "absl/strings/str_join.h"
#include "dnstext/error.h"
#include "dnstext/internal/chars.h"
#include "dnstext/internal/field_text.h"
#include "dnstext/tokenizer.h"

namespace dnstext {
namespace {

constexpr std::size_t MAX_STRING = 255;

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
      bool decimal = i + 3 < text.size() && is_digit(text[i + 1]) && is_digit(text[i + 2]) &&
                     is_digit(text[i + 3]);
      std::size_t n = decimal ? 4
                      : i + 1 < text.size()
                          ? 1 + utf8_length(static_cast<unsigned char>(text[i + 1]))
                          : 1;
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

// `text` between double quotes as it stands: its escapes are already written.
std::string in_quotes(std::string_view text) {
  std::string out(text.size() + 2, '"');
  text.copy(out.data() + 1, text.size());
  return out;
}

// Appends the quoted pieces of one text to `out`.
void append_pieces(std::string_view text, std::vector<std::string>& out) {
  if (is_plain(text)) {
    for (const auto& piece : chunk_data(text, MAX_STRING))
      out.push_back(in_quotes(escape_quotes(piece)));
  } else {
    for (const auto& piece : chunk_escaped(text)) out.push_back(in_quotes(piece));
  }
}

// Appends the character-strings of quoted data that holds escapes, each cut
// into pieces of at most 255 bytes without splitting a UTF-8 character, and
// written again with escapes. Splitting at blanks would cut at escaped blanks
// and strip escaped quotes from the ends of strings. False when the data does
// not read as character-strings; the reader then rejects it.
bool append_string_pieces(std::string_view text, std::vector<std::string>& out) {
  Tokens tokens;
  try {
    tokens = tokenize(text);
  } catch (const ParseError&) {
    return false;
  }
  for (const auto& token : tokens.items) {
    const std::string bytes = unescape(token.raw);
    std::size_t start = 0;
    while (start < bytes.size()) {
      std::size_t end = start;
      while (end < bytes.size()) {
        std::size_t n = utf8_length(static_cast<unsigned char>(bytes[end]));
        if (end + n - start > MAX_STRING) break;
        end += n;
      }
      end = std::min(end, bytes.size());
      out.push_back(quoted(std::string_view(bytes).substr(start, end - start)));
      start = end;
    }
  }
  return true;
}

// The quoted pieces of TXT data of 255 characters or more (without comment).
std::vector<std::string> long_txt_pieces(std::string_view text) {
  std::vector<std::string> pieces;
  if (text[0] == '"' && text.find('\\') != std::string_view::npos &&
      append_string_pieces(text, pieces)) {
    return pieces;
  }
  if (text[0] == '"' || text[0] == '\'') {
    for (const auto& item : split_and_remove_quotes(text)) append_pieces(unquote(item), pieces);
  } else {
    append_pieces(text, pieces);
  }
  return pieces;
}

}  // namespace

std::string recut_txt_data(std::string_view data) {
  std::string_view text = data;
  std::string_view comment;
  if (std::size_t start = comment_start(data); start != std::string_view::npos) {
    comment = data.substr(start);
    text = data.substr(0, start);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  }
  std::string result;
  // The generic form holds no character-string to re-cut.
  bool generic = text.substr(0, 3) == "\\# " || text == "\\#";
  if (text.size() < MAX_STRING || generic) {
    result = text;
  } else {
    result = absl::StrJoin(long_txt_pieces(text), " ");
  }
  if (!comment.empty()) {
    result.push_back(' ');
    result += comment;
  }
  return result;
}

std::vector<std::string> chunk_data(std::string_view text, std::size_t chunksize) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size(); i += chunksize)
    out.emplace_back(text.substr(i, chunksize));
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
  const absl::string_view stripped =
      absl::StripAsciiWhitespace(absl::string_view(text.data(), text.size()));
  text = std::string_view(stripped.data(), stripped.size());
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

}  // namespace dnstext
