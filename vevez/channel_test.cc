/*
 * Tests addrport parsing, channel literals, configuration words and the handling of channel values
 * that are not text, checking both the fields produced and the exact failure texts. Most cases are
 * tables run in a loop under SCOPED_TRACE, so a failure names its input. The refusal tests pin
 * whole messages, and one checks that a secret inside a list or object never shows up in them.
 */
#include "vevez/channel.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "vevez/exceptions.h"

namespace vevez {
namespace {

using Family = Addrport::Family;

TEST(AddrportTest, ReadsFamilyAddressPortAndScope) {
  struct Case {
    const char* text;
    Family family;
    const char* address;
    std::uint64_t port;
    std::uint64_t scope;
  };
  // "dns.example" is IPv4 only because it has no ':'; the address text is never checked as an IP
  // address.
  const Case cases[] = {
      {"1.2.3.4#953", Family::kIPv4, "1.2.3.4", 953, 0},
      {"1.2.3.4", Family::kIPv4, "1.2.3.4", 0, 0},
      {"dns.example#53", Family::kIPv4, "dns.example", 53, 0},
      {"::1#953", Family::kIPv6, "::1", 953, 0},
      {"fe80::1%2#953", Family::kIPv6, "fe80::1", 953, 2},
      {"fe80::1%7", Family::kIPv6, "fe80::1", 0, 7},
      {"1.2.3.4#70000", Family::kIPv4, "1.2.3.4", 70000, 0},  // refused only when connecting
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Addrport a = make_addrport(c.text);
    EXPECT_EQ(a.family, c.family);
    EXPECT_EQ(a.address, c.address);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.scope_id, c.scope);
    EXPECT_EQ(a.flowinfo, 0u);
  }
  // 70000 parses and is refused only by checked_port; 65535 is the largest port it accepts.
  EXPECT_THROW(make_addrport("1.2.3.4#70000").checked_port(), std::out_of_range);
  EXPECT_EQ(make_addrport("1.2.3.4#65535").checked_port(), 65535);
}

TEST(AddrportTest, BadPortOrScopeIsOutsideTheFamily) {
  // Each fails in parse_decimal: empty, not a digit, signed, leading space, a named scope, an
  // empty scope, and a value past 2^64-1.
  for (const char* text : {"1.2.3.4#", "1.2.3.4#abc", "1.2.3.4#-5", "1.2.3.4# 53", "::1%eth0#53",
                           "::1%#53", "1.2.3.4#99999999999999999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(make_addrport(text), std::invalid_argument);
  }
}

// The connect hands the address on as a C string, which a NUL would cut to
// another address; every control character is refused with the other
// malformed fields, in a literal and in channel.conf alike.
TEST(AddrportTest, AddressWithAControlCharacterIsRefused) {
  using namespace std::string_literals;
  struct Case {
    std::string address;
    const char* read;  // the address read, or null when it is refused
  };
  // The "s literals keep their embedded NUL, which a plain char literal would stop at;
  // "fe80::1\n%2" shows that the whole host is checked before the scope is cut off.
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"dns.example", "dns.example"},
      {"fe80::1%2", "fe80::1"},
      {"127.0.0.1\0x"s, nullptr},
      {"\0"s, nullptr},
      {"127.0.0.1\t", nullptr},
      {"127.0.0.1\nx", nullptr},
      {"127.0.0.1\r", nullptr},
      {"dns\x1f.example", nullptr},
      {"127.0.0.1\x7f", nullptr},
      {"::1\0"s, nullptr},
      {"fe80::1\n%2", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.address));
    // The literal goes through channelify and the "#953" form through make_channel, so both entry
    // points are held to the same rule.
    const std::string literal = c.address + "#953#SECRET";
    if (c.read != nullptr) {
      EXPECT_EQ(channelify(literal).addrport.address, c.read);
      EXPECT_EQ(make_channel("n", c.address + "#953", "*", {}).addrport.address, c.read);
      continue;
    }
    try {
      channelify(literal);
      ADD_FAILURE() << "no failure";
    } catch (const std::invalid_argument& e) {
      // The message quotes no part of the input, so the secret in the literal cannot reach it.
      EXPECT_STREQ(e.what(), "address holds a control character");
    }
    EXPECT_THROW(make_channel("n", c.address + "#953", "*", {}), std::invalid_argument);
  }
}

TEST(AddrportTest, SendingAddressReplacesOnlyTheUnspecifiedAddress) {
  struct Case {
    const char* text;
    const char* sending;
  };
  const Case cases[] = {{"0.0.0.0#53", "127.0.0.1"},
                        {"::#53", "::1"},
                        {"10.0.0.1#53", "10.0.0.1"},
                        {"::0#53", "::0"},
                        {"0.0.0.00#53", "0.0.0.00"}};
  for (const Case& c : cases) {
    const Addrport a = make_addrport(c.text);
    const Addrport s = a.sending_sockaddr();
    EXPECT_EQ(s.address, c.sending);
    EXPECT_EQ(s.port, a.port);
    EXPECT_EQ(s.family, a.family);
  }
  // The scope id is copied with the rest, so "::%3" becomes "::1" still with scope 3.
  EXPECT_EQ(make_addrport("::%3#9").sending_sockaddr().scope_id, 3u);
}

