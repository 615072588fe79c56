// Record type and class texts: mnemonics, "TYPE" and "CLASS" numbers, and the
// table of types known by name.
#ifndef DNSTEXT_TYPES_H_
#define DNSTEXT_TYPES_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dnstext {

// A record type the presentation layer names by mnemonic.
struct TypeName {
  std::string_view mnemonic;
  std::uint16_t code;
};

// The record types with a mnemonic, in ascending code order. Every other code
// is named "TYPE" and its number.
inline constexpr std::array<TypeName, 67> TYPE_NAMES = {{
    {"A", 1},         {"NS", 2},          {"MD", 3},          {"MF", 4},      {"CNAME", 5},
    {"SOA", 6},       {"MB", 7},          {"MG", 8},          {"MR", 9},      {"NULL", 10},
    {"WKS", 11},      {"PTR", 12},        {"HINFO", 13},      {"MINFO", 14},  {"MX", 15},
    {"TXT", 16},      {"RP", 17},         {"AFSDB", 18},      {"X25", 19},    {"ISDN", 20},
    {"RT", 21},       {"NSAP", 22},       {"NSAP-PTR", 23},   {"SIG", 24},    {"KEY", 25},
    {"PX", 26},       {"GPOS", 27},       {"AAAA", 28},       {"LOC", 29},    {"NXT", 30},
    {"SRV", 33},      {"NAPTR", 35},      {"KX", 36},         {"CERT", 37},   {"A6", 38},
    {"DNAME", 39},    {"OPT", 41},        {"APL", 42},        {"DS", 43},     {"SSHFP", 44},
    {"IPSECKEY", 45}, {"RRSIG", 46},      {"NSEC", 47},       {"DNSKEY", 48}, {"DHCID", 49},
    {"NSEC3", 50},    {"NSEC3PARAM", 51}, {"TLSA", 52},       {"SMIMEA", 53}, {"HIP", 55},
    {"CDS", 59},      {"CDNSKEY", 60},    {"OPENPGPKEY", 61}, {"CSYNC", 62},  {"ZONEMD", 63},
    {"SVCB", 64},     {"HTTPS", 65},      {"SPF", 99},        {"NID", 104},   {"L32", 105},
    {"L64", 106},     {"LP", 107},        {"EUI48", 108},     {"EUI64", 109}, {"CAA", 257},
    {"AVC", 258},     {"AMTRELAY", 260},
}};

// The code a type text names: a mnemonic of TYPE_NAMES (letter case, "-" and
// "_" alike) or "TYPE" and a decimal code up to 65535. Nullopt otherwise.
std::optional<std::uint16_t> resolve_type(std::string_view text);

// The mnemonic of `code`, or "TYPE" and the code.
std::string type_text(std::uint16_t code);

// Whether a class text names class IN ("IN" or "CLASS1", any letter case).
bool is_class_in(std::string_view text);

// Whether a class text names a class: IN, CH, HS, NONE, ANY or "CLASS" and a
// decimal code up to 65535.
bool is_class_text(std::string_view text);

}  // namespace dnstext

#endif  // DNSTEXT_TYPES_H_
