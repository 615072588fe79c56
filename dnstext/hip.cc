/*
 * Converts HIP record data between text items and wire form. read_hip takes the algorithm, a
 * hexadecimal HIT, a base64 public key and any rendezvous server names, and checks that the HIT
 * and key lengths fit their one- and two-byte length fields. print_hip reads that layout back,
 * rejecting an empty HIT or key and showing each server name relative to the origin.
 */
#include <string>

#include "dnstext/error.h"
#include "dnstext/internal/encoding.h"
#include "dnstext/internal/field_text.h"
#include "dnstext/internal/special_fields.h"

namespace dnstext {

void read_hip(TextIn& in, const Name& origin, std::string& wire, Items&) {
  std::string scratch;
  unsigned algorithm = read_number(in.next("algorithm"), 255, "algorithm");
  std::string hit;
  std::string_view hit_text = bare_text(in.next("HIT"), scratch, "HIT");
  if (!decode_hex(hit_text, hit) || hit.empty() || hit.size() > 255)
    throw ParseError("invalid HIT");
  std::string key;
  std::string_view key_text = bare_text(in.next("public key"), scratch, "public key");
  if (!decode_base64(key_text, key) || key.empty() || key.size() > 65535) {
    throw ParseError("invalid public key");
  }
  // On the wire both lengths come first, with the algorithm between them, and the HIT and key
  // bytes follow; in text the algorithm comes first.
  put_u8(wire, static_cast<std::uint32_t>(hit.size()));
  put_u8(wire, algorithm);
  put_u16(wire, static_cast<std::uint32_t>(key.size()));
  wire += hit;
  wire += key;
  while (!in.done()) append_name(name_text(in.next("rendezvous server")), origin, wire);
}

void print_hip(WireIn& in, const Name& origin, Items& items) {
  unsigned hit_length = in.u8();
  unsigned algorithm = in.u8();
  unsigned key_length = in.u16();
  std::string_view hit = in.bytes(hit_length);
  std::string_view key = in.bytes(key_length);
  if (hit.empty() || key.empty()) throw ParseError("HIP record without HIT or public key");
  items.push_back(std::to_string(algorithm));
  std::string text;
  append_hex(hit, text);
  items.push_back(std::move(text));
  text.clear();
  append_base64(key, text);
  items.push_back(std::move(text));
  // Every byte after the key is read as a run of uncompressed names, so a stray trailing byte is
  // rejected by read_wire_name.
  while (!in.done()) {
    std::string wire;
    in.name(wire);
    items.push_back(relative_name(wire, origin));
  }
}

}  // namespace dnstext
