// Record data of every type between presentation format and wire form: the
// entry point for reading a record's data text and printing it canonically.
#ifndef DNSTEXT_RDATA_H_
#define DNSTEXT_RDATA_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dnstext/name.h"
#include "dnstext/tokenizer.h"

namespace dnstext {

// Record data read from presentation format.
struct Rdata {
  std::string wire;                         // the data in wire form
  std::vector<std::string> items;           // canonical presentation, strings quoted
  std::optional<std::string_view> comment;  // text after ";", viewing the input
};

// Whether the type has a presentation syntax of its own; the others are read
// and written only in the generic form ("\#", length, hexadecimal).
bool has_own_syntax(std::uint16_t type);

// Reads the data text of a record of `type` relative to `origin`: the type's
// own syntax or the generic form. Throws ParseError with the reason.
Rdata read_rdata(std::uint16_t type, std::string_view text, const Name& origin);

// As read_rdata, from the items of an already tokenized text starting at
// `items[start]`; the result has no comment.
Rdata read_rdata_items(std::uint16_t type, const std::vector<Token>& items, size_t start,
                       const Name& origin);

// The canonical presentation items of wire-form data of `type`. Throws
// ParseError when the bytes do not follow the type's wire form.
std::vector<std::string> print_rdata(std::uint16_t type, std::string_view wire, const Name& origin);

// Items joined by single blanks: the data text of a record line.
std::string join_items(const std::vector<std::string>& items);

// The character-strings of wire-form data made only of them (TXT, SPF, AVC).
std::vector<std::string> character_strings(std::string_view wire);

}  // namespace dnstext

#endif  // DNSTEXT_RDATA_H_
