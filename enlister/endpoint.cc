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

}  // namespace enlister
