#include "enlister/endpoint.h"

#include <string>

#include "enlister/failure.h"

namespace enlister {

weburl::Url parse_endpoint(std::string_view text) {
  std::string input(text);
  if (!text.starts_with("http://") && !text.starts_with("https://")) input = "http://" + input;
  weburl::Url url = [&] {
    try {
      return weburl::parse_or_throw(input);
    } catch (const weburl::ParseError& e) {
      throw Failure("Failed to parse API endpoint", Failure(e.what()));
    }
  }();
  if (!url.port()) url.set_pathname("tvws/");
  return url;
}

std::string url_for_display(const weburl::Url& url) {
  std::string href = url.href();
  if (url.password().empty()) return href;
  // User info is percent-encoded, so its first ":" ends the user name and
  // its "@" ends the password.
  const std::size_t start = href.find("://") + 3;
  const std::size_t colon = href.find(':', start);
  const std::size_t at = href.find('@', colon);
  return href.substr(0, colon + 1) + "***" + href.substr(at);
}

}  // namespace enlister
