// Parses arbitrary bytes as a URL, alone or against one of a few bases that
// the first byte picks, and checks that whatever parses serializes to a text
// that parses back to itself, also after the setters; the host parser and the
// form serializer get the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "weburl/url.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void check_round_trip(const weburl::Url& url) {
  const std::string href = url.href();
  const std::optional<weburl::Url> again = weburl::parse(href);
  require(again.has_value() && again->href() == href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::optional<weburl::Url> kBases[] = {
      weburl::parse("http://user:pass@example.com:8080/a/b/c?q#f"),
      weburl::parse("https://[::1]/"),
      weburl::parse("file:///C:/dir/file"),
      weburl::parse("sc://host/p/q"),
      weburl::parse("data:opaque"),
  };
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t pick = data[0] % (std::size(kBases) + 1);
  const weburl::Url* base = nullptr;
  if (pick < std::size(kBases)) {
    require(kBases[pick].has_value());
    base = &*kBases[pick];
  }

  std::optional<weburl::Url> url = weburl::parse(text, base);
  if (url) {
    check_round_trip(*url);
    url->set_pathname(text);
    check_round_trip(*url);
    url->set_search(text);
    check_round_trip(*url);
  }

  try {
    const std::string host = weburl::parse_host(text);
    require(weburl::parse_host(host) == host);
  } catch (const weburl::ParseError&) {
  }
  const std::string form = weburl::form_urlencode({{std::string(text), std::string(text)}});
  require(form.find_first_not_of(
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*-._%+=") ==
          std::string::npos);
  return 0;
}
