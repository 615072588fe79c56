#include <gtest/gtest.h>

#include <string>

#include "weburl/host.h"
#include "weburl/url.h"

namespace weburl {
namespace {

struct HostCase {
  std::string input;
  std::string expected;  // "" when the input is not a valid host
};

TEST(ParseHost, SerializesDomainsAndAddresses) {
  const HostCase cases[] = {
      {"Example.COM", "example.com"},
      {"ex%41mple.com", "example.com"},
      {"b\xC3\xBC"
       "cher.de",
       "xn--bcher-kva.de"},
      {"XN--BCHER-KVA.de", "xn--bcher-kva.de"},
      {"\xEF\xBC\xA5xample\xE3\x80\x82"
       "com",
       "example.com"},  // fullwidth E, ideographic stop
      {"a\xEF\xBC\x8E"
       "b\xEF\xBD\xA1",
       "a.b."},  // fullwidth and halfwidth stops
      {"\xEF\xBD\xA1"
       "a",
       ".a"},
      {"a-.-b", "a-.-b"},  // hyphens are not checked
      {"127.0.0.1", "127.0.0.1"},
      {"0x7f.1", "127.0.0.1"},
      {"0177.0.0.01", "127.0.0.1"},
      {"2130706433", "127.0.0.1"},
      {"0xffffffff", "255.255.255.255"},
      {"1.2.3.4.", "1.2.3.4"},
      {"0x", "0.0.0.0"},
      {"1.0x", "1.0.0.0"},
      {"[::1]", "[::1]"},
      {"[0:0:0:0:0:0:0:1]", "[::1]"},
      {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},
      {"[1:0:0:2:0:0:3:4]", "[1::2:0:0:3:4]"},     // the first of two equal runs
      {"[1:2:3:4:5:6:0:8]", "[1:2:3:4:5:6:0:8]"},  // a single zero stays
      {"[::]", "[::]"},
      {"[ABCD::EF]", "[abcd::ef]"},
      {"[::ffff:192.168.0.1]", "[::ffff:c0a8:1]"},
      {"foo.09x", "foo.09x"},
  };
  for (const HostCase& c : cases) {
    EXPECT_EQ(parse_host(c.input), c.expected) << c.input;
  }
}

TEST(ParseHost, RejectsInvalidHosts) {
  const std::string cases[] = {
      "",
      "exa mple.com",
      "exa%20mple.com",
      "a<b",
      "a%25b",
      "a|b",
      "1.2.3.4.5",
      "256.0.0.1",
      "1.2.3.256",
      "4294967296",
      "0x100000000",
      "1.2.0x1g.4",
      "foo.09",  // ends in a number that is not a valid IPv4 address
      "09.1",
      "[::1",
      "[1::2::3]",
      "[1:2:3:4:5:6:7:8:9]",
      "[1:2:3:4:5:6:7]",
      "[:1]",
      "[1:]",
      "[::1.2.3]",
      "[::1.2.3.04]",
      "[::1.2.3.256]",
      "[1:2:3:4:5:6:7:1.2.3.4]",
      "[g::1]",
      "xn--",
      "xn--a.com",
      "\xC3\x28.com",  // ill-formed UTF-8
      "%C3%28.com",    // ill-formed UTF-8 once decoded
      "\xE2\x80\x8D"
      "a",           // a joiner where the joiner rule forbids it
      "1\xD7\x90",   // a right-to-left label against the Bidi rule
      "\xC2\xAD",    // maps to nothing, leaving an empty host
      "%C3%BC%00x",  // a NUL inside a label that needs libidn2
      "\xC3\xBC<x",
  };
  for (const std::string& input : cases) {
    try {
      const std::string host = parse_host(input);
      ADD_FAILURE() << "\"" << input << "\" parsed as \"" << host << "\"";
    } catch (const ParseError& e) {
      EXPECT_STRNE(e.what(), "") << input;
    }
  }
}

TEST(ParseHost, FailureTextNamesTheClassOfFault) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "empty host"},
      {"exa mple.com", "invalid domain character"},
      {"a%00b", "invalid domain character"},
      {"a<b", "invalid domain character"},
      {"xn--a.com", "invalid international domain name"},
      {"%ff.com", "invalid international domain name"},
      {"1.2.3.256", "invalid IPv4 address"},
      {"1.2.3.4.5", "invalid IPv4 address"},
      {"foo.09", "invalid IPv4 address"},
      {"[::1", "invalid IPv6 address"},
      {"[1:2:3:4:5:6:7:8:9]", "invalid IPv6 address"},
      {"[::1::]", "invalid IPv6 address"},
  };
  for (const auto& [input, text] : cases) {
    try {
      parse_host(input);
      ADD_FAILURE() << "accepted: " << input;
    } catch (const ParseError& e) {
      EXPECT_EQ(e.what(), text) << input;
    }
  }
}

TEST(ParseHost, OpaqueHostsKeepTheirCaseAndEncodeControls) {
  EXPECT_EQ(host_parse("ExAmple%20x\x01", true), "ExAmple%20x%01");
  EXPECT_THROW(host_parse("a b", true), ParseError);
}

}  // namespace
}  // namespace weburl
