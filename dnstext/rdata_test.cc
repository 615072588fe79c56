/*
 * Runs read_rdata and print_rdata over tables of presentation text for each record type.
 * check_cases reads each row and compares the canonical items joined by "|". It then reads those
 * items back, prints both wire results and feeds the data in again in the generic form, checking
 * that all paths agree. check_rejected expects a ParseError for each row. Further tests cover the
 * 255-byte limit of character-strings, system service names for WKS, the generic form, malformed
 * wire data on both the print and the generic read paths, comments after ";" and a root origin.
 */
#include "dnstext/rdata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <string>
#include <vector>

#include "dnstext/error.h"
#include "dnstext/internal/encoding.h"
#include "dnstext/types.h"

namespace dnstext {
namespace {

// One origin shared by every test, built once on first use.
const Name& zone() {
  static const Name origin = parse_origin("zone.example");
  return origin;
}

// Joins with "|" rather than blanks so that items holding blanks, such as quoted strings, stay
// distinct in expected values.
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += '|';
    out += item;
  }
  return out;
}

// Resolves a type mnemonic or a TYPEnnn name. An unknown name records a test failure and yields 0,
// so the test keeps running.
std::uint16_t code(std::string_view type) {
  auto c = resolve_type(type);
  EXPECT_TRUE(c.has_value()) << type;
  return c.value_or(0);
}

struct Case {
  const char* type;
  const char* text;
  const char* items;  // canonical items joined by "|"
};

// Reads each case and checks its items; the items written back must read to
// the same items, and the generic form of its data must give the canonical
// printing of that data (addresses kept as written are the one difference).
void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.text);
    Rdata rdata;
    // A row that fails to read is recorded as a failure and skipped, so the later round-trip steps
    // never run on empty data.
    try {
      rdata = read_rdata(code(c.type), c.text, zone());
    } catch (const ParseError& e) {
      ADD_FAILURE() << "rejected: " << e.what();
      continue;
    }
    EXPECT_EQ(join(rdata.items), c.items);

    // The items joined with blanks must read back to the same items, so canonical output is itself
    // valid input.
    std::string canonical;
    for (const auto& item : rdata.items) canonical += item + " ";
    Rdata again = read_rdata(code(c.type), canonical, zone());
    EXPECT_EQ(join(again.items), join(rdata.items));
    // Printing from wire form gives the canonical text, which reads back to itself.
    std::string printed = join(print_rdata(code(c.type), rdata.wire, zone()));
    EXPECT_EQ(join(print_rdata(code(c.type), again.wire, zone())), printed);

    // Rebuilds the data as "\# <length> <hex>". Reading it goes through print_with, so its items
    // must equal what print_rdata gave for the same bytes, not rdata.items.
    std::string generic = "\\# " + std::to_string(rdata.wire.size()) + " ";
    append_hex(rdata.wire, generic);
    Rdata from_generic = read_rdata(code(c.type), generic, zone());
    EXPECT_EQ(from_generic.wire, rdata.wire);
    EXPECT_EQ(join(from_generic.items), printed);
  }
}

// Each pair is a type name and a text that must throw ParseError.
void check_rejected(const std::vector<std::pair<const char*, const char*>>& cases) {
  for (const auto& [type, text] : cases) {
    EXPECT_THROW(read_rdata(code(type), text, zone()), ParseError) << type << " " << text;
  }
}

