#ifndef DNSTEXT_INTERNAL_CURSOR_H_
#define DNSTEXT_INTERNAL_CURSOR_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dnstext/error.h"
#include "dnstext/name.h"
#include "dnstext/tokenizer.h"

namespace dnstext {

// Canonical presentation items of one record data, strings with their quotes.
using Items = std::vector<std::string>;

// The items of a record text, taken in order by the field readers.
class TextIn {
 public:
  explicit TextIn(const std::vector<Token>& items, size_t start = 0) : items_(items), pos_(start) {}
  bool done() const { return pos_ >= items_.size(); }
  const Token* peek() const { return done() ? nullptr : &items_[pos_]; }
  // The next item; `what` names the missing field in the rejection.
  const Token& next(std::string_view what) {
    if (done()) throw ParseError("missing " + std::string(what));
    return items_[pos_++];
  }

 private:
  const std::vector<Token>& items_;
  size_t pos_;
};

// Wire-form record data, taken in order by the field printers. Every read is
// bounds-checked and a short read rejects the data.
class WireIn {
 public:
  explicit WireIn(std::string_view data) : data_(data) {}
  bool done() const { return pos_ >= data_.size(); }
  size_t remaining() const { return data_.size() - pos_; }
  std::uint8_t u8() { return static_cast<std::uint8_t>(bytes(1)[0]); }
  std::uint16_t u16() {
    auto b = bytes(2);
    return static_cast<std::uint16_t>(byte(b, 0) << 8 | byte(b, 1));
  }
  std::uint32_t u32() {
    auto b = bytes(4);
    return static_cast<std::uint32_t>(byte(b, 0)) << 24 | byte(b, 1) << 16 | byte(b, 2) << 8 |
           byte(b, 3);
  }
  std::string_view bytes(size_t n) {
    if (n > remaining()) throw ParseError("record data too short");
    auto out = data_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  std::string_view rest() { return bytes(remaining()); }
  // Appends the wire form of the name that starts here to `out`.
  void name(std::string& out) { read_wire_name(data_, pos_, out); }

 private:
  static std::uint32_t byte(std::string_view b, size_t i) {
    return static_cast<unsigned char>(b[i]);
  }
  std::string_view data_;
  size_t pos_ = 0;
};

inline void put_u8(std::string& wire, std::uint32_t v) { wire.push_back(static_cast<char>(v)); }
inline void put_u16(std::string& wire, std::uint32_t v) {
  wire.push_back(static_cast<char>(v >> 8));
  wire.push_back(static_cast<char>(v));
}
inline void put_u32(std::string& wire, std::uint32_t v) {
  put_u16(wire, v >> 16);
  put_u16(wire, v & 0xffff);
}

}  // namespace dnstext

#endif  // DNSTEXT_INTERNAL_CURSOR_H_
