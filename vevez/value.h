// The command-channel value model. A message is an ordered Table of named
// Values; a Value is binary (bytes, flagged as text when it was received as
// valid UTF-8 inside `_data` or made from text), a nested Table or a List.
#ifndef VEVEZ_VALUE_H_
#define VEVEZ_VALUE_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vevez {

class Value;
using List = std::vector<Value>;

// An ordered map from text keys to values. Entries keep their insertion
// order; setting a key that is already present replaces its value in place.
// Adding an entry may move the others: references to values in a table are
// invalidated by set() of a new key, append_unchecked() and ensure_table().
class Table {
 public:
  using Entry = std::pair<std::string, Value>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  Table() = default;
  Table(std::initializer_list<Entry> entries);

  // Sets `key`: replaces the value in place when present, else appends.
  // Returns the stored value.
  Value& set(std::string_view key, Value value);
  // Appends without looking for an earlier entry; the caller guarantees that
  // `key` is new (the decoder uses set(), which keeps the last value).
  void append_unchecked(std::string key, Value value);
  // Removes `key`; returns whether it was there.
  bool erase(std::string_view key);

  // The value under `key`, or nullptr.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const;
  // The value under `key`; throws std::out_of_range when absent.
  const Value& at(std::string_view key) const;
  Value& at(std::string_view key);

  // Typed lookups: nullptr when the key is absent or of another kind.
  const std::string* binary(std::string_view key) const;
  const Table* table(std::string_view key) const;
  Table* table(std::string_view key);
  const List* list(std::string_view key) const;

  // The nested table under `key`, appended empty when absent. Throws
  // std::logic_error when the key holds another kind.
  Table& ensure_table(std::string_view key);

  std::size_t size() const;
  bool empty() const;
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  // Equal when the same keys hold equal values in the same order.
  friend bool operator==(const Table& a, const Table& b);

 private:
  std::vector<Entry> entries_;
};

// The text forms scalars travel as: decimal integers, "True"/"False",
// "None", and doubles as the shortest text that reads back the same value,
// positional with at least one fractional digit for decimal exponents -4..15
// ("3600.0", "0.0001") and otherwise exponent notation with a sign and at
// least two exponent digits ("1e+16", "1e-05"); also "inf", "-inf", "nan".
std::string format_double(double value);
std::string format_bool(bool value);
inline constexpr std::string_view NONE_TEXT = "None";

// Strict UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);
// The byte length (1 to 4) of the strict UTF-8 character that starts `text`,
// or 0 when `text` is empty or starts with none.
std::size_t utf8_character_length(std::string_view text);

class Value {
 public:
  enum class Kind { kBinary, kTable, kList };

  // An empty binary value.
  Value() : v_(Binary{}) {}
  // Text: sent as its UTF-8 bytes; is_text() is true.
  Value(std::string text) : v_(Binary{std::move(text), true}) {}
  Value(std::string_view text) : v_(Binary{std::string(text), true}) {}
  Value(const char* text) : v_(Binary{std::string(text), true}) {}
  // Scalars become text in their wire forms (see format_double).
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T number)
      : v_(Binary{std::to_string(number), true}) {}
  Value(bool flag) : v_(Binary{format_bool(flag), true}) {}
  Value(std::nullptr_t) : v_(Binary{std::string(NONE_TEXT), true}) {}
  Value(double number) : v_(Binary{format_double(number), true}) {}
  Value(Table table) : v_(std::move(table)) {}
  Value(List list) : v_(std::move(list)) {}

  // Raw bytes that are not to be read as text.
  static Value from_bytes(std::string bytes) { return Value(Binary{std::move(bytes), false}); }
  // A copy of `bytes` with the text flag given, built in place.
  Value(std::string_view bytes, bool text) : v_(std::in_place_type<Binary>, bytes, text) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_binary() const { return kind() == Kind::kBinary; }
  bool is_table() const { return kind() == Kind::kTable; }
  bool is_list() const { return kind() == Kind::kList; }
  // A binary value made from text, or received as valid UTF-8 in `_data`.
  bool is_text() const {
    const Binary* b = std::get_if<Binary>(&v_);
    return b != nullptr && b->text;
  }

  // Accessors for one kind; they throw std::logic_error for another kind.
  const std::string& bytes() const;
  const Table& table() const;
  Table& table();
  const List& list() const;
  List& list();

  // Pointer accessors: nullptr for another kind.
  const std::string* if_binary() const {
    const Binary* b = std::get_if<Binary>(&v_);
    return b != nullptr ? &b->bytes : nullptr;
  }
  const Table* if_table() const { return std::get_if<Table>(&v_); }
  Table* if_table() { return std::get_if<Table>(&v_); }
  const List* if_list() const { return std::get_if<List>(&v_); }
  List* if_list() { return std::get_if<List>(&v_); }

  // Equal kinds and contents; for binary values the text flag is ignored.
  friend bool operator==(const Value& a, const Value& b);

 private:
  struct Binary {
    Binary() = default;
    Binary(std::string b, bool t) : bytes(std::move(b)), text(t) {}
    Binary(std::string_view b, bool t) : bytes(b), text(t) {}
    std::string bytes;
    bool text = false;
  };
  explicit Value(Binary&& b) : v_(std::move(b)) {}

  std::variant<Binary, Table, List> v_;
};

// Defined here, where Value is complete.
inline bool Table::contains(std::string_view key) const { return find(key) != nullptr; }
inline std::size_t Table::size() const { return entries_.size(); }
inline bool Table::empty() const { return entries_.empty(); }
inline Table::iterator Table::begin() { return entries_.begin(); }
inline Table::iterator Table::end() { return entries_.end(); }
inline Table::const_iterator Table::begin() const { return entries_.begin(); }
inline Table::const_iterator Table::end() const { return entries_.end(); }

// A readable rendering for logs and test output: tables as {"k": v}, lists
// as [v], text as a quoted string, other bytes as b"..." with \x escapes.
std::ostream& operator<<(std::ostream& os, const Value& value);
std::ostream& operator<<(std::ostream& os, const Table& table);

}  // namespace vevez

#endif  // VEVEZ_VALUE_H_