TEST(ChannelTest, Literals) {
  struct Case {
    const char* text;
    const char* address;
    std::uint64_t port;
    std::optional<std::string> secret;
  };
  // "#*" and "#" differ: "*" means no secret, while an empty field is a secret of length 0.
  const Case cases[] = {
      {"1.2.3.4#953", "1.2.3.4", 953, std::nullopt},
      {"1.2.3.4#953#*", "1.2.3.4", 953, std::nullopt},
      {"1.2.3.4#953#", "1.2.3.4", 953, ""},
      {"1.2.3.4#953#s3cret", "1.2.3.4", 953, "s3cret"},
      {"1.2.3.4#953#s3cret#ignored#more", "1.2.3.4", 953, "s3cret"},
      {"fe80::1%4#953#k", "fe80::1", 953, "k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Channel ch = channelify(c.text);
    EXPECT_EQ(ch.name, "<literal>");
    EXPECT_EQ(ch.addrport.address, c.address);
    EXPECT_EQ(ch.addrport.port, c.port);
    EXPECT_EQ(ch.secret, c.secret);
    EXPECT_TRUE(ch.options.empty());
  }
  EXPECT_EQ(channelify("fe80::1%4#953").addrport.scope_id, 4u);
  EXPECT_EQ(channelify("fe80::1%4#953").addrport.family, Family::kIPv6);
  for (const char* bad : {"1.2.3.4#", "1.2.3.4#x#s", "#"}) {
    EXPECT_THROW(channelify(bad), std::invalid_argument) << bad;
  }
}

TEST(ChannelTest, ValuesThatAreNotText) {
  // A scalar's form is both the detail and the end of the message, e.g. "bad channel value: 5".
  for (const char* form : {"5", "True", "None", "2.5"}) {
    try {
      channelify(ChannelValue::not_text(form));
      ADD_FAILURE() << "no failure";
    } catch (const BadChannelValue& e) {
      EXPECT_EQ(e.what(), std::string("bad channel value: ") + form);
      EXPECT_EQ(e.detail(), form);
    }
  }
}

// A list or an object may hold a literal with its secret: it is refused by
// its kind alone, and nothing of it is kept to be shown.
TEST(ChannelTest, ListsAndObjectsAreRefusedByTheirKindOnly) {
  struct Case {
    const char* form;
    const char* shown;
  };
  // The last form is a plain literal passed as not-text: it is neither a scalar form nor starts
  // with '[' or '{', so it falls to the last kind.
  const Case cases[] = {
      {R"(["127.0.0.1#953#SECRET"])", "a list"},
      {R"({"c":"127.0.0.1#953#SECRET"})", "an object"},
      {R"([["h#1#SECRET"],{"x":{"y":"SECRET"}}])", "a list"},
      {R"({"127.0.0.1#953#SECRET":1})", "an object"},
      {"127.0.0.1#953#SECRET", "a value of another type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    const ChannelValue value = ChannelValue::not_text(c.form);
    EXPECT_FALSE(value.is_text());
    EXPECT_EQ(value.text(), c.shown);
    try {
      channelify(value);
      ADD_FAILURE() << "no failure";
    } catch (const BadChannelValue& e) {
      EXPECT_EQ(e.what(), std::string("bad channel value: channel must be text, not ") + c.shown);
      // Shown forms are fixed phrases, so even the full what() text holds no piece of the value.
      EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos);
    }
  }
}

TEST(ChannelTest, ConfigurationWords) {
  const Channel local = make_channel("n", "953", "*", {});
  EXPECT_EQ(local.addrport, make_addrport("127.0.0.1#953"));
  EXPECT_EQ(local.secret, std::nullopt);
  // "dns.example" has no '#', so it stays a host with port 0, and the empty secret is kept as a
  // present secret of length 0.
  const Channel named = make_channel("n", "dns.example", "", {{"a", "b"}});
  EXPECT_EQ(named.addrport.port, 0u);
  EXPECT_EQ(named.secret, "");
  EXPECT_EQ(named.options.at("a"), "b");
}

TEST(ChannelTest, EncryptOnlyOptionSelectsRequired) {
  struct Case {
    std::map<std::string, std::string> options;
    EncryptionPolicy asked, expected;
  };
  // The option's value is not read as a yes/no flag: "no" also forces REQUIRED, and only an empty
  // value leaves the asked policy.
  const Case cases[] = {
      {{}, EncryptionPolicy::DESIRED, EncryptionPolicy::DESIRED},
      {{}, EncryptionPolicy::UNENCRYPTED, EncryptionPolicy::UNENCRYPTED},
      {{{"encrypt-only", "no"}}, EncryptionPolicy::DESIRED, EncryptionPolicy::REQUIRED},
      {{{"encrypt-only", "1"}}, EncryptionPolicy::UNENCRYPTED, EncryptionPolicy::REQUIRED},
      {{{"encrypt-only", ""}}, EncryptionPolicy::DESIRED, EncryptionPolicy::DESIRED},
      {{{"other", "1"}}, EncryptionPolicy::DESIRED, EncryptionPolicy::DESIRED},
  };
  for (const Case& c : cases) {
    Channel ch = make_channel("n", "1", "*", c.options);
    EXPECT_EQ(ch.encryption_policy(c.asked), c.expected);
  }
  // These pin the enum's numeric values, which reordering its members would change.
  EXPECT_EQ(static_cast<int>(EncryptionPolicy::UNENCRYPTED), 0);
  EXPECT_EQ(static_cast<int>(EncryptionPolicy::DESIRED), 1);
  EXPECT_EQ(static_cast<int>(EncryptionPolicy::REQUIRED), 2);
}

}  // namespace
}  // namespace vevez
