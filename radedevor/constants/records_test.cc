/*
 * Checks the supported record type table: every mnemonic is non-empty and distinct, codes rise
 * strictly from row to row, the whole sequence of mnemonics is pinned, and selected mnemonics map
 * to their expected codes.
 */
#include "radedevor/constants/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace radedevor {
namespace {

// Strict less-than between neighbours also rejects two rows that share a code, while the set
// insert result catches repeated mnemonics.
TEST(RecordsTest, SupportedTypesInCodeOrder) {
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < SUPPORTED_RECORD_TYPES.size(); ++i) {
    const auto& row = SUPPORTED_RECORD_TYPES[i];
    EXPECT_FALSE(row.type.empty());
    EXPECT_TRUE(names.insert(row.type).second) << row.type;
    if (i > 0) {
      EXPECT_LT(SUPPORTED_RECORD_TYPES[i - 1].value, row.value) << row.type;
    }
  }
  // Each mnemonic is followed by one space, so the expected text ends with a trailing space; any
  // reordering, addition or removal changes it.
  std::string all;
  for (const auto& row : SUPPORTED_RECORD_TYPES) all += std::string(row.type) + " ";
  EXPECT_EQ(
      all,
      "A NS MD MF CNAME SOA MB MG MR NULL WKS PTR HINFO MINFO MX TXT RP AFSDB X25 ISDN RT NSAP NSAP-PTR SIG "
      "KEY PX GPOS AAAA LOC NXT SRV NAPTR KX CERT A6 DNAME OPT APL DS SSHFP IPSECKEY RRSIG NSEC DNSKEY DHCID "
      "NSEC3 NSEC3PARAM TLSA SMIMEA HIP CDS CDNSKEY OPENPGPKEY CSYNC ZONEMD SVCB HTTPS SPF NID L32 L64 LP "
      "EUI48 EUI64 CAA AVC AMTRELAY ");
}

TEST(RecordsTest, CodesOfSelectedTypes) {
  struct {
    std::string_view type;
    std::uint16_t value;
  } cases[] = {{"A", 1},    {"NSAP-PTR", 23}, {"AAAA", 28}, {"SRV", 33},
               {"OPT", 41}, {"HIP", 55},      {"CDS", 59},  {"HTTPS", 65},
               {"SPF", 99}, {"EUI64", 109},   {"CAA", 257}, {"AMTRELAY", 260}};
  for (const auto& c : cases) {
    auto it = std::find_if(SUPPORTED_RECORD_TYPES.begin(), SUPPORTED_RECORD_TYPES.end(),
                           [&](const SupportedRecordType& row) { return row.type == c.type; });
    // ASSERT ends this test before end() would be dereferenced for a mnemonic that is absent.
    ASSERT_NE(it, SUPPORTED_RECORD_TYPES.end()) << c.type;
    EXPECT_EQ(it->value, c.value) << c.type;
  }
}

}  // namespace
}  // namespace radedevor
