// Runs the shared URL test data (parsing cases and path-setter cases) for the
// http and https schemes against the parser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "weburl/url.h"

namespace weburl {
namespace {

using nlohmann::json;

// Cases this library does not meet, with why. Each entry must still match an
// in-scope case that fails; a fixed case must leave the list.
struct Skip {
  std::string input;
  std::string base;  // "" when the case has no base
  std::string reason;
};

const std::vector<Skip>& skips() {
  static const std::vector<Skip> list = {
      {"https://%e2%98%83", "",
       "libidn2 applies the IDNA2008 DISALLOWED test on top of UTS #46 mapping, so a symbol "
       "that UTS #46 keeps as valid (U+2603 SNOWMAN, status valid/NV8) is refused; libidn2 has no "
       "flag to lift it"},
      {"ftp://%e2%98%83", "", "the same symbol as in https://%e2%98%83"},
  };
  return list;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The data holds strings with lone surrogates, which a scalar-value string
// (what the parser takes) cannot: like a host converting such a string, put
// U+FFFD in their place before reading the JSON.
std::string replace_lone_surrogates(const std::string& text) {
  const auto unit_at = [&](size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return static_cast<int>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
  };
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    const int unit = unit_at(i);
    if (unit < 0) {
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    const int next = unit_at(i + 6);
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text, i, 12);
      i += 12;
    } else {
      out += (high || low) ? "\\uFFFD" : text.substr(i, 6);
      i += 6;
    }
  }
  return out;
}

json load(const std::string& name) {
  const char* dir = std::getenv("ZW_SHARED_DIR");
  if (dir == nullptr) {
    ADD_FAILURE() << "ZW_SHARED_DIR is not set";
    return json();
  }
  return json::parse(replace_lone_surrogates(read_file(std::string(dir) + "/url-tests/" + name)));
}

// The scheme an absolute URL text starts with (after the stripping the parser
// does), lower-cased; nullopt for a relative reference.
std::optional<std::string> leading_scheme(const std::string& text) {
  std::string s;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  }
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= 0x20) ++i;
  std::string scheme;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (std::isalpha(static_cast<unsigned char>(c)) ||
        (!scheme.empty() &&
         (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))) {
      scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      break;
    }
  }
  if (scheme.empty() || i >= s.size() || s[i] != ':') return std::nullopt;
  return scheme;
}

bool is_web_scheme(const std::optional<std::string>& scheme) {
  return scheme == "http" || scheme == "https";
}

// A case is in scope when its base is http(s), or, without a base, when its
// input is an absolute http(s) URL.
bool in_scope(const json& test) {
  if (test["base"].is_string()) return is_web_scheme(leading_scheme(test["base"]));
  return is_web_scheme(leading_scheme(test["input"]));
}

std::string port_text(const Url& url) { return url.port() ? std::to_string(*url.port()) : ""; }

// The URL's parts as the test data names them.
std::vector<std::pair<std::string, std::string>> parts_of(const Url& url) {
  const std::string port = port_text(url);
  return {
      {"href", url.href()},
      {"protocol", url.scheme() + ":"},
      {"username", url.username()},
      {"password", url.password()},
      {"host", port.empty() ? url.host() : url.host() + ":" + port},
      {"hostname", url.host()},
      {"port", port},
      {"pathname", url.pathname()},
      {"search", url.search()},
      {"hash", url.hash()},
  };
}

// Returns "" when the parser meets the case, else what differs.
std::string check_parse_case(const json& test) {
  const std::string input = test["input"];
  std::optional<Url> base;
  if (test["base"].is_string()) {
    base = parse(test["base"].get<std::string>());
    if (!base) return "base does not parse";
  }
  const std::optional<Url> url = parse(input, base ? &*base : nullptr);
  if (test.value("failure", false)) {
    return url ? "parsed as " + url->href() + ", expected failure" : "";
  }
  if (!url) return "failed to parse";
  std::string diff;
  for (const auto& [name, value] : parts_of(*url)) {
    if (test.contains(name) && test[name] != value) {
      diff += name + ": got \"" + value + "\", want " + test[name].dump() + "; ";
    }
  }
  const std::optional<Url> again = parse(url->href());
  if (!again || again->href() != url->href()) diff += "href does not parse back to itself; ";
  return diff;
}

// Runs the parsing cases that are in scope (`web`) or the others, and checks
// that the skip entries among them still describe failing cases.
void run_parse_cases(bool web) {
  const json data = load("urltestdata.json");
  ASSERT_TRUE(data.is_array());
  std::set<std::pair<std::string, std::string>> skipped;
  for (const Skip& skip : skips()) skipped.emplace(skip.input, skip.base);
  std::set<std::pair<std::string, std::string>> skips_used;
  std::set<std::pair<std::string, std::string>> all_cases;
  int run = 0;
  for (const json& test : data) {
    if (!test.is_object()) continue;
    const std::pair<std::string, std::string> key(
        test["input"], test["base"].is_string() ? test["base"].get<std::string>() : "");
    all_cases.insert(key);
    if (in_scope(test) != web) continue;
    const std::string diff = check_parse_case(test);
    if (skipped.count(key) != 0) {
      skips_used.insert(key);
      EXPECT_NE(diff, "") << "skipped case passes now: " << test.dump();
      continue;
    }
    ++run;
    EXPECT_EQ(diff, "") << test.dump();
  }
  for (const auto& key : skipped) {
    EXPECT_EQ(all_cases.count(key), 1u) << "skip entry matches no case: " << key.first;
  }
  EXPECT_GT(run, 0);
  std::cout << run << " cases run, " << skips_used.size() << " skipped\n";
}

TEST(UrlConformance, ParsingCasesForWebSchemes) { run_parse_cases(true); }

// Other schemes are not what the library is for, but their generic parts
// (and file URLs) are parsed too.
TEST(UrlConformance, ParsingCasesForOtherSchemes) { run_parse_cases(false); }

TEST(UrlConformance, PathnameSetterCasesForWebSchemes) {
  const json data = load("setters_tests.json");
  ASSERT_TRUE(data.contains("pathname"));
  int run = 0;
  for (const json& test : data["pathname"]) {
    if (!is_web_scheme(leading_scheme(test["href"]))) continue;
    SCOPED_TRACE(test.dump());
    std::optional<Url> url = parse(test["href"].get<std::string>());
    ASSERT_TRUE(url);
    url->set_pathname(test["new_value"].get<std::string>());
    for (const auto& [name, value] : parts_of(*url)) {
      if (test["expected"].contains(name)) {
        EXPECT_EQ(value, test["expected"][name]) << name;
      }
    }
    ++run;
  }
  EXPECT_GT(run, 0);
}

}  // namespace
}  // namespace weburl
