#include "weburl/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace weburl {
namespace {

Url must_parse(const std::string& text, const Url* base = nullptr) {
  std::optional<Url> url = parse(text, base);
  EXPECT_TRUE(url) << text;
  return url.value_or(Url());
}

TEST(Url, PortIsKeptOnlyWhenNotTheSchemesDefault) {
  struct Case {
    std::string input;
    std::optional<std::uint16_t> port;
    std::string href;
  };
  const Case cases[] = {
      {"http://h/", std::nullopt, "http://h/"},
      {"http://h:/", std::nullopt, "http://h/"},
      {"http://h:80/x", std::nullopt, "http://h/x"},
      {"https://h:443", std::nullopt, "https://h/"},
      {"http://h:443/", 443, "http://h:443/"},
      {"https://h:80/", 80, "https://h:80/"},
      {"HTTP://h:0008080", 8080, "http://h:8080/"},
      {"http://h:65535", 65535, "http://h:65535/"},
      {"http://h:0", 0, "http://h:0/"},
  };
  for (const Case& c : cases) {
    const Url url = must_parse(c.input);
    EXPECT_EQ(url.port(), c.port) << c.input;
    EXPECT_EQ(url.href(), c.href) << c.input;
  }
}

TEST(Url, RejectsMalformedAbsoluteUrls) {
  const std::string cases[] = {
      "",
      "http://",
      "http://h:65536/",
      "http://h:8o/",
      "http://:80/",
      "http://a b",
      "http://[::1/",
      "http://u@/",
      "https://%zz",
      "relative/path",
      "http://h:99999999999999999999/",
  };
  for (const std::string& input : cases) {
    EXPECT_FALSE(parse(input)) << input;
    EXPECT_THROW(parse_or_throw(input), ParseError) << input;
  }
}

TEST(Url, ParseOrThrowSaysWhatIsWrong) {
  try {
    parse_or_throw("http://h:70000/");
    FAIL() << "no failure";
  } catch (const ParseError& e) {
    EXPECT_STREQ(e.what(), "port out of range");
  }
  EXPECT_EQ(parse_or_throw(" http://H/a ").href(), "http://h/a");
}

// One setter applied to a parsed URL, and the URL it gives.
struct SetterCase {
  std::string url;
  std::string value;
  std::string href;
};

template <size_t N>
void check_setter(void (Url::*setter)(std::string_view), const SetterCase (&cases)[N]) {
  for (const SetterCase& c : cases) {
    Url url = must_parse(c.url);
    (url.*setter)(c.value);
    EXPECT_EQ(url.href(), c.href) << c.url << " <- " << c.value;
  }
}

TEST(Url, SetPathnameReplacesThePathOnly) {
  const SetterCase cases[] = {
      {"http://h", "tvws/", "http://h/tvws/"},
      {"https://h/some/path?x=1#f", "tvws/", "https://h/tvws/?x=1#f"},
      {"http://u:p@h:8080/a", "/b/../c d", "http://u:p@h:8080/c%20d"},
      {"http://h/a", "", "http://h/"},
      {"http://h/a", "x?y#z", "http://h/x%3Fy%23z"},
      {"http://h/a", "\\x\\y", "http://h/x/y"},
      {"mailto:someone", "/x", "mailto:someone"},  // an opaque path stays
  };
  check_setter(&Url::set_pathname, cases);
}

TEST(Url, SetSearchReplacesOrRemovesTheQuery) {
  const SetterCase cases[] = {
      {"http://h/p", "server=%5B%3A%3A1%5D", "http://h/p?server=%5B%3A%3A1%5D"},
      {"http://h/p?old#f", "?a=b c'", "http://h/p?a=b%20c%27#f"},
      {"http://h/p?old", "", "http://h/p"},
      {"http://h/p", "?", "http://h/p?"},
      {"http://h/p", "#x", "http://h/p?%23x"},
  };
  check_setter(&Url::set_search, cases);
}

TEST(Url, ResolvesRelativePathsAgainstABase) {
  struct Case {
    std::string base;
    std::string href;
  };
  const Case cases[] = {
      {"http://h/tvws/", "http://h/tvws/api/command/Login"},
      {"https://h:8080/", "https://h:8080/api/command/Login"},
      {"https://h:8080/tvws", "https://h:8080/api/command/Login"},
      {"http://h:8080/a/b/?x=1#f", "http://h:8080/a/b/api/command/Login"},
      {"http://u:p@[::1]:81/a", "http://u:p@[::1]:81/api/command/Login"},
  };
  for (const Case& c : cases) {
    const Url base = must_parse(c.base);
    EXPECT_EQ(must_parse("api/command/Login", &base).href(), c.href) << c.base;
  }
  const Url base = must_parse("http://h/a/b/c?q");
  EXPECT_EQ(must_parse("../x", &base).href(), "http://h/a/x");
  EXPECT_EQ(must_parse("//other/y", &base).href(), "http://other/y");
  EXPECT_EQ(must_parse("?r", &base).href(), "http://h/a/b/c?r");
  EXPECT_EQ(must_parse("#g", &base).href(), "http://h/a/b/c?q#g");
  EXPECT_EQ(must_parse("https:z", &base).href(), "https://z/");
}

TEST(Url, IllFormedUtf8BecomesReplacementCharacters) {
  const Url url = must_parse(
      "http://h/a\xFF"
      "b?\xC3#\xED\xA0\x80");
  EXPECT_EQ(url.href(), "http://h/a%EF%BF%BDb?%EF%BF%BD#%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  EXPECT_FALSE(parse("http://h\xFF/"));
}

TEST(Url, AccessorsGiveTheParts) {
  const Url url = must_parse("https://us%20er:p%40ss@EXAMPLE.com:8443/a/b?q=1#frag");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.username(), "us%20er");
  EXPECT_EQ(url.password(), "p%40ss");
  EXPECT_EQ(url.host(), "example.com");
  EXPECT_EQ(url.port(), 8443);
  EXPECT_EQ(url.pathname(), "/a/b");
  EXPECT_EQ(url.search(), "?q=1");
  EXPECT_EQ(url.hash(), "#frag");
  EXPECT_TRUE(url.is_special());
  EXPECT_TRUE(url.has_host());
}

}  // namespace
}  // namespace weburl
