#include "weburl/percent_encode.h"
#include "weburl/url.h"

namespace weburl {

namespace {

void append_form_encoded(std::string& out, std::string_view text) {
  // Ill-formed UTF-8 is written as U+FFFD, as for every other text a URL takes.
  for (char32_t cp : utf8_to_code_points(text)) {
    if (cp == ' ') {
      out += '+';
    } else {
      append_percent_encoded(out, cp, EncodeSet::kFormUrlencoded);
    }
  }
}

}  // namespace

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    append_form_encoded(out, name);
    out += '=';
    append_form_encoded(out, value);
  }
  return out;
}

}  // namespace weburl
