#include "enlister/endpoint.h"

#include <gtest/gtest.h>

#include "enlister/failure.h"

namespace enlister {
namespace {

TEST(ParseEndpoint, AddsSchemeAndFixesThePathWhenThereIsNoPort) {
  const std::pair<std::string, std::string> cases[] = {
      {"kelm.example", "http://kelm.example/tvws/"},
      {"kelm.example/some/path", "http://kelm.example/tvws/"},
      {"https://kelm.example", "https://kelm.example/tvws/"},
      {"https://kelm.example/some/path", "https://kelm.example/tvws/"},
      {"http://kelm.example:80/x", "http://kelm.example/tvws/"},
      {"https://kelm.example:443/x", "https://kelm.example/tvws/"},
      {"http://kelm.example:/x", "http://kelm.example/tvws/"},
      {"http://kelm.example:443/x", "http://kelm.example:443/x"},
      {"kelm.example:8080", "http://kelm.example:8080/"},
      {"https://kelm.example:8080/tvws/", "https://kelm.example:8080/tvws/"},
      {"https://kelm.example?x=1", "https://kelm.example/tvws/?x=1"},
      {"https://kelm.example/a#frag", "https://kelm.example/tvws/#frag"},
      {"HTTPS://kelm.example", "http://https/tvws/"},
      {"Kelm.EXAMPLE", "http://kelm.example/tvws/"},
      {"10.0.0.1:9000/api", "http://10.0.0.1:9000/api"},
      {"[::1]", "http://[::1]/tvws/"},
  };
  for (const auto& [text, href] : cases) {
    EXPECT_EQ(parse_endpoint(text).href(), href) << text;
  }
}

TEST(ParseEndpoint, RejectsTextsThatAreNotUrls) {
  for (std::string text :
       {"", "http://", "https://", "kelm.example:65536", "http://a b/", "http://[::1/"}) {
    try {
      parse_endpoint(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const Failure& e) {
      EXPECT_EQ(e.message(), "Failed to parse API endpoint") << text;
      EXPECT_EQ(e.causes().size(), 1u) << text;
    }
  }
}

TEST(UrlForDisplay, MasksOnlyThePassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://user:s3cret@host:8080/tvws/", "http://user:***@host:8080/tvws/"},
      {"https://:p%3Aw%40d@host/", "https://:***@host/"},
      {"http://user@host/tvws/", "http://user@host/tvws/"},
      {"http://host/tvws/?a=b:c@d", "http://host/tvws/?a=b:c@d"},
      {"http://u%3Ax:pw@[::1]:1/?q=1", "http://u%3Ax:***@[::1]:1/?q=1"},
  };
  for (const auto& [input, shown] : cases) {
    std::optional<weburl::Url> url = weburl::parse(input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url_for_display(*url), shown) << input;
  }
}

}  // namespace
}  // namespace enlister
