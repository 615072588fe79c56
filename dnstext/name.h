// Domain names between presentation form, wire form and the form relative to
// a zone in which record data shows them.
#ifndef DNSTEXT_NAME_H_
#define DNSTEXT_NAME_H_

#include <string>
#include <string_view>

namespace dnstext {

// An absolute domain name in wire form: length-prefixed labels ending with the
// root's zero byte. Labels keep the case in which they were written.
class Name {
 public:
  Name() : wire_(1, '\0') {}
  // Takes wire form that is known to be valid (see read_wire_name).
  static Name from_wire(std::string wire) {
    Name n;
    n.wire_ = std::move(wire);
    return n;
  }
  const std::string& wire() const { return wire_; }

 private:
  std::string wire_;
};

// Reads a name in presentation form (escapes unresolved): "@" is `origin`, a
// name without a final dot is relative to `origin`. Throws ParseError.
Name parse_name(std::string_view raw, const Name& origin);

// Appends the wire form of a presentation name to `wire` (see parse_name).
void append_name(std::string_view raw, const Name& origin, std::string& wire);

// A zone name made absolute whether or not it ends with a dot.
Name parse_origin(std::string_view text);

// Reads an uncompressed wire-form name at data[pos], advancing `pos`, and
// appends it to `out`. Throws ParseError on a malformed or truncated name.
void read_wire_name(std::string_view data, size_t& pos, std::string& out);

// Where `origin` starts within the wire-form name `wire` (0 when they are the
// same name, letter case ignored); npos when the name is not at or below it.
size_t origin_offset(std::string_view wire, const Name& origin);

// The presentation of a wire-form name against `origin`: "@" for the origin,
// labels without final dot below it, the absolute name with its dot otherwise.
void append_relative_name(std::string_view wire, const Name& origin, std::string& out);
std::string relative_name(std::string_view wire, const Name& origin);

}  // namespace dnstext

#endif  // DNSTEXT_NAME_H_
