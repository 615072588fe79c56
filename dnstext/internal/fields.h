#ifndef DNSTEXT_INTERNAL_FIELDS_H_
#define DNSTEXT_INTERNAL_FIELDS_H_

#include <cstdint>
#include <string>

#include "dnstext/internal/cursor.h"
#include "dnstext/name.h"

namespace dnstext {

// The kinds of field that record types are built from. Each kind is one row
// of the table in fields.cc, which says how it is read and printed; a new kind
// is a new name here and its row there.
enum class Kind : std::uint8_t {
  kU8,
  kU16,
  kU32,
  kSeconds,        // 32-bit time value, units allowed
  kName,           // domain name, relative to the origin
  kString,         // one character-string
  kStrings,        // one or more character-strings, to the end
  kOptString,      // a character-string that may be absent or empty
  kIpv4,
  kIpv6,           // kept as written when read from text
  kBase64,         // one or more items to the end, printed in groups of 32
  kBase64OrNone,   // as kBase64, but may be empty
  kBase64Whole,    // one or more items to the end, printed as one item
  kHex,            // one or more items to the end, printed in groups of 128
  kAlgorithm,      // DNSSEC algorithm: mnemonic or number in, number out
  kCertAlgorithm,  // DNSSEC algorithm: mnemonic or number, mnemonic out when known
  kCertType,       // CERT certificate type: mnemonic or number
  kTypeCode,       // a type text
  kTime,           // 14-digit UTC time or seconds since the epoch
  kBitmap,         // type bitmap of NSEC, NSEC3 and CSYNC, to the end
  kSalt,           // length-prefixed hexadecimal, "-" when empty
  kNextHashed,     // length-prefixed base32 with the extended hex alphabet
  kNsap,           // "0x" and hexadecimal, dots allowed, to the end
  kLatitude,       // GPOS fields: decimal numbers as character-strings
  kLongitude,
  kAltitude,
  kIlnp64,         // four groups of four hex digits, kept as written
  kEui48,
  kEui64,
  kCaaTag,
  kCaaValue,       // a character-string to the end of the data, no length byte
  kIpseckeyGateway,  // gateway type, algorithm and gateway of IPSECKEY
  kAmtrelay,       // discovery bit, relay type and relay of AMTRELAY
  kHip,            // the whole of HIP
  kLoc,            // the whole of LOC
  kApl,            // address prefixes to the end
  kWks,            // protocol and services of WKS
  kSvcParams,      // service parameters of SVCB and HTTPS, to the end
  kCount,          // not a kind: the number of kinds, which sizes the table
};

// Reads one field of `kind` from the text items into `wire`, appending its
// canonical items to `items`. Throws ParseError.
void read_field(Kind kind, TextIn& in, const Name& origin, std::string& wire, Items& items);

// Reads one field of `kind` from wire form, appending its canonical items.
// Throws ParseError when the bytes do not form the field.
void print_field(Kind kind, WireIn& in, const Name& origin, Items& items);

}  // namespace dnstext

#endif  // DNSTEXT_INTERNAL_FIELDS_H_
