// A URL record and its parser and serializer, after the WHATWG URL Standard.
// Special schemes (http, https, ws, wss, ftp, file) and the generic parts of
// other schemes are parsed; hosts of special URLs go through the host parser
// (domain to ASCII, IPv4 number forms, IPv6).
#ifndef WEBURL_URL_H_
#define WEBURL_URL_H_

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace weburl {

// Thrown by the throwing parsers; what() says which rule the input broke.
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Url;

// Parses `input` as a URL, relative to `base` when one is given.
// Returns nullopt when the input is not a valid URL.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// As parse(), but a failure throws ParseError describing the fault.
Url parse_or_throw(std::string_view input, const Url* base = nullptr);

// The host parser with the rules of a special scheme: returns the serialized
// host (a lower-case ASCII domain, a dotted-decimal IPv4 address, or an IPv6
// address in brackets). Throws ParseError when the input is not a valid host.
std::string parse_host(std::string_view input);

// The application/x-www-form-urlencoded serializer: name=value pairs joined
// by "&", each text UTF-8 percent-encoded with spaces written as "+".
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

// A parsed URL: scheme, credentials, host, port, path, query and fragment,
// each held in the percent-encoded form the parser gives it.
class Url {
 public:
  // The serialized URL.
  std::string href() const;

  // The scheme without its ":" (for example "https").
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The serialized host, "" when the URL has none.
  std::string host() const { return host_.value_or(std::string()); }
  bool has_host() const { return host_.has_value(); }
  // Absent when no port was given or it equals the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // The serialized path ("/a/b" or an opaque path as it stands).
  std::string pathname() const;
  // "?" and the query, or "" when the query is absent or empty.
  std::string search() const;
  // "#" and the fragment, or "" when the fragment is absent or empty.
  std::string hash() const;

  // The path setter: ignored for URLs with an opaque path; otherwise the
  // path is emptied and `input` parsed as a path (a special URL's path
  // always begins with "/"). Query and fragment stay.
  void set_pathname(std::string_view input);
  // The search setter: "" removes the query; a leading "?" is dropped and
  // the rest percent-encoded as a query.
  void set_search(std::string_view input);

  bool is_special() const;

 private:
  friend class Parser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  // Path segments; for an opaque path exactly one element.
  std::vector<std::string> path_;
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace weburl

#endif  // WEBURL_URL_H_
