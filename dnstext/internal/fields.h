#ifndef DNSTEXT_INTERNAL_FIELDS_H_
#define DNSTEXT_INTERNAL_FIELDS_H_

#include <cstdint>
#include <string>

#include "dnstext/internal/cursor.h"
#include "dnstext/name.h"

namespace dnstext {

// The kinds of field that record types are built from, one X(...) line each:
// the kind's name, its reader and printer (fields.cc and special_fields.h),
// and whether the reader appends the items itself. A reader that does keeps
// text as written (addresses, locators); the others' fields are printed from
// the wire form they have just produced, so text and wire input agree. A new
// kind is one line here, plus its reader and printer where they live.
#define DNSTEXT_FIELD_KINDS(X)                                                 \
  X(U8, read_u8, print_u8, false)                                              \
  X(U16, read_u16, print_u16, false)                                           \
  X(U32, read_u32, print_u32, false)                                           \
  /* 32-bit time value, units allowed */                                       \
  X(Seconds, read_seconds, print_u32, false)                                   \
  /* domain name, relative to the origin */                                    \
  X(Name, read_name, print_name, false)                                        \
  /* one character-string */                                                   \
  X(String, read_string, print_string, false)                                  \
  /* one or more character-strings, to the end */                              \
  X(Strings, read_strings, print_strings, false)                               \
  /* a character-string that may be absent or empty */                         \
  X(OptString, read_opt_string, print_opt_string, false)                       \
  X(Ipv4, read_ipv4, print_ipv4, false)                                        \
  /* kept as written when read from text */                                    \
  X(Ipv6, read_ipv6, print_ipv6, true)                                         \
  /* one or more items to the end, printed in groups of 32 */                  \
  X(Base64, read_base64, print_base64, false)                                  \
  /* as Base64, but may be empty */                                            \
  X(Base64OrNone, read_base64_or_none, print_base64_or_none, false)            \
  /* one or more items to the end, printed as one item */                      \
  X(Base64Whole, read_base64, print_base64_whole, false)                       \
  /* one or more items to the end, printed in groups of 128 */                 \
  X(Hex, read_hex, print_hex, false)                                           \
  /* DNSSEC algorithm: mnemonic or number in, number out */                    \
  X(Algorithm, read_algorithm_code, print_u8, false)                           \
  /* DNSSEC algorithm: mnemonic or number, mnemonic out when known */          \
  X(CertAlgorithm, read_algorithm_code, print_algorithm_mnemonic, false)       \
  /* CERT certificate type: mnemonic or number */                              \
  X(CertType, read_cert_type_code, print_cert_type, false)                     \
  /* a type text */                                                            \
  X(TypeCode, read_type_code, print_type_code, false)                          \
  /* 14-digit UTC time or seconds since the epoch */                           \
  X(Time, read_time, print_time, false)                                        \
  /* type bitmap of NSEC, NSEC3 and CSYNC, to the end */                       \
  X(Bitmap, read_bitmap, print_bitmap, false)                                  \
  /* length-prefixed hexadecimal, "-" when empty */                            \
  X(Salt, read_salt, print_salt, false)                                        \
  /* length-prefixed base32 with the extended hex alphabet */                  \
  X(NextHashed, read_next_hashed, print_next_hashed, false)                    \
  /* "0x" and hexadecimal, dots allowed, to the end */                         \
  X(Nsap, read_nsap, print_nsap, false)                                        \
  /* GPOS fields: decimal numbers as character-strings */                      \
  X(Latitude, read_coordinate<LATITUDE>, print_coordinate<LATITUDE>, false)    \
  X(Longitude, read_coordinate<LONGITUDE>, print_coordinate<LONGITUDE>, false) \
  X(Altitude, read_coordinate<ALTITUDE>, print_coordinate<ALTITUDE>, false)    \
  /* four groups of four hex digits, kept as written */                        \
  X(Ilnp64, read_ilnp64_field, print_ilnp64, true)                             \
  X(Eui48, read_eui_field<6>, print_eui<6>, false)                             \
  X(Eui64, read_eui_field<8>, print_eui<8>, false)                             \
  X(CaaTag, read_caa_tag, print_caa_tag, false)                                \
  /* a character-string to the end of the data, no length byte */              \
  X(CaaValue, read_caa_value, print_caa_value, false)                          \
  /* gateway type, algorithm and gateway of IPSECKEY */                        \
  X(IpseckeyGateway, read_ipseckey_gateway, print_ipseckey_gateway, true)      \
  /* discovery bit, relay type and relay of AMTRELAY */                        \
  X(Amtrelay, read_amtrelay, print_amtrelay, true)                             \
  /* the whole of HIP */                                                       \
  X(Hip, read_hip, print_hip, false)                                           \
  /* the whole of LOC */                                                       \
  X(Loc, read_loc, print_loc, false)                                           \
  /* address prefixes to the end */                                            \
  X(Apl, read_apl, print_apl, false)                                           \
  /* protocol and services of WKS */                                           \
  X(Wks, read_wks, print_wks, false)                                           \
  /* service parameters of SVCB and HTTPS, to the end */                       \
  X(SvcParams, read_svc_params, print_svc_params, false)

enum class Kind : std::uint8_t {
#define DNSTEXT_KIND_ENUMERATOR(name, read, print, writes_own_items) k##name,
  DNSTEXT_FIELD_KINDS(DNSTEXT_KIND_ENUMERATOR)
#undef DNSTEXT_KIND_ENUMERATOR
};

// Reads one field of `kind` from the text items into `wire`, appending its
// canonical items to `items`. Throws ParseError.
void read_field(Kind kind, TextIn& in, const Name& origin, std::string& wire, Items& items);

// Reads one field of `kind` from wire form, appending its canonical items.
// Throws ParseError when the bytes do not form the field.
void print_field(Kind kind, WireIn& in, const Name& origin, Items& items);

}  // namespace dnstext

#endif  // DNSTEXT_INTERNAL_FIELDS_H_
