/*
 * Implements the value model's out-of-line parts: Table's keyed lookups and edits over its entry
 * vector, Value's kind-checked accessors and equality, strict UTF-8 checking, the wire text form
 * of doubles, and the readable stream rendering. Every keyed Table operation goes through the
 * const find(), which scans entries in insertion order, so each lookup costs time in proportion to
 * the table's size. Non-const overloads call the const ones and cast the result back.
 * is_valid_utf8 screens for pure ASCII in eight-byte words and only then walks multi-byte
 * sequences with utf8_character_length. Both printers escape bytes through print_bytes.
 */
#include "vevez/value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "absl/strings/str_join.h"

namespace vevez {

Table::Table(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  // Going through set() means a repeated key keeps its first position and its last value:
  // {{"a","1"},{"a","2"}} yields one entry "a" holding "2".
  for (const Entry& e : entries) set(e.first, e.second);
}

Value& Table::set(std::string_view key, Value value) {
  // Replacing in place keeps the entry's position and leaves the vector unchanged, so references
  // to other values stay valid on this path only.
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  // emplace_back may reallocate, which is why adding a new key invalidates references to other
  // values.
  entries_.emplace_back(std::string(key), std::move(value));
  return entries_.back().second;
}

// Skips the scan, so a repeated key would leave two entries, and find() would only ever return the
// first of them.
void Table::append_unchecked(std::string key, Value value) {
  entries_.emplace_back(std::move(key), std::move(value));
}

bool Table::erase(std::string_view key) {
  // Only the first matching entry is removed; vector::erase shifts the later entries down, so the
  // remaining order is kept.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

const Value* Table::find(std::string_view key) const {
  for (const Entry& e : entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

Value* Table::find(std::string_view key) {
  // The cast is sound because *this is non-const here; it avoids writing the scan twice.
  return const_cast<Value*>(std::as_const(*this).find(key));
}

const Value& Table::at(std::string_view key) const {
  const Value* v = find(key);
  if (v == nullptr) throw std::out_of_range("no entry " + std::string(key));
  return *v;
}

Value& Table::at(std::string_view key) { return const_cast<Value&>(std::as_const(*this).at(key)); }

const std::string* Table::binary(std::string_view key) const {
  const Value* v = find(key);
  // Combining find() with the if_* accessors makes an absent key and a key of another kind give
  // the same nullptr.
  return v != nullptr ? v->if_binary() : nullptr;
}

const Table* Table::table(std::string_view key) const {
  const Value* v = find(key);
  return v != nullptr ? v->if_table() : nullptr;
}

Table* Table::table(std::string_view key) {
  Value* v = find(key);
  return v != nullptr ? v->if_table() : nullptr;
}

const List* Table::list(std::string_view key) const {
  const Value* v = find(key);
  return v != nullptr ? v->if_list() : nullptr;
}

Table& Table::ensure_table(std::string_view key) {
  Value* v = find(key);
  // When absent, set() appends an empty Table and v points at the new element. When present as
  // another kind, v->table() throws through wrong_kind and the table is left unchanged.
  if (v == nullptr) v = &set(key, Table{});
  return v->table();
}

// Compares the entry vectors pairwise, so the same entries in another order are unequal: {a, b}
// differs from {b, a}.
bool operator==(const Table& a, const Table& b) { return a.entries_ == b.entries_; }

namespace {

[[noreturn]] void wrong_kind(const char* wanted) {
  throw std::logic_error(std::string("vevez::Value is not a ") + wanted);
}

}  // namespace

const std::string& Value::bytes() const {
  const std::string* b = if_binary();
  // Every kind-checked accessor throws std::logic_error through wrong_kind rather than returning a
  // default.
  if (b == nullptr) wrong_kind("binary value");
  return *b;
}

const Table& Value::table() const {
  const Table* t = if_table();
  if (t == nullptr) wrong_kind("table");
  return *t;
}

Table& Value::table() { return const_cast<Table&>(std::as_const(*this).table()); }

const List& Value::list() const {
  const List* l = if_list();
  if (l == nullptr) wrong_kind("list");
  return *l;
}

List& Value::list() { return const_cast<List&>(std::as_const(*this).list()); }

bool operator==(const Value& a, const Value& b) {
  // Kinds are checked first so the per-kind accessors below cannot throw. Binary values compare
  // bytes only, so the text flag takes no part.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::kBinary:
      return a.bytes() == b.bytes();
    case Value::Kind::kTable:
      return a.table() == b.table();
    case Value::Kind::kList:
      return a.list() == b.list();
  }
  // Reached only if the switch misses a kind.
  return false;
}

// The lead byte picks the length and narrows the allowed range of the second byte; that range
// check is what rejects overlong forms, surrogates and code points above U+10FFFF. For
// "\xe2\x82\xac", len is 3, 0x82 is within 0x80..0xBF and 0xAC has the 10xxxxxx pattern, so the
// result is 3.
std::size_t utf8_character_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char c = *p;
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  // 0xC0 and 0xC1 are excluded because they could only encode overlong two-byte forms.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // A second byte below 0xA0 after 0xE0 would be an overlong three-byte form.
    if (c == 0xE0) lo = 0xA0;
    // A second byte above 0x9F after 0xED would encode surrogates U+D800..U+DFFF.
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    // 0xF4 followed by a second byte above 0x8F would exceed U+10FFFF; 0xF0 below 0x90 would be
    // overlong.
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes 0x80..0xBF and 0xF5..0xFF cannot start a character.
    return 0;
  }
  // Length is checked before any following byte is read, so a cut-off sequence returns 0 without
  // reading past the end.
  if (text.size() < len) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return len;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  // Pure ASCII is the common case: test all of it eight bytes at a time
  // without branching, and walk the sequences only when that fails.
  {
    std::uint64_t high = 0;
    const unsigned char* q = p;
    if (end - q >= 8) {
      std::uint64_t chunk;
      // The strict "> 8" leaves the tail to the overlapping read below. For 20 bytes it reads 0..7
      // and 8..15, stops at 16, then reads 12..19. For exactly 8 bytes the loop does not run and
      // the single overlapping read covers them all.
      for (; end - q > 8; q += 8) {
        std::memcpy(&chunk, q, 8);
        high |= chunk;
      }
      std::memcpy(&chunk, end - 8, 8);  // the last eight, overlapping
      high |= chunk;
    } else {
      for (; q < end; ++q) high |= *q;
    }
    // The mask takes the top bit of each byte; it is clear only when every byte is below 0x80.
    // Empty input leaves high at 0 and counts as valid.
    if ((high & 0x8080808080808080ULL) == 0) return true;
  }
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, p, 8);
      // ASCII words are still skipped eight bytes at a time during the walk; a word with a high
      // bit falls through to byte-wise handling.
      if ((chunk & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t len = utf8_character_length(
        std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
    // The first malformed sequence rejects the whole input.
    if (len == 0) return false;
    p += len;
  }
  return true;
}

std::string format_bool(bool value) { return value ? "True" : "False"; }

std::string format_double(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits and decimal exponent, e.g. "-1.25e+03".
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back the same double, e.g.
  // 1250.0 as "1.25e+03".
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  std::string out;
  // The sign is taken off first so the text before 'e' holds only digits and a point; -0.0 becomes
  // "-" followed by "0.0".
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  // atoi accepts the leading sign of the exponent text, so "+03" gives 3 and "-05" gives -5.
  const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (exp >= -4 && exp <= 15) {
    if (exp < 0) {
      out += "0.";
      // For 1.2e-04 the digits are "12" and three zeros follow "0.", giving "0.00012".
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    } else {
      const std::size_t int_len = static_cast<std::size_t>(exp) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        // For 3600.0 the digits are "36" and int_len is 4, so two zeros are added and ".0" closes
        // it: "3600.0".
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out.push_back('.');
        // For 123.456 the digits are "123456" and int_len is 3, giving "123.456".
        out.append(digits, int_len);
      }
    }
    return out;
  }
  out.push_back(digits[0]);
  // A single digit gets no point, so 1e16 prints as "1e+16".
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  const int mag = exp < 0 ? -exp : exp;
  // The exponent is padded to two digits: 5 becomes "05", while 324 keeps its three.
  if (mag < 10) out.push_back('0');
  out += std::to_string(mag);
  return out;
}

namespace {

void print_bytes(std::ostream& os, const std::string& bytes, bool text) {
  static const char HEX[] = "0123456789abcdef";
  // Only non-text bytes get the b prefix.
  os << (text ? "\"" : "b\"");
  for (unsigned char c : bytes) {
    // Quote and backslash are escaped so the output stays one quoted token.
    if (c == '"' || c == '\\') {
      os << '\\' << c;
    } else if (c >= 0x20 && c < 0x7f) {
      os << c;
    } else if (text && c >= 0x80) {
      // In text, high bytes pass through raw so UTF-8 characters print as themselves; control
      // bytes are still escaped, e.g. 0x01 as \x01.
      os << c;  // part of a UTF-8 sequence
    } else {
      os << "\\x" << HEX[c >> 4] << HEX[c & 15];
    }
  }
  os << '"';
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kBinary:
      print_bytes(os, value.bytes(), value.is_text());
      break;
    case Value::Kind::kTable:
      os << value.table();
      break;
    case Value::Kind::kList:
      // StreamFormatter writes each element with this same operator, so nested lists and tables
      // render recursively.
      os << '[' << absl::StrJoin(value.list(), ", ", absl::StreamFormatter()) << ']';
      break;
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, const Table& table) {
  // Keys are always printed in the text form, with no b prefix, whatever bytes they hold.
  const auto key_formatter = [](std::string* out, const std::string& key) {
    std::ostringstream text;
    print_bytes(text, key, true);
    out->append(std::move(text).str());
  };
  return os << '{'
            << absl::StrJoin(table, ", ",
                             absl::PairFormatter(key_formatter, ": ", absl::StreamFormatter()))
            << '}';
}

}  // namespace vevez