// Leading zeros are accepted in numbers (010 prints as 10) but refused in IPv4 octets. Names under
// the zone print relative to it. SOA durations become seconds: 1h is 3600, 15m is 900, 1w is
// 604800, 1H30M is 5400 and 3W4D is 25 days, or 2160000.
TEST(RdataTest, AddressesAndNames) {
  check_cases({
      {"A", "192.0.2.1", "192.0.2.1"},
      {"A", "0.0.0.0", "0.0.0.0"},
      {"AAAA", "2001:DB8::1", "2001:DB8::1"},
      {"AAAA", "::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"NS", "ns1.zone.example.", "ns1"},
      {"NS", "NS1.ZONE.EXAMPLE.", "NS1"},
      {"CNAME", "www.other.example.", "www.other.example."},
      {"PTR", "@", "@"},
      {"DNAME", "a.b", "a.b"},
      {"NSAP-PTR", ".", "."},
      {"NS", "a\\.b\\032c", "a\\.b\\032c"},
      {"NS", "\\\"q\\(\\)\\;\\@\\$\\\\", "\\\"q\\(\\)\\;\\@\\$\\\\"},
      {"NS", "\\104\\105", "hi"},
      {"MX", "10 mail.zone.example.", "10|mail"},
      {"MX", "10 mail", "10|mail"},
      {"MX", "10 zone.example.", "10|@"},
      {"MX", "10 mail.other.example.", "10|mail.other.example."},
      {"MX", "0 .", "0|."},
      {"MX", "010 mail", "10|mail"},
      {"AFSDB", "1 afs", "1|afs"},
      {"RT", "65535 relay", "65535|relay"},
      {"KX", "5 kx", "5|kx"},
      {"LP", "10 l64.other.", "10|l64.other."},
      {"RP", "admin.zone.example. txt", "admin|txt"},
      {"PX", "10 map822 map400.other.", "10|map822|map400.other."},
      {"SRV", "0 5 5060 sip", "0|5|5060|sip"},
      {"SOA", "ns1 hostmaster 2024010101 1h 15m 1w 300",
       "ns1|hostmaster|2024010101|3600|900|604800|300"},
      {"SOA", "( ns1 hostmaster 1 1H30M 2d 3W4D 0 ) ; primary",
       "ns1|hostmaster|1|5400|172800|2160000|0"},
      {"L32", "10 10.1.2.3", "10|10.1.2.3"},
      {"NID", "10 0014:4fff:ff20:EE64", "10|0014:4fff:ff20:EE64"},
      {"L64", "10 2001:0DB8:1140:1000", "10|2001:0DB8:1140:1000"},
      {"EUI48", "00-00-5E-00-53-2A", "00-00-5e-00-53-2a"},
      {"EUI64", "00-00-5e-ef-10-00-00-2a", "00-00-5e-ef-10-00-00-2a"},
  });
  // The SOA row with 7102 weeks gives 7102 × 604800 = 4295289600 seconds, just above the 32-bit
  // maximum of 4294967295. A duration unit without a number, as in 1h30, is refused.
  check_rejected({
      {"A", "192.0.2"},
      {"A", "192.0.2.256"},
      {"A", "192.0.02.1"},
      {"A", "192.0.2.1 extra"},
      {"A", ""},
      {"AAAA", "2001:db8::1::2"},
      {"AAAA", "192.0.2.1"},
      {"AAAA", "fe80::1%eth0"},
      {"NS", "\"quoted.name.\""},
      {"NS", "a..b"},
      {"NS", "x123456789012345678901234567890123456789012345678901234567890abcd"},
      {"MX", "65536 mail"},
      {"MX", "-1 mail"},
      {"MX", "10"},
      {"SOA", "ns1 hostmaster 1 1h 1h 1h"},
      {"SOA", "ns1 hostmaster 1 1x 1h 1h 1h"},
      {"SOA", "ns1 hostmaster 1 1h30 1h 1h 1h"},
      {"SOA", "ns1 hostmaster 4294967296 1 1 1 1"},
      {"SOA", "ns1 hostmaster 1 4294967296 1 1 1"},
      {"SOA", "ns1 hostmaster 1 7102w 1 1 1"},
      {"L64", "10 2001:db8:1140:1000:0"},
      {"NID", "10 14:4fff:ff20:ee64"},
      {"EUI48", "00-00-5e-00-53"},
      {"EUI48", "00:00:5e:00:53:2a"},
      {"EUI64", "00-00-5e-ef-10-00-00-2g"},
  });
}

// Unquoted words become quoted strings, and an escaped blank keeps "a b" as one string. ISDN's
// optional second string is dropped from the output when it is empty. GPOS values print unquoted
// even when written in quotes.
TEST(RdataTest, Strings) {
  check_cases({
      {"TXT", "\"multi\" \"line\"", "\"multi\"|\"line\""},
      {"TXT", "bare words", "\"bare\"|\"words\""},
      {"TXT", "\"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\""},
      {"TXT", "\"\"", "\"\""},
      {"TXT", "\"caf\\195\\169\"", "\"caf\\195\\169\""},
      {"TXT", "a\\ b", "\"a b\""},
      {"SPF", "\"v=spf1 -all\"", "\"v=spf1 -all\""},
      {"AVC", "\"app-name:WebEx\" \"app-class:OAM\"", "\"app-name:WebEx\"|\"app-class:OAM\""},
      {"HINFO", "\"Intel Xeon\" \"Linux\"", "\"Intel Xeon\"|\"Linux\""},
      {"HINFO", "PC unix", "\"PC\"|\"unix\""},
      {"X25", "311061700956", "\"311061700956\""},
      {"ISDN", "\"150862028003217\" \"004\"", "\"150862028003217\"|\"004\""},
      {"ISDN", "\"150862028003217\"", "\"150862028003217\""},
      {"ISDN", "\"150862028003217\" \"\"", "\"150862028003217\""},
      {"NAPTR", "100 10 \"U\" \"E2U+sip\" \"!^.*$!sip:info@example.com!\" .",
       "100|10|\"U\"|\"E2U+sip\"|\"!^.*$!sip:info@example.com!\"|."},
      {"NAPTR", "100 10 \"\" \"\" \"\" next", "100|10|\"\"|\"\"|\"\"|next"},
      {"CAA", "0 issue \"ca.example.net\"", "0|issue|\"ca.example.net\""},
      {"CAA", "128 tbs \"Unknown\"", "128|tbs|\"Unknown\""},
      {"CAA", "0 iodef \"mailto:security@example.com\"", "0|iodef|\"mailto:security@example.com\""},
      {"GPOS", "-32.6882 116.8652 10.0", "-32.6882|116.8652|10.0"},
      {"GPOS", "\"-22.6882\" \"116.8652\" \"250.0\"", "-22.6882|116.8652|250.0"},
  });
  // A 256-byte quoted string overflows the one-byte length. An empty TXT is refused, as is TXT
  // text holding only a comment. HINFO needs exactly two strings.
  check_rejected({
      {"TXT", ""},
      {"TXT", "; only a comment"},
      {"TXT", ("\"" + std::string(256, 'a') + "\"").c_str()},
      {"TXT", "\"unterminated"},
      {"TXT", "\"bad escape \\25\""},
      {"TXT", "\"bad escape \\256\""},
      {"HINFO", "\"one\""},
      {"HINFO", "a b c"},
      {"CAA", "0 is-sue \"x\""},
      {"CAA", "0 \"\" \"x\""},
      {"CAA", "256 issue \"x\""},
      {"GPOS", "91 0 0"},
      {"GPOS", "0 181 0"},
      {"GPOS", "0 0 high"},
      {"NAPTR", "100 10 \"U\" \"E2U+sip\" \"regexp\""},
  });
}

// A character-string's length is one byte: 255 bytes fit, and 256 would
// wrap to 0. In TXT and GPOS a later check of the data would refuse the
// wrapped length for another reason, so the reason is checked too.
TEST(RdataTest, CharacterStringsHoldAtMost255Bytes) {
  // In every field that holds a character-string, 255 bytes must be accepted and 256 must fail
  // with the length message.
  for (const std::size_t size : {255, 256}) {
    SCOPED_TRACE(size);
    const std::string s = "\"" + std::string(size, 'a') + "\"";
    // "1." followed by size − 2 zeros is exactly `size` characters, so the GPOS numbers meet the
    // same 255/256 boundary as the quoted strings.
    const std::string number = "1." + std::string(size - 2, '0');
    const std::string cases[][2] = {
        {"HINFO", s + " os"},
        {"HINFO", "cpu " + s},
        {"X25", s},
        {"ISDN", s},
        {"ISDN", "150862028003217 " + s},
        {"NAPTR", "100 10 " + s + " \"E2U+sip\" \"\" ."},
        {"NAPTR", "100 10 \"U\" " + s + " \"\" ."},
        {"NAPTR", "100 10 \"U\" \"E2U+sip\" " + s + " ."},
        {"GPOS", number + " 0 0"},
        {"GPOS", "0 " + number + " 0"},
        {"GPOS", "0 0 " + number},
        {"TXT", s},
    };
    for (const auto& [type, text] : cases) {
      SCOPED_TRACE(type + " " + text.substr(0, 20));
      // Only the read path is exercised here; the wire results are not compared.
      if (size == 255) {
        EXPECT_NO_THROW(read_rdata(code(type), text, zone()));
        continue;
      }
      try {
        read_rdata(code(type), text, zone());
        ADD_FAILURE() << "no failure";
      } catch (const ParseError& e) {
        EXPECT_THAT(e.what(), testing::HasSubstr(" longer than 255 bytes"));
      }
    }
  }
}

// Algorithm mnemonics become numbers, and hex digits are lowercased and joined across items.
// Digest type 9 is accepted with a one-byte digest, because only types 1 to 4 have fixed lengths.
TEST(RdataTest, Dnssec) {
  const std::string key344(344, 'A');
  check_cases({
      {"DS", "60485 5 1 2BB183AF5F22588179A53B0A98631FAD1A292118",
       "60485|5|1|2bb183af5f22588179a53b0a98631fad1a292118"},
      {"DS", "60485 RSASHA1 1 2BB183AF5F2258 8179A53B0A98631FAD1A292118",
       "60485|5|1|2bb183af5f22588179a53b0a98631fad1a292118"},
      {"CDS",
       "1 13 2 "
       "0000000000000000000000000000000000000000000000000000000000000000",
       "1|13|2|0000000000000000000000000000000000000000000000000000000000000000"},
      {"DS", "1 8 9 00", "1|8|9|00"},
      {"DS",
       "2371 13 4 "
       "1F987CC6583E92DF0890718C42 1F987CC6583E92DF0890718C42 1F987CC6583E92DF0890718C42 1F987CC6583E92DF08",
       "2371|13|4|1f987cc6583e92df0890718c421f987cc6583e92df0890718c421f987cc6583e92df0890718c421f987cc6583e92df08"},
      {"CDS",
       "2371 ECDSAP384SHA384 4 "
       "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"
       "00112233445566778899aabbccddeeff",
       "2371|14|4|00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"},
      {"DS",
       "47005 12 3 "
       "A0B1C2D3E4F5061728394A5B6C7D8E9FA0B1C2D3E4F5061728394A5B6C7D8E9F",
       "47005|12|3|a0b1c2d3e4f5061728394a5b6c7d8e9fa0b1c2d3e4f5061728394a5b6c7d8e9f"},
      {"DNSKEY", "256 3 8 AwEAAb+Y Xw==", "256|3|8|AwEAAb+YXw=="},
      {"CDNSKEY", "257 3 ECDSAP256SHA256 AQID", "257|3|13|AQID"},
      {"RRSIG", "A 8 3 86400 20300101000000 20200101000000 12345 zone.example. AQIDBA==",
       "A|8|3|86400|20300101000000|20200101000000|12345|@|AQIDBA=="},
      {"RRSIG", "TYPE65280 RSASHA256 2 1h 1700000000 0 1 signer.other. AQID",
       "TYPE65280|8|2|3600|20231114221320|19700101000000|1|signer.other.|AQID"},
      {"NSEC", "host.zone.example. A MX RRSIG NSEC TYPE1234", "host|A|MX|RRSIG|NSEC|TYPE1234"},
      {"NSEC", "next", "next"},
      {"NSEC3", "1 1 12 aabbccdd 2vptu5timamqttgl4luu9kg21e0aor3s A RRSIG",
       "1|1|12|aabbccdd|2vptu5timamqttgl4luu9kg21e0aor3s|A|RRSIG"},
      {"NSEC3", "1 0 0 - 2VPTU5TIMAMQTTGL4LUU9KG21E0AOR3S",
       "1|0|0|-|2vptu5timamqttgl4luu9kg21e0aor3s"},
      {"NSEC3PARAM", "1 0 10 D2A2B6DD", "1|0|10|d2a2b6dd"},
      {"NSEC3PARAM", "1 0 0 -", "1|0|0|-"},
      {"CSYNC", "66 3 A NS AAAA", "66|3|A|NS|AAAA"},
      {"ZONEMD", ("2018031900 1 1 " + std::string(96, 'a')).c_str(),
       ("2018031900|1|1|" + std::string(96, 'a')).c_str()},
      {"ZONEMD", ("1 1 2 " + std::string(128, 'B')).c_str(),
       ("1|1|2|" + std::string(128, 'b')).c_str()},
      {"ZONEMD", "1 1 240 00112233445566778899aabb", "1|1|240|00112233445566778899aabb"},
      {"CERT", "PGP 0 0 AQID", "PGP|0|0|AQID"},
      {"CERT", "1 65535 RSASHA256 AQID", "PKIX|65535|RSASHA256|AQID"},
      {"CERT", "300 1 200 AQID", "300|1|200|AQID"},
      {"SSHFP", "4 2 123456789ABCDEF0", "4|2|123456789abcdef0"},
      {"TLSA", "3 1 1 0123456789ABCDEF", "3|1|1|0123456789abcdef"},
      {"SMIMEA", "3 0 0 AABB CCDD", "3|0|0|aabbccdd"},
      {"DHCID", "AAIBY2/AuCccgoJbsaxcQc9TUapptP69lOjxfNuVAA2kjEA=",
       "AAIBY2/AuCccgoJbsaxcQc9TUapptP69|lOjxfNuVAA2kjEA="},
      {"OPENPGPKEY", "AAIBY2/AuCccgoJbsaxcQc9TUapptP69 lOjxfNuVAA2kjEA=",
       "AAIBY2/AuCccgoJbsaxcQc9TUapptP69lOjxfNuVAA2kjEA="},
  });
  // 344 base64 characters print after the three numbers as 10 groups of 32 and a last group of 24,
  // 14 items in all.
  Rdata key = read_rdata(code("DNSKEY"), "257 3 8 " + key344, zone());
  ASSERT_EQ(key.items.size(), 14u);
  EXPECT_EQ(key.items[3].size(), 32u);
  EXPECT_EQ(key.items[13].size(), 24u);
  std::string long_digest(130, 'a');
  // 130 hex digits print as a 128-digit group followed by the remaining "aa".
  Rdata sshfp = read_rdata(code("SSHFP"), "1 1 " + long_digest, zone());
  ASSERT_EQ(sshfp.items.size(), 4u);
  EXPECT_EQ(sshfp.items[2].size(), 128u);
  EXPECT_EQ(sshfp.items[3], "aa");

  // Rejected: digests of the wrong length for their type, reserved digest type 0, an unknown
  // algorithm name, base64 that is truncated, has a bad character or is quoted, a month of 13, an
  // unknown type in a bitmap, and an odd-length salt.
  check_rejected({
      {"DS", "60485 5 1 2BB183AF5F22588179A53B0A98631FAD1A2921"},
      {"DS", "60485 5 0 2BB183AF5F22588179A53B0A98631FAD1A292118"},
      {"DS", "1 8 2 00"},
      {"DS", "1 8 4 00"},
      {"DS",
       "1 8 4 "
       "A0B1C2D3E4F5061728394A5B6C7D8E9FA0B1C2D3E4F5061728394A5B6C7D8E9F"},
      {"DS", "1 8 3 2BB183AF5F22588179A53B0A98631FAD1A292118"},
      {"DS", "1 NOSUCHALG 1 2BB183AF5F22588179A53B0A98631FAD1A292118"},
      {"DS", "1 8 1 2BB183AF5F22588179A53B0A98631FAD1A29211"},
      {"DNSKEY", "256 3 8"},
      {"DNSKEY", "256 3 8 AwEAAb+"},
      {"DNSKEY", "256 3 8 AwEA!b+Y"},
      {"DNSKEY", "256 3 8 \"AwEAAb+Y\""},
      {"RRSIG", "A 8 3 86400 20300101000000 20200101000000 12345 signer"},
      {"RRSIG", "BOGUS 8 3 86400 20300101000000 20200101000000 12345 signer AQID"},
      {"RRSIG", "A 8 3 86400 20301301000000 20200101000000 12345 signer AQID"},
      {"RRSIG", "A 8 3 86400 21070101000000 20200101000000 12345 signer AQID"},
      {"RRSIG", "A 8 256 86400 20300101000000 20200101000000 12345 signer AQID"},
      {"NSEC", "next BOGUS"},
      {"NSEC3", "1 1 12 aabbccd 2vptu5timamqttgl4luu9kg21e0aor3s"},
      {"NSEC3", "1 1 12 - 2vptu5timamqttgl4luu9kg21e0aor3z"},
      {"NSEC3PARAM", "1 0 65536 -"},
      {"ZONEMD", ("1 0 1 " + std::string(96, 'a')).c_str()},
      {"ZONEMD", ("1 1 0 " + std::string(96, 'a')).c_str()},
      {"ZONEMD", ("1 1 1 " + std::string(94, 'a')).c_str()},
      {"ZONEMD", ("1 1 2 " + std::string(96, 'a')).c_str()},
      {"ZONEMD", "1 1 240 0011"},
      {"CERT", "BOGUS 0 0 AQID"},
      {"SSHFP", "1 1"},
      {"TLSA", "3 1 1 0123456789ABCDEFG0"},
  });
}

// The size and precisions are left out of LOC output when they are 1m, 10000m and 10m; once any of
// them differs, all four print. Hemisphere letters are uppercased, APL shortens IPv6 prefixes, and
// IPSECKEY and AMTRELAY gateways follow their gateway type.
TEST(RdataTest, StructuredTypes) {
  check_cases({
      {"LOC", "52 22 23.000 N 4 53 32.000 E -2.00m 1m 10000m 10m",
       "52|22|23.000|N|4|53|32.000|E|-2.00m"},
      {"LOC", "52 N 4 E 0", "52|0|0.000|N|4|0|0.000|E|0.00m"},
      {"LOC", "42 21 54 N 71 06 18 W -24m 30m",
       "42|21|54.000|N|71|6|18.000|W|-24.00m|30.00m|10000.00m|10.00m"},
      {"LOC", "90 0 0 S 180 0 0 W 42849672.95 90000000 1 2",
       "90|0|0.000|S|180|0|0.000|W|42849672.95m|90000000.00m|1.00m|2.00m"},
      {"LOC", "1 2 3.5 n 4 5 6.125 w -100000 0 0 0",
       "1|2|3.500|N|4|5|6.125|W|-100000.00m|0.00m|0.00m|0.00m"},
      {"APL", "1:192.168.32.0/21 !1:192.168.38.0/28", "1:192.168.32.0/21|!1:192.168.38.0/28"},
      {"APL", "1:224.0.0.0/4 2:FF00:0:0:0:0:0:0:0/8", "1:224.0.0.0/4|2:ff00::/8"},
      {"APL", "", ""},
      {"IPSECKEY", "10 1 2 192.0.2.38 AQNRU3mG7TVTO2BkR47usntb102uFJtugbo6BSGvgqt4AQ==",
       "10|1|2|192.0.2.38|AQNRU3mG7TVTO2BkR47usntb102uFJtu|gbo6BSGvgqt4AQ=="},
      {"IPSECKEY", "10 0 2 . AQID", "10|0|2|.|AQID"},
      {"IPSECKEY", "10 2 2 2001:DB8:0:8002::2000:1 AQID", "10|2|2|2001:DB8:0:8002::2000:1|AQID"},
      {"IPSECKEY", "10 3 2 gw.zone.example. AQID", "10|3|2|gw|AQID"},
      {"IPSECKEY", "10 3 0 gw.other.", "10|3|0|gw.other."},
      {"AMTRELAY", "10 0 0 .", "10|0|0|."},
      {"AMTRELAY", "128 1 1 203.0.113.15", "128|1|1|203.0.113.15"},
      {"AMTRELAY", "10 0 2 2001:DB8::15", "10|0|2|2001:DB8::15"},
      {"AMTRELAY", "10 1 3 amtrelays.other.", "10|1|3|amtrelays.other."},
      {"HIP",
       "2 200100107B1A74DF365639CC39F1D578 AwEAAbdxyhNuSutc5EMzxTs9LBPCIkOFH8cIvM4p9+LrV4e19WzK00+CI6zBCQTdtWsuxKbWIy87UOoJTwkUs7lBu+Upr1gsNrut79ryra+bSRGQb1slImA8YVJyuIDsj7kwzG7jnERNqnWxZ48AWkskmdHaVDP4BcelrTI3rMXdXF5D rvs.other.",
       "2|200100107b1a74df365639cc39f1d578|AwEAAbdxyhNuSutc5EMzxTs9LBPCIkOFH8cIvM4p9+LrV4e19WzK00+CI6zBCQTdtWsuxKbWIy87UOoJTwkUs7lBu+Upr1gsNrut79ryra+bSRGQb1slImA8YVJyuIDsj7kwzG7jnERNqnWxZ48AWkskmdHaVDP4BcelrTI3rMXdXF5D|rvs.other."},
      {"HIP", "2 00 AQID", "2|00|AQID"},
      {"NSAP", "0x47.0005.80.005a00.0000.0001.e133.ffffff000161.00",
       "0x47000580005a0000000001e133ffffff00016100"},
      {"WKS", "192.0.2.1 6 25 53 1", "192.0.2.1|6|1|25|53"},
      {"WKS", "192.0.2.1 89", "192.0.2.1|89"},
  });
  // LOC rejections cover latitude over 90 and longitude over 180, minutes or seconds of 60, more
  // than three decimals of seconds, and altitude outside -100000 to 42849672.95 metres. Missing
  // and extra trailing values are refused too.
  check_rejected({
      {"LOC", "91 0 0 N 0 0 0 E 0"},
      {"LOC", "90 0 1 N 0 0 0 E 0"},
      {"LOC", "0 0 0 N 181 0 0 E 0"},
      {"LOC", "0 60 0 N 0 0 0 E 0"},
      {"LOC", "0 0 60 N 0 0 0 E 0"},
      {"LOC", "0 0 0.1234 N 0 0 0 E 0"},
      {"LOC", "0 0 0 X 0 0 0 E 0"},
      {"LOC", "0 0 0 N 0 0 0 E"},
      {"LOC", "0 0 0 N 0 0 0 E 42849673"},
      {"LOC", "0 0 0 N 0 0 0 E -100000.01"},
      {"LOC", "0 0 0 N 0 0 0 E 0 90000000.01"},
      {"LOC", "0 0 0 N 0 0 0 E 0 1 1 1 1"},
      {"APL", "3:192.0.2.0/24"},
      {"APL", "1:192.0.2.0/33"},
      {"APL", "1:192.0.2/24"},
      {"APL", "2:192.0.2.0/24"},
      {"IPSECKEY", "10 4 2 . AQID"},
      {"IPSECKEY", "10 0 2 192.0.2.1 AQID"},
      {"IPSECKEY", "10 1 2 . AQID"},
      {"AMTRELAY", "10 2 0 ."},
      {"AMTRELAY", "10 0 4 ."},
      {"AMTRELAY", "10 0 128 ."},
      {"AMTRELAY", "10 0 1 2001:db8::1"},
      {"HIP", "2 zz AQID"},
      {"HIP", "2 00"},
      {"NSAP", "47.0005"},
      {"NSAP", "0x4"},
      {"WKS", "192.0.2.1 no-such-protocol 25"},
      {"WKS", "192.0.2.1 6 65536"},
  });
}

// Protocol and service names come from the host's tables, so the test skips when any of the needed
// entries is missing.
TEST(RdataTest, WksNamesFromSystemTables) {
  if (getprotobyname("tcp") == nullptr || getprotobyname("udp") == nullptr ||
      getservbyname("smtp", "tcp") == nullptr || getservbyname("domain", "udp") == nullptr) {
    GTEST_SKIP() << "the system's protocol or service table lacks tcp, udp, smtp or domain";
  }
  check_cases({
      {"WKS", "192.0.2.1 tcp smtp domain", "192.0.2.1|6|25|53"},
      {"WKS", "192.0.2.1 udp domain", "192.0.2.1|17|53"},
  });
  check_rejected({
      {"WKS", "192.0.2.1 tcp no-such-service-name"},
      {"WKS", "192.0.2.1 6 25 no-such-service-name"},
  });
}

// SvcParams print sorted by key number with their values quoted. key667 comes before key65000, and
// mandatory, as key 0, comes first.
TEST(RdataTest, ServiceBindings) {
  check_cases({
      {"SVCB", "0 svc.other.", "0|svc.other."},
      {"SVCB", "1 svc alpn=h2,h3 port=443", "1|svc|alpn=\"h2,h3\"|port=\"443\""},
      {"HTTPS", "1 . port=\"8443\" alpn=\"h3\" mandatory=alpn,port",
       "1|.|mandatory=\"alpn,port\"|alpn=\"h3\"|port=\"8443\""},
      {"HTTPS", "1 @ alpn=h2 no-default-alpn ohttp", "1|@|alpn=\"h2\"|no-default-alpn|ohttp"},
      {"SVCB", "16 svc ipv4hint=192.0.2.1,192.0.2.2 ipv6hint=2001:DB8::1 ech=AQID",
       "16|svc|ipv4hint=\"192.0.2.1,192.0.2.2\"|ech=\"AQID\"|ipv6hint=\"2001:db8::1\""},
      {"SVCB", "1 svc key65000 key667=\"hello\\210\"", "1|svc|key667=\"hello\\210\"|key65000"},
      {"SVCB", "1 svc alpn=\"f\\\\\\\\oo\\\\,bar,h2\"", "1|svc|alpn=\"f\\\\\\\\oo\\\\,bar,h2\""},
      {"HTTPS", "1 svc dohpath=\"/dns-query{?dns}\"", "1|svc|dohpath=\"/dns-query{?dns}\""},
  });
  // Refused: priority 0 with parameters, a repeated key, a mandatory key that is absent or lists
  // itself, no-default-alpn without alpn, missing or wrong-family values, unknown names and an
  // empty alpn entry.
  check_rejected({
      {"SVCB", "0 svc alpn=h2"},
      {"SVCB", "1 svc alpn=h2 alpn=h3"},
      {"SVCB", "1 svc mandatory=port"},
      {"SVCB", "1 svc mandatory=mandatory"},
      {"SVCB", "1 svc no-default-alpn"},
      {"SVCB", "1 svc port=65536"},
      {"SVCB", "1 svc port"},
      {"SVCB", "1 svc alpn"},
      {"SVCB", "1 svc no-default-alpn=x alpn=h2"},
      {"SVCB", "1 svc ipv4hint=2001:db8::1"},
      {"SVCB", "1 svc unknown=1"},
      {"SVCB", "1 svc key65535=1"},
      {"SVCB", "1 svc alpn=h2,,h3"},
  });
}

TEST(RdataTest, GenericForm) {
  // Types without a syntax of their own only take the generic form.
  for (const char* type : {"MD", "MF", "MB", "MG", "MR", "NULL", "MINFO", "SIG", "KEY", "NXT", "A6",
                           "OPT", "TYPE0", "TYPE256", "TYPE65535"}) {
    SCOPED_TRACE(type);
    // Plain text is refused for these types. Generic hex is accepted with mixed case and split
    // groups, and it prints lowercased as one group.
    EXPECT_THROW(read_rdata(code(type), "mail.zone.example.", zone()), ParseError);
    Rdata r = read_rdata(code(type), "\\# 3 0a 0B0c", zone());
    EXPECT_EQ(join(r.items), "\\#|3|0a0b0c");
    EXPECT_EQ(join(read_rdata(code(type), "\\# 0", zone()).items), "\\#|0");
  }
  check_cases({
      {"MB", "\\# 3 0a 0B0c", "\\#|3|0a0b0c"},
      {"TYPE999", "\\# 0", "\\#|0"},
  });
  // 40 hex digits are 20 bytes, printed as a 32-digit group and an 8-digit group.
  std::string forty(40, 'f');
  EXPECT_EQ(join(read_rdata(code("NULL"), "\\# 20 " + forty, zone()).items),
            "\\#|20|" + std::string(32, 'f') + "|" + std::string(8, 'f'));
  // A type with its own syntax gives its own form from generic data.
  EXPECT_EQ(join(read_rdata(code("A"), "\\# 4 C0000201", zone()).items), "192.0.2.1");
  // TYPE15 is MX by number, so its generic data prints as preference 10 followed by the root name.
  EXPECT_EQ(join(read_rdata(code("TYPE15"), "\\# 3 000a 00", zone()).items), "10|.");
  EXPECT_EQ(join(read_rdata(code("TYPE1"), "10.0.0.1", zone()).items), "10.0.0.1");
  // Rejected: a declared length that disagrees with the hex, a bad hex digit, a missing or
  // over-65535 length, and generic data refused by the type's own syntax or its whole-data check.
  check_rejected({
      {"A", "\\# 4 C00002"},
      {"A", "\\# 3 C00002"},
      {"A", "\\# 5 C000020101"},
      {"A", "\\# 4 C000020G"},
      {"NULL", "\\# 1"},
      {"NULL", "\\#"},
      {"NULL", "\\# 65536 00"},
      {"MX", "\\# 4 000a0000"},
      {"MX", "\\# 4 000ac000"},
      {"TXT", "\\# 0"},
      {"TXT", "\\# 2 0561"},
      {"SVCB", "\\# 7 0000 00 0003 0000"},
      {"DS", "\\# 5 0001080000"},
  });
}

// Wire-form data that breaks its type's rules is rejected when printed.
TEST(RdataTest, RejectsMalformedWireForm) {
  struct {
    const char* type;
    std::string wire;
  } cases[] = {
      {"LOC", std::string("\x01\x12\x16\x13\x80\x00\x00\x00\x80\x00\x00\x00\x00\x98\x96\x80", 16)},
      {"LOC", std::string("\x00\xa2\x16\x13\x80\x00\x00\x00\x80\x00\x00\x00\x00\x98\x96\x80", 16)},
      {"LOC", std::string("\x00\x12\x16\x13\xff\xff\xff\xff\x80\x00\x00\x00\x00\x98\x96\x80", 16)},
      {"APL", std::string("\x00\x03\x08\x01\x0a", 5)},
      {"APL", std::string("\x00\x01\x21\x01\x0a", 5)},
      {"APL", std::string("\x00\x01\x08\x05\x0a\x00\x00\x00\x01", 9)},
      {"NSEC", std::string("\x00\x01\x01\x40\x00\x01\x40", 7)},
      {"NSEC", std::string("\x00\x00\x00", 3)},
      {"NSEC", std::string("\x00\x00\x21", 3) + std::string(33, '\x01')},
      {"NSEC3", std::string("\x01\x00\x00\x00\x00\x00", 6)},
      {"SVCB", std::string("\x00\x01\x00\x00\x03\x00\x02\x01\xbb\x00\x01\x00\x03\x02h2", 17)},
      {"SVCB", std::string("\x00\x01\x00\x00\x03\x00\x01\x01", 8)},
      {"SVCB", std::string("\x00\x01\x00\x00\x02\x00\x00", 7)},
      {"SVCB", std::string("\x00\x01\x00\x00\x00\x00\x02\x00\x03", 9)},
      {"SVCB", std::string("\x00\x01\x00\x00\x01\x00\x02\x00h", 9)},
      {"SVCB", std::string("\x00\x01\x00\xff\xff\x00\x02\x01\xbb", 9)},
      {"IPSECKEY", std::string("\x0a\x04\x02", 3)},
      {"AMTRELAY", std::string("\x0a\x05", 2)},
      {"HIP", std::string("\x00\x02\x00\x01\x01", 5)},
      {"CAA", std::string("\x00\x02"
                          "a-x",
                          5)},
      {"GPOS", std::string("\x02"
                           "91\x01"
                           "0\x01"
                           "0",
                           7)},
      {"EUI48", std::string("\x00\x00\x5e\x00\x53", 5)},
      {"WKS", std::string("\xc0\x00\x02\x01\x06", 5) + std::string(8193, '\x01')},
      {"NS", std::string("\xc0\x0c", 2)},
      {"NS", std::string("\x03www", 4)},
      {"TXT", std::string("\x05"
                          "abc",
                          4)},
  };
  // Each malformed wire value must fail both when printed directly and when given to read_rdata in
  // the generic form, which prints through the same syntax.
  for (const auto& c : cases) {
    std::string hex;
    append_hex(c.wire, hex);
    EXPECT_THROW(print_rdata(code(c.type), c.wire, zone()), ParseError) << c.type << " " << hex;
    EXPECT_THROW(
        read_rdata(code(c.type), "\\# " + std::to_string(c.wire.size()) + " " + hex, zone()),
        ParseError)
        << c.type << " " << hex;
  }
}

// The comment keeps the text after ";" with its leading blank. A bare ";" gives an empty comment
// and no ";" gives none. An escaped "\;" is data, not the start of a comment.
TEST(RdataTest, Comments) {
  struct {
    const char* text;
    std::optional<std::string_view> comment;
  } cases[] = {
      {"10 mail ; primary", " primary"},
      {"10 mail;", ""},
      {"10 mail", std::nullopt},
      {"10 mail\\;x", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_rdata(code("MX"), c.text, zone()).comment, c.comment) << c.text;
  }
  // A ";" inside quotes belongs to the string, so only the later ";" starts the comment.
  EXPECT_EQ(read_rdata(code("TXT"), "\"a;b\" ; c", zone()).comment,
            std::optional<std::string_view>(" c"));
}

TEST(RdataTest, CharacterStrings) {
  // Escapes are decoded in the wire form: \" becomes a quote, \065 becomes "A", and "" is an empty
  // string.
  Rdata r = read_rdata(code("TXT"), "\"a\\\"b\" c\\065 \"\"", zone());
  EXPECT_EQ(character_strings(r.wire), (std::vector<std::string>{"a\"b", "cA", ""}));
}

// With the root as origin, names print without their final dot, and the root itself prints as "@".
TEST(RdataTest, RootOrigin) {
  Name root = parse_origin(".");
  EXPECT_EQ(join(read_rdata(code("MX"), "10 mail.example.", root).items), "10|mail.example");
  EXPECT_EQ(join(read_rdata(code("NS"), ".", root).items), "@");
}

}  // namespace
}  // namespace dnstext
